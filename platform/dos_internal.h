// Shared inside the DOS emulation only: the mapping of DOS paths onto host
// paths, text translation, and the bookkeeping that program exit needs. The
// host is reached through the table of host calls (platform/host_calls.h).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host_calls.h"

struct DosFile;

namespace dosemu {

// Remembers errno for dos_errno() and returns -1.
int fail();
int fail_with(int error);

// --- paths ------------------------------------------------------------------

enum class Device { none, con, nul };

// What the mapping learnt of the path's last component, so that the call
// made on the path need not ask the host again.
enum class Found { unknown, there, missing };

struct MappedPath {
  std::string host;  // absolute host path
  Device device = Device::none;
  Found last = Found::unknown;
  struct stat last_state {};  // with Found::there: the component itself (a link is not followed)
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
// *state gets what the host says of the exact name when it is there
// (Found::there), or Found::missing when no spelling of it is there.
bool find_name(const std::string& host_dir, const char* name, std::string* stored, MappedPath* state = nullptr);

// The case-insensitive search among a directory's names, read once and
// kept while the directory is unchanged (dir_names.cpp): true with the name
// as stored; false with errno ENOENT when no spelling of it is there.
bool find_spelling(const std::string& host_dir, const char* name, std::string* stored);
// A name this program adds to or removes from a directory: begun before
// the host call, ended after it succeeded, so that the kept names follow.
struct DirChange {
  std::string dir, name;
  bool known = false;  // the kept names were those of the directory before the change
};
DirChange begin_dir_change(const std::string& host_path);
void end_dir_change(const DirChange& change, bool added);
// Drops every kept directory's names: the directories were changed behind
// the program's back (a power cut put the committed state back).
void forget_dir_names();

// A host path as the calls "at" a directory take it (host_openat, ...).
// Below a directory of the node's own (dos_keep_links_out): the
// descriptor of its directory, reached without following a link below the
// own directory, and its last name, which must not be followed either
// (below_own). Anywhere else: AT_FDCWD and the whole path. The descriptor
// is one of a few kept open for the directories used lately, never closed
// by the record.
struct PlacedPath {
  int dir = AT_FDCWD;
  std::string name;
  bool below_own = false;
  PlacedPath() = default;
  PlacedPath(const PlacedPath&) = delete;
  PlacedPath& operator=(const PlacedPath&) = delete;
};
// False (errno set: ELOOP for a link in the way) when the directory cannot
// be reached.
bool place_path(const std::string& host_path, PlacedPath* out);
// mkdir of a mapped path (not a device), placed so. 0 or -1.
int mkdir_mapped(const MappedPath& m);

// Opens a mapped file (not a device) with open(2) flags, refusing what DOS
// refuses: a directory, and writing to a read-only file; a file it creates
// gets the host mode (less the umask). Descriptor or -1.
int open_mapped_file(const MappedPath& m, int flags, mode_t mode);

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
