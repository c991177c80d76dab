// The DOS services the node runs on: environment, current directory, files
// by handle and as buffered streams with 't'/'b' translation, the general DOS
// call for directory search, local time and program exit. On this machine
// they are emulated over POSIX; the rest of the program never calls the host
// directly.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// --- environment and process ----------------------------------------------

// Value of an environment variable, or nullptr when it is absent.
const char* dos_getenv(const char* name);

// Ends the program with the status. Open streams are flushed and closed, and
// the registered exit hooks run (the serial driver releases its port there).
[[noreturn]] void dos_exit(int status);

// Runs at dos_exit and at a normal return from main, last registered first.
void dos_atexit(void (*hook)());

// The host path of the running program, as DOS keeps its program's own
// name. 0, or -1 when it cannot be told or does not fit in size bytes.
int dos_program_path(char* out, int size);
// What is at a host path (for a path the user gave in host terms, such as
// a serial device or a phone book, and for the node's own programs).
enum class HostPathKind { none, file, directory, device, other };
HostPathKind dos_host_path_kind(const char* host_path);
// Runs the program at a host path in place of this one, with argv (ended by
// nullptr) as its arguments: the load-and-execute service. Returns -1 only,
// when the program cannot be started.
int dos_exec(const char* host_path, char* const argv[]);
// Runs the program at a host path as a child and waits for it (the
// load-and-execute service that returns, with its return code): argv ended
// by nullptr, no shell; its standard input read from the file in_path and
// its standard output written to out_path (DOS paths; out_path is created
// or emptied, readable by its owner only). The program's exit status
// (0-255; a program ended by a signal counts as 128 + the signal), or -1
// when it could not be run. With output_limit > 0 the program may write no
// file larger than that many bytes: one that would gets SIGXFSZ (or EFBIG).
int dos_run_program(const char* host_path, char* const argv[], const char* in_path, const char* out_path,
                    long output_limit = 0);

// errno of the last failed DOS call (the "system error number").
int dos_errno();
// Makes error the last failure, as a failed DOS call would, and returns
// -1: for a service built on these calls that fails the way they do.
int dos_failure(int error);

// --- local time (the wall clock, for dates in mail and news) --------------

struct DosTime {
  int year;   // e.g. 1988
  int month;  // 1-12
  int day;    // 1-31
  int hour, minute, second;
  int weekday;  // 0 = Sunday
};
void dos_localtime(DosTime* out);

// --- directories ----------------------------------------------------------

// Current directory as DOS reports it: "C:\usr\spool\uucp". Returns 0, or -1
// when it does not fit in size bytes (nothing is written then).
int dos_getcwd(char* buf, int size);
int dos_chdir(const char* path);  // 0 or -1
int dos_mkdir(const char* path);  // 0 or -1 (also when it exists)
// Names the directories of the node's own (the spool, the public
// directory, the mailboxes), in place of those named before. Below them no
// file is opened, made, renamed or removed through a symbolic link, in any
// component of its path (ELOOP): a link planted there by whoever may write
// there never leads a file of the node's outside. Each directory itself
// may be a link; a null one is passed over. 0, or -1 when one cannot be
// mapped.
int dos_keep_links_out(const char* const* dirs, int count);
// The host path a DOS path stands for, for messages that tell the user
// which file to look at. Returns 0, or -1 when the path cannot be mapped or
// the host path does not fit in size bytes (out is then the empty text).
int dos_host_path(const char* path, char* out, int size);

// --- files by handle ------------------------------------------------------

enum : int { DOS_RDONLY = 0, DOS_WRONLY = 1, DOS_RDWR = 2 };
// Opens an existing file; translation 't' or 'b'. Handle >= 0 or -1.
int dos_open(const char* path, int access, char translation);
// Creates or empties a file for writing. Without owner write permission
// (0200) in perm the new file is read-only; with no permission for group
// and others (0600) only its owner may read and write it on the host,
// whatever the umask. Handle >= 0 or -1.
int dos_creat(const char* path, int perm, char translation);
int dos_read(int handle, void* buf, unsigned count);         // bytes, 0 at end, -1
int dos_write(int handle, const void* buf, unsigned count);  // bytes or -1
int dos_close(int handle);                                   // 0 or -1
// Bytes in the open file as stored (before any text translation), or -1.
long dos_filelength(int handle);
// Moves the handle's position (DOS function 42h): origin 0 the start, 1 the
// position, 2 the end of the file. The new position from the start, or -1.
long dos_lseek(int handle, long offset, int origin);
// Sets the length of a file open for writing (cuts it, or extends it with
// zero bytes), as the DOS C library's chsize. 0 or -1.
int dos_chsize(int handle, long size);
// Moves the position of a file opened with 'b' to offset bytes from its
// start (DOS function 42h). The new position, or -1.
long dos_seek(int handle, long offset);
// When the open file was last written, in nanoseconds of the host's clock
// (the DOS file time keeps only two seconds, too coarse to tell two
// versions of a file apart), or -1.
int64_t dos_file_written(int handle);
// Seconds since the open file was last written, by the wall clock (not
// the calendar clock, which tests run fast), or -1.
long dos_file_age(int handle);
// Marks the open file as written now. 0 or -1.
int dos_touch(int handle);
// Bytes still free for new files on the drive of path (DOS function 36h),
// or -1. PC_DISK_FREE, when set, is the most the emulated drive has free.
long long dos_disk_free(const char* path);
int dos_unlink(const char* path);                            // 0 or -1
// Renames a file (within a drive). As on DOS, it fails (EEXIST) when
// new_path exists already; the test and the rename are one step, so of two
// programs renaming onto one name only one succeeds. 0 or -1.
int dos_rename(const char* old_path, const char* new_path);

// --- files of the host ------------------------------------------------------

// The user's commands take files from the host's own file system too, as
// the user names them at the shell: these open a file by its host path,
// outside the drive's mapping, and give a handle like dos_open's.
//
// The host path of a path the user typed: an absolute one as it is, a
// relative one from the host directory the program was started in (where
// the user's shell stands), whatever directory is current since. 0, or -1
// when it does not fit in size bytes.
int dos_host_file(const char* typed, char* out, int size);
// As dos_open and dos_creat, for a host path.
int dos_open_host(const char* host_path, int access, char translation);
int dos_creat_host(const char* host_path, int perm, char translation);

// What a file is. Only a regular file has an end and holds still while it
// is copied: a directory, a device (CON, /dev/zero, a disk), a FIFO or a
// socket cannot be queued as a file.
enum class DosFileKind { regular, directory, device, fifo, socket, other };
// Opens an existing file for reading, as dos_open or (on_host) as
// dos_open_host, only when it is a regular file (links followed). Anything
// else is refused without being opened (a FIFO with no writer would hang
// the open) with what it is in kind. Handle >= 0, or -1: kind regular when
// the file could not be opened for another reason (dos_errno says which).
int dos_open_regular(const char* path, bool on_host, char translation, DosFileKind* kind);
// "a directory", "a device", ... as a message names the kind.
const char* dos_file_kind_text(DosFileKind kind);

// --- sharing files with other programs ------------------------------------
//
// Other runs of the node and the user's commands use the same files at the
// same time. These are the services DOS gives programs that share files
// (create new file, lock region, commit file), over the host's exclusive
// create, open-file record locks and fsync. A lock belongs to the open
// handle: it goes when the handle is closed or the program ends, however it
// ends (a killed run leaves none behind), and another open of the same file
// conflicts with it, in this program too.

// Creates a file that is not there yet: fails with EEXIST when the name is
// taken, also by a file created at the same moment by another program.
// perm as dos_creat. Handle >= 0 or -1.
int dos_creatnew(const char* path, int perm, char translation);

enum class DosLockWait { no, yes };
// Locks length (> 0) bytes from offset of an open file (the region may lie
// beyond its end) for this handle alone. A region another handle holds:
// with DosLockWait::no it fails at once with EACCES (DOS's lock violation),
// with yes it waits until the holder lets it go. 0 or -1.
int dos_lock(int handle, long offset, long length, DosLockWait wait);
// Lets go of a region this handle locked. 0 or -1.
int dos_unlock(int handle, long offset, long length);
// Locks the whole open file for this handle alone, as dos_lock does a
// region, but with the host's BSD lock (flock): the lock of the file
// systems that refuse record locks. 0 or -1 (EACCES: another handle holds
// it and wait is no).
int dos_lock_whole(int handle, DosLockWait wait);

// Writes what the file holds to the disk, so that it survives a crash of
// the host. 0 or -1.
int dos_commit(int handle);
// Writes the directory entry of path to the disk (after the file was
// created or renamed there). 0 or -1.
int dos_commit_name(const char* path);
// Renames old_path onto new_path, replacing a file of that name in one step:
// a reader finds the old file or the new one, never neither. 0 or -1.
int dos_replace(const char* old_path, const char* new_path);

// True when path names the very file open on handle (not one made under
// its name since the handle was opened, nor none).
bool dos_same_file(int handle, const char* path);

// The program's process id, which no other program running has.
long dos_getpid();
// True unless the host says no process of that id runs (a program of
// another user runs too; a question the host cannot answer is taken for
// "runs").
bool dos_process_runs(long pid);
// Waits this many milliseconds of real time (another program's work, as a
// lock held by it, does not run on the emulated clock).
void dos_pause_ms(int milliseconds);

// --- buffered streams -----------------------------------------------------

struct DosFile;  // opaque

// mode "r", "w" or "a" (a '+' is allowed); translation 't' or 'b'.
DosFile* dos_fopen(const char* path, const char* mode, char translation);
// As dos_fopen, but a file it creates can be read and written by its owner
// only (host mode 0600, whatever the umask): for mail, which the host's
// other users must not read.
DosFile* dos_fopen_private(const char* path, const char* mode, char translation);
int dos_fclose(DosFile* f);                           // 0 or -1
char* dos_fgets(char* buf, int size, DosFile* f);     // as fgets
int dos_fgetc(DosFile* f);                            // byte or -1 at end
int dos_fputc(int c, DosFile* f);
int dos_fputs(const char* s, DosFile* f);
size_t dos_fread(void* buf, size_t size, size_t n, DosFile* f);
size_t dos_fwrite(const void* buf, size_t size, size_t n, DosFile* f);
int dos_fprintf(DosFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int dos_vfprintf(DosFile* f, const char* fmt, va_list ap);
int dos_fflush(DosFile* f);
// Flushes the stream and commits its file to the disk (dos_commit). 0 or -1.
int dos_fcommit(DosFile* f);
bool dos_feof(DosFile* f);
bool dos_ferror(DosFile* f);
// The stream's number: 0-2 for the standard streams, 5 and up for the open
// files by their place in the table of open streams (as DOS numbers its
// handles), -1 for none. The same run gives the same numbers.
int dos_stream_number(DosFile* f);

// The standard streams. Standard output and error are the console; when the
// serial line owns the process's own standard input and output (COM wired to
// "stdio"), console output goes to the error output instead.
DosFile* dos_stdin();
DosFile* dos_stdout();
DosFile* dos_stderr();
// True when the stream writes to a terminal (a character device that shows
// what is written at once), not to a file or a pipe.
bool dos_is_terminal(DosFile* f);

// Called by the serial wiring when a COM port takes over the process's own
// standard input and output: console output then goes to the error output,
// and the console device "con" reads from the controlling terminal, or reads
// as empty where there is none.
void dos_release_stdio();

// The keyboard read key by key, as DOS's direct console input gives it: no
// echo, no line editing, every byte as typed (Ctrl-C included). Where
// standard input is a terminal it is put in that mode until
// dos_console_keys(false) or the end of the program; elsewhere (a pipe, a
// file) nothing changes.
void dos_console_keys(bool on);
// Waits at most wait_ms for keys and takes those that came (size at most):
// the number taken, 0 when none came, -1 at the end of the input.
int dos_console_read(char* buf, int size, int wait_ms);

// Reopens standard input on a file (or on the console device "con").
// Returns 0 or -1; after a failure standard input reads as empty.
int dos_reopen_stdin(const char* path, char translation);

// --- the general DOS call (interrupt 21h) -----------------------------------

// The register record of the general DOS call. Services that pass a buffer
// in DS:DX (1Ah set disk transfer address, 4Eh find first: the pattern) take
// it in `buf` as a host address; the vector services (25h, 35h) use the
// segment registers as on the PC.
struct DosRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t ds = 0, es = 0;
  const void* buf = nullptr;
  bool carry = false;
};
// Issues interrupt 21h with AH = function. Results in the same record.
void dos_intdos(DosRegs* regs);

// DOS find record (disk transfer area) filled by functions 4Eh and 4Fh.
struct DosFindRecord {
  uint8_t reserved[21];  // search state (private to the DOS emulation)
  uint8_t attribute;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];  // 8.3, upper case, terminated
} __attribute__((packed));
static_assert(sizeof(DosFindRecord) == 43, "the DOS find record is 43 bytes");
