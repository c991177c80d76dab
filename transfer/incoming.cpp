// Files on their way in: their own directory in the spool, names of their
// run's own, and the lock that tells a live run's file from an abandoned
// one.
#include "transfer/incoming.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/ndir.h"

namespace {

// Names tried for one file before giving up: each run has its own names, so
// only files of an earlier run with the same process id are in the way.
constexpr int kMaxTries = 1000;
constexpr int kMaxAbandoned = 64;  // removed at one start; the next run does the rest

// This run's count of incoming files, for the extension of their names.
int file_count = 0;

bool all_digits(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
  return length > 0;
}

// This run's next name in a directory (dir_length characters of dir, its
// separator included): "<process id>.<count>".
int next_name(char* path, int size, const char* dir, int dir_length) {
  long id = dos_getpid() % 100000000L;  // eight digits: every process id of the host fits
  file_count = file_count % 999 + 1;
  int n = snprintf(path, static_cast<size_t>(size), "%.*s%ld.%03d", dir_length, dir, id, file_count);
  return n < size ? 0 : -1;
}

int create_named(const char* path) {
  int handle = dos_creatnew(path, 0775, 'b');
  if (handle < 0 && dos_errno() == ENOENT && dos_mkdir(kIncomingDir) == 0) handle = dos_creatnew(path, 0775, 'b');
  return handle;
}

// Copies the whole file at from into the new file open as out, and writes
// it to the disk. 0 or -1.
int copy_committed(const char* from, int out) {
  int in = dos_open(from, DOS_RDONLY, 'b');
  if (in < 0) return -1;
  char block[4096];
  int n;
  while ((n = dos_read(in, block, sizeof block)) > 0)
    if (dos_write(out, block, static_cast<unsigned>(n)) != n) break;
  dos_close(in);
  return n == 0 ? dos_commit(out) : -1;
}

// The final name is on another file system than the spool (a public
// directory mounted elsewhere), which a rename cannot reach: the file is
// copied into a new file of this run's name beside the final one, and that
// copy takes the final name as the incoming file would have. A run killed
// during the copy leaves that file behind there, named as an incoming
// file. 0, or -1 as settle_incoming.
int settle_by_copy(const char* path, const char* final_name) {
  char copy[kXferTextSize];
  const char* slash = strrchr(final_name, '\\');
  int dir = slash != nullptr ? static_cast<int>(slash - final_name + 1) : 0;
  int out = -1;
  for (int tries = 0; out < 0 && tries < kMaxTries; ++tries) {
    if (next_name(copy, sizeof copy, final_name, dir) != 0) return -1;
    out = dos_creatnew(copy, 0775, 'b');
    if (out < 0 && dos_errno() != EEXIST) return -1;
  }
  if (out < 0) return -1;
  bool copied = copy_committed(path, out) == 0;
  bool closed = dos_close(out) == 0;
  if (!copied || !closed || dos_rename(copy, final_name) != 0) {
    dos_unlink(copy);  // a removal that works leaves the error of the failure
    return -1;
  }
  if (dos_commit_name(final_name) != 0) {
    dos_unlink(final_name);
    return -1;
  }
  dos_unlink(path);
  return 0;
}

}  // namespace

bool is_incoming_name(const char* name) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return false;
  size_t base = static_cast<size_t>(dot - name);
  return base <= 8 && all_digits(name, base) && strlen(dot + 1) == 3 && all_digits(dot + 1, 3);
}

int create_incoming(char* path, int size) {
  char dir[sizeof kIncomingDir + 1];
  snprintf(dir, sizeof dir, "%s\\", kIncomingDir);
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (next_name(path, size, dir, static_cast<int>(strlen(dir))) != 0) return -1;
    // A file of this run's name that is there already was left by an
    // earlier run of the same process id: that run is gone, and the name
    // after it is tried.
    int handle = create_named(path);
    if (handle < 0 && dos_errno() == EEXIST) continue;
    // A clean-up of another run leaves the file of a live run alone, held
    // yet or not. A hold that fails is an error: no file is left for it.
    return handle < 0 ? -1 : hold_new_file(handle, path);
  }
  return -1;
}

int settle_incoming(int handle, const char* path, const char* final_name) {
  if (dos_commit(handle) != 0) return -1;
  if (dos_rename(path, final_name) != 0) {
    if (dos_errno() != EXDEV) return -1;
    return settle_by_copy(path, final_name);
  }
  if (dos_commit_name(final_name) == 0) return 0;
  // Not sure to be on the disk: the name is given up again, as the file is
  // not confirmed, and the neighbour sends it again.
  dos_unlink(final_name);
  return -1;
}

void remove_abandoned_incoming() {
  char names[kMaxAbandoned][kDosNameSize];
  int count = 0;
  DirHandle* dir = open_dir(kIncomingDir);
  if (dir == nullptr) return;
  for (DirEntry* entry; count < kMaxAbandoned && (entry = read_dir(dir)) != nullptr;)
    if (is_incoming_name(entry->name)) snprintf(names[count++], kDosNameSize, "%s", entry->name);
  close_dir(dir);
  for (int i = 0; i < count; ++i) {
    char path[sizeof kIncomingDir + kDosNameSize];
    snprintf(path, sizeof path, "%s\\%s", kIncomingDir, names[i]);
    HeldLock lock;
    // Removed while it is held, so that no run can take the name in
    // between: a run that meets it then takes its next name.
    if (claim_abandoned(path, strtol(names[i], nullptr, 10), &lock) == Claim::mine && dos_unlink(path) == 0)
      logmsg(kLogCall, "Removed %s, left by a run that ended in the middle of a file", path);
    release_lock(&lock);
  }
}
