// Files on their way in: their own directory in the spool, names of their
// run's own, and the lock that tells a live run's file from an abandoned
// one.
#include "transfer/incoming.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/host.h"
#include "local/log.h"
#include "local/ndir.h"

namespace {

// The lock is on one byte at the start: any region would do, as long as
// every run asks for the same one.
constexpr long kLockOffset = 0, kLockLength = 1;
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

// Locks the incoming file open as handle for this run, at once or not at
// all: 0 when the lock is taken, -1 when another handle holds it.
int take_lock(int handle) { return dos_lock(handle, kLockOffset, kLockLength, DosLockWait::no); }

// The next name of this run's: "<process id>.<count>".
int next_name(char* path, int size) {
  long id = dos_getpid() % 100000000L;  // eight digits: every process id of the host fits
  file_count = file_count % 999 + 1;
  int n = snprintf(path, static_cast<size_t>(size), "%s\\%ld.%03d", kIncomingDir, id, file_count);
  return n < size ? 0 : -1;
}

int create_named(const char* path) {
  int handle = dos_creatnew(path, 0775, 'b');
  if (handle < 0 && dos_errno() == ENOENT && dos_mkdir(kIncomingDir) == 0) handle = dos_creatnew(path, 0775, 'b');
  return handle;
}

}  // namespace

bool is_incoming_name(const char* name) {
  const char* dot = strchr(name, '.');
  if (dot == nullptr) return false;
  size_t base = static_cast<size_t>(dot - name);
  return base <= 8 && all_digits(name, base) && strlen(dot + 1) == 3 && all_digits(dot + 1, 3);
}

int create_incoming(char* path, int size) {
  for (int tries = 0; tries < kMaxTries; ++tries) {
    if (next_name(path, size) != 0) return -1;
    // A file of this run's name that is there already was left by an
    // earlier run of the same process id: that run is gone, and the name
    // after it is tried.
    int handle = create_named(path);
    if (handle < 0 && dos_errno() == EEXIST) continue;
    if (handle < 0) return -1;
    // Between the create and the lock another run's clean-up may have seen
    // the file unlocked and removed it: only this run makes files of this
    // name, so the name is still there exactly when the file is still ours.
    if (take_lock(handle) == 0 && file_exists(path)) return handle;
    dos_close(handle);
  }
  return -1;
}

int settle_incoming(int handle, const char* path, const char* final_name) {
  if (dos_commit(handle) != 0) return -1;
  if (dos_rename(path, final_name) != 0) return -1;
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
    int handle = dos_open(path, DOS_RDWR, 'b');
    if (handle < 0) continue;
    // Removed while the lock is held, so that no run can take the name in
    // between: a run that meets it then takes its next name.
    if (take_lock(handle) == 0 && dos_unlink(path) == 0)
      logmsg(kLogCall, "Removed %s, left by a run that ended in the middle of a file", path);
    dos_close(handle);
  }
}
