// Shared inside the DOS emulation only: the host calls (each behind the
// fault seam), the mapping of DOS paths onto host paths, text translation,
// and the bookkeeping that program exit needs.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct DosFile;

namespace dosemu {

// --- host calls: each asks the fault seam first ----------------------------

int host_open(const char* path, int flags, mode_t mode = 0);
ssize_t host_read(int fd, void* buf, size_t count);
ssize_t host_write(int fd, const void* buf, size_t count);  // all or -1
int host_close(int fd);
int host_stat(const char* path, struct stat* st);  // follows links
int host_lstat(const char* path, struct stat* st);
int host_mkdir(const char* path);
int host_unlink(const char* path);
int host_rename(const char* from, const char* to);
int host_chdir(const char* path);
off_t host_lseek(int fd, off_t offset, int whence);
int host_dup(int fd);

// Remembers errno for dos_errno() and returns -1.
int fail();
int fail_with(int error);

// --- paths ------------------------------------------------------------------

enum class Device { none, con, nul };

struct MappedPath {
  std::string host;  // absolute host path
  Device device = Device::none;
};

// Maps a DOS path (either separator, optional drive prefix, relative to the
// emulated current directory) onto the host. Existing components are found
// whatever their case; missing ones keep the case given. False (errno set)
// when the path climbs above the drive root or a lookup fails.
bool map_path(const char* dos_path, MappedPath* out);

// The host directory that is the root of drive C: (no trailing '/', "" for
// the host root).
const std::string& drive_root();

// Case-insensitive search of one name in a host directory: true with the
// name as stored when found.
bool find_name(const std::string& host_dir, const char* name, std::string* stored);

// Opens a mapped file (not a device) with open(2) flags, refusing what DOS
// refuses: a directory, and writing to a read-only file. Descriptor or -1.
int open_mapped_file(const MappedPath& m, int flags, int perm);

// --- console ------------------------------------------------------------

// True once the serial wiring has taken the process's standard input and
// output.
bool stdio_released();
// A new host descriptor for the console device, or -1 where there is no
// console to read (reads are then empty) or write (writes go to the error
// output).
int open_console(bool for_writing);

// --- text translation ---------------------------------------------------

constexpr uint8_t kCtrlZ = 0x1A;

// LF -> CR LF. `out` must hold 2 * n bytes; returns the bytes written.
size_t encode_text(const uint8_t* in, size_t n, uint8_t* out);

// --- program end ----------------------------------------------------------

// Flushes and closes every open stream, then flushes the standard ones.
void close_all_streams();
// Makes sure the end-of-program work (exit hooks, streams) also runs at a
// normal return from main.
void register_program_end();

}  // namespace dosemu
