// The host calls of the platform, one table of them: the DOS services and
// the ends behind the COM ports reach the host (POSIX) only through these.
// Each call has a name in the table (host_call_name), is retried when a
// signal interrupts it, and asks the fault plan (platform/fault.h) first,
// so a test can make any one of them fail as the host would. A failure
// returns -1 (nullptr for the calls that return a pointer) with errno set,
// and is remembered for host_last_error().
//
// Outside the table, on purpose: the clock (readings happen at every wait,
// so counting them would make "the nth call" depend on timing), the
// environment, and the end of the process.
#pragma once
#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdio>

enum class HostCall : int {
  open, read, write, close, stat, lstat, mkdir, unlink, rename, chdir, lseek, dup, dup2, getcwd, realpath,
  opendir, readdir, closedir, fopen, poll, fcntl, ioctl, tcgetattr, tcsetattr, openpt, symlink, watch, resolve,
  socket, setsockopt, getsockopt, getsockname, connect, bind, listen, accept, signal, ftruncate, readlink, execv, setrlimit,
  fsync, lock, statvfs, futimens, spawn, waitpid, beneath, openat2, flock, kill, getpeername, count
};

// The name a fault plan uses for the call ("open", "read", ...).
const char* host_call_name(HostCall call);
// The call of that name, or HostCall::count when there is none.
HostCall host_call_named(const char* name);

// How many calls of that name this process has made (HostCall::count: of
// every name), failed ones too: what a piece of work costs the host.
long host_calls_made(HostCall call);

// The error of the last failed host call (or DOS service, see host_failure).
int host_last_error();
// Remembers error as the last failure, sets errno to it and returns -1.
int host_failure(int error);
// Forgets the last failure, so that one about to be made can be told.
void host_clear_error();

// Descriptors and files. host_open adds O_CLOEXEC. host_close and
// host_closedir release what they close even when they report a failure,
// as after a real EIO.
int host_open(const char* path, int flags, mode_t mode = 0);
ssize_t host_read(int fd, void* buf, size_t n);   // one read
ssize_t host_write(int fd, const void* buf, size_t n);  // one write: may take part
ssize_t host_write_all(int fd, const void* buf, size_t n);  // all of it, or -1
int host_close(int fd);
int host_stat(const char* path, struct stat* st);  // follows links
int host_lstat(const char* path, struct stat* st);
int host_mkdir(const char* path);
int host_unlink(const char* path);
int host_rename(const char* from, const char* to);  // replaces to
// Renames only when to is not there (EEXIST otherwise), in one step, so
// that two programs taking one name never both get it. Counted as "rename".
int host_rename_new(const char* from, const char* to);
int host_chdir(const char* path);
// A directory below root, reached without following a symbolic link: the
// directory root/below (below "" for root itself) as a descriptor for the
// calls "at" a directory (O_PATH). root itself may be a link; a link as
// any component of below fails with ELOOP, a file where a directory is
// needed with ENOTDIR. Linux's openat2 (RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS) does it in one call, "openat2"; where the kernel
// has none, or a sandbox refuses it (ENOSYS, EPERM), each component is
// opened in turn with O_NOFOLLOW. Counted as "beneath".
int host_open_beneath(const char* root, const char* below);
// As host_open (O_NOFOLLOW in flags keeps a link as the name from being
// followed), host_stat or host_lstat (follow false), host_mkdir,
// host_unlink and host_rename or host_rename_new (replace false), for a
// name in the directory dir: AT_FDCWD, or a descriptor of
// host_open_beneath; path is the whole host path it stands for (for the
// power-cut journal). Counted under those calls' names.
int host_openat(int dir, const char* name, const char* path, int flags, mode_t mode = 0);
int host_statat(int dir, const char* name, struct stat* st, bool follow);
int host_mkdirat(int dir, const char* name, const char* path);
int host_unlinkat(int dir, const char* name, const char* path);
int host_renameat(int from_dir, const char* from, const char* from_path, int to_dir, const char* to,
                  const char* to_path, bool replace);
off_t host_lseek(int fd, off_t offset, int whence);
int host_ftruncate(int fd, off_t size);
// Writes the file's data to the disk (also a directory's entries).
int host_fsync(int fd);
// An open-file record lock (F_OFD_SETLK/F_OFD_SETLKW) over length bytes from
// offset: type F_WRLCK, F_RDLCK or F_UNLCK; wait for a holder to let go, or
// fail at once (EAGAIN). It belongs to the open file, not the process:
// another open of the same file conflicts with it even in this process, and
// the host drops it when the file is closed or the process ends.
int host_lock(int fd, short type, off_t offset, off_t length, bool wait);
// A BSD lock on the whole open file (flock, LOCK_EX or LOCK_UN, with
// LOCK_NB to fail at once with EWOULDBLOCK): it too belongs to the open
// file and goes with it. Some file systems that refuse record locks take it.
int host_flock(int fd, int operation);
// Signal 0 to the process pid: 0 when it runs (or runs as another user:
// EPERM), -1 with ESRCH when there is none.
int host_kill(pid_t pid, int signal);
// The bytes an unprivileged writer may still put on the file system of path.
int host_free_bytes(const char* path, long long* bytes);
// Marks the open file as written now.
int host_touch(int fd);
int host_dup(int fd);  // a new descriptor above 2
int host_dup2(int fd, int to);
char* host_getcwd(char* buf, size_t size);
char* host_realpath(const char* path, char* resolved);
DIR* host_opendir(const char* path);
dirent* host_readdir(DIR* dir);  // nullptr at the end too
int host_closedir(DIR* dir);
FILE* host_fopen(const char* path, const char* mode);
// The target of a symbolic link, terminated, in buf (size bytes); -1 also
// when it does not fit.
ssize_t host_readlink(const char* path, char* buf, size_t size);
// Sets the largest file this process and the programs it starts may write
// (RLIMIT_FSIZE's soft limit), the one before into *previous.
int host_limit_file_size(rlim_t limit, rlim_t* previous);
// Runs the program at path in place of this process: returns only on failure.
int host_execv(const char* path, char* const argv[]);
// A child running the program at path (no shell) with argv, its standard
// input and output the descriptors given, its error output this process's;
// it inherits nothing else (the platform's descriptors are close-on-exec).
// Its process id, or -1.
pid_t host_spawn(const char* path, char* const argv[], int in_fd, int out_fd);
// Waits for the child to end: 0 with its wait status, or -1.
int host_waitpid(pid_t pid, int* status);

// Waiting and devices.
int host_poll(pollfd* fds, nfds_t n, int timeout_ms);
int host_set_nonblocking(int fd);
int host_ioctl(int fd, unsigned long request, void* arg);
int host_tcgetattr(int fd, termios* t);
int host_tcsetattr(int fd, int when, const termios* t);
// A new pseudo-terminal: its master descriptor, and the path of its other
// side in name (name_size bytes).
int host_openpt(char* name, size_t name_size);
int host_symlink(const char* target, const char* link);
// An inotify descriptor watching path for opens and closes.
int host_watch_opens(const char* path);
void host_ignore_sigpipe();

// Sockets. host_resolve returns 0 and a list for freeaddrinfo.
int host_resolve(const char* host, const char* port, bool passive, addrinfo** list);
int host_socket(int family, int type, int protocol);  // adds SOCK_CLOEXEC
int host_setsockopt(int fd, int level, int name, int value);
int host_getsockopt(int fd, int level, int name, int* value);
int host_getsockname(int fd, sockaddr* address, socklen_t* length);
int host_getpeername(int fd, sockaddr* address, socklen_t* length);
int host_connect(int fd, const sockaddr* address, socklen_t length);
int host_bind(int fd, const sockaddr* address, socklen_t length);
int host_listen(int fd, int backlog);
int host_accept(int fd);  // adds SOCK_CLOEXEC
