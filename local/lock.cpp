// Locks of one kind for the whole run, over open-file record locks, BSD
// locks or lock files that hold a process id.
#include "local/lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/host.h"
#include "local/temp.h"

namespace {

LockKind kind = LockKind::open_file;

// How often a run waiting for a process-id lock looks again.
constexpr int kPidLockPollMs = 20;

// Opens the lock file, made when missing. The name is made by one run at
// a time, the others open what it made.
int open_lock_file(const char* path) {
  int handle = dos_open(path, DOS_RDWR, 'b');
  if (handle >= 0 || dos_errno() != ENOENT) return handle;
  handle = dos_creatnew(path, 0666, 'b');
  if (handle >= 0 || dos_errno() != EEXIST) return handle;
  return dos_open(path, DOS_RDWR, 'b');  // another run made it meanwhile
}

// Locks an open file by the kind in use (not process-id lock files). A
// lock another handle holds fails with kLockHeld.
int lock_handle(int handle, long slot, DosLockWait wait) {
  int locked = kind == LockKind::whole_file ? dos_lock_whole(handle, wait) : dos_lock(handle, slot, 1, wait);
  return locked == 0 || dos_errno() != EACCES ? locked : dos_failure(kLockHeld);
}

// --- lock files holding a process id -----------------------------------------

// The process id a lock file open as handle holds; 0 when it holds none
// (empty: left by a run that used another kind of lock).
long holder_of(int handle) {
  char text[24];
  int n = dos_read(handle, text, sizeof text - 1);
  if (n <= 0) return 0;
  text[n] = '\0';
  return std::strtol(text, nullptr, 10);
}

// Moves the lock file at path, open as found, whose run is gone, out of
// the way: it takes the place of a temporary of this run's own, and is
// removed. When another run has taken the lock over in the meantime (the
// file there now is not the one found), that run's file is put back.
int move_aside(int found, const char* path) {
  char aside[kTempPathSize];
  int handle = create_temp_beside(path, 'K', 'b', aside);
  if (handle < 0) return -1;
  dos_close(handle);
  if (dos_replace(path, aside) != 0) {
    bool gone = failed_as_absent();
    dos_unlink(aside);
    return gone ? 0 : -1;
  }
  if (!dos_same_file(found, aside) && dos_rename(aside, path) == 0) return 0;
  dos_unlink(aside);
  return 0;
}

// Written whole under a name of its own first, the lock file takes its
// name in one rename that never replaces a file: a run that finds it finds
// its process id.
int take_pid_lock(const char* path, DosLockWait wait, HeldLock* lock) {
  char mine[kTempPathSize];
  int handle = create_temp_beside(path, 'K', 'b', mine);
  if (handle < 0) return -1;
  char text[24];
  int n = std::snprintf(text, sizeof text, "%ld\n", dos_getpid());
  bool going = dos_write(handle, text, static_cast<unsigned>(n)) == n;
  while (going) {
    if (dos_rename(mine, path) == 0) {
      lock->handle = handle;
      std::snprintf(lock->path, sizeof lock->path, "%s", path);
      return 0;
    }
    if (dos_errno() != EEXIST) break;
    int found = dos_open(path, DOS_RDONLY, 'b');
    if (found < 0) {
      going = failed_as_absent();  // let go meanwhile: try again
      continue;
    }
    long holder = holder_of(found);
    if (holder > 0 && dos_process_runs(holder)) {
      dos_close(found);
      if (wait == DosLockWait::no) {
        dos_failure(kLockHeld);
        break;
      }
      dos_pause_ms(kPidLockPollMs);
      continue;
    }
    going = move_aside(found, path) == 0;
    dos_close(found);
  }
  // A close and a removal that work keep dos_errno() as the failure left it.
  dos_close(handle);
  dos_unlink(mine);
  return -1;
}

// The kinds in the order they are tried.
constexpr LockKind kKinds[] = {LockKind::open_file, LockKind::whole_file, LockKind::pid_file};

// Whether the kind in use works in dir: a lock taken, which a second
// handle is refused (a file system that takes every lock and keeps none
// out gives no lock at all); for lock files, names taken by one run only.
// 0, or -1 with dos_errno() saying why.
int try_kind(const char* dir) {
  TempFile probe;
  if (create_temp(&probe, dir, 'P', 0600, 'b') != 0) return -1;
  int result = 0;
  if (kind == LockKind::pid_file) {
    TempFile other;
    if (create_temp(&other, dir, 'P', 0600, 'b') != 0) {
      result = -1;
    } else {
      // A rename that replaces the name taken keeps no run out; one that
      // cannot be made at all (no hard links) says why.
      if (dos_rename(other.path, probe.path) == 0)
        result = dos_failure(ENOLCK);
      else if (dos_errno() != EEXIST)
        result = -1;
      remove_temp(&other);
    }
  } else {
    int second = dos_open(probe.path, DOS_RDWR, 'b');
    if (second < 0) {
      result = -1;
    } else {
      if (lock_handle(second, 0, DosLockWait::no) == 0 || dos_errno() != kLockHeld) result = dos_failure(ENOLCK);
      dos_close(second);
    }
  }
  remove_temp(&probe);
  return result;
}

}  // namespace

const char* lock_kind_name(LockKind k) {
  switch (k) {
    case LockKind::open_file: return "open-file locks";
    case LockKind::whole_file: return "BSD locks";
    case LockKind::pid_file: return "lock files holding a process id";
  }
  return "?";
}

LockKind lock_kind() { return kind; }

void use_locks(LockKind k) { kind = k; }

int choose_locks(const char* dir, char* why, int size) {
  int used = 0;
  why[0] = '\0';
  for (LockKind k : kKinds) {
    use_locks(k);
    if (try_kind(dir) == 0) return 0;
    if (used >= 0 && used < size)
      used += std::snprintf(why + used, static_cast<size_t>(size - used), "%s%s: %s", used > 0 ? "; " : "",
                            lock_kind_name(k), failure_text());
  }
  use_locks(kKinds[0]);
  return -1;
}

int take_lock_slot(const char* path, long slot, DosLockWait wait, HeldLock* lock) {
  lock->handle = -1;
  lock->path[0] = '\0';
  if (kind == LockKind::pid_file) {
    if (slot == 0) return take_pid_lock(path, wait, lock);
    char lock_path[kLockPathSize];
    int n = std::snprintf(lock_path, sizeof lock_path, "%s.LCK", path);
    return n < static_cast<int>(sizeof lock_path) ? take_pid_lock(lock_path, wait, lock) : dos_failure(ENAMETOOLONG);
  }
  int handle = open_lock_file(path);
  if (handle < 0) return -1;
  if (lock_handle(handle, slot, wait) != 0) {
    dos_close(handle);  // a close that works keeps dos_errno() as the lock left it
    return -1;
  }
  lock->handle = handle;
  return 0;
}

int take_lock(const char* path, DosLockWait wait, HeldLock* lock) { return take_lock_slot(path, 0, wait, lock); }

void release_lock(HeldLock* lock) {
  if (lock->handle < 0) return;
  // A process-id lock file goes while it is this run's (a run that took
  // it over by mistake has put its own there).
  if (lock->path[0] != '\0' && dos_same_file(lock->handle, lock->path)) dos_unlink(lock->path);
  dos_close(lock->handle);  // closing lets go of every region it held
  lock->handle = -1;
  lock->path[0] = '\0';
}

int remove_abandoned_lock(const char* path) {
  HeldLock lock;
  if (kind != LockKind::pid_file || take_pid_lock(path, DosLockWait::no, &lock) != 0) return -1;
  release_lock(&lock);
  return 0;
}

namespace {

// Opens an existing file and locks it for this run without waiting:
// Claim::mine with its handle, or why not.
Claim lock_existing(const char* path, int* handle) {
  *handle = dos_open(path, DOS_RDWR, 'b');
  if (*handle < 0) return failed_as_absent() ? Claim::gone : Claim::failed;
  if (lock_handle(*handle, 0, DosLockWait::no) == 0) return Claim::mine;
  bool busy = dos_errno() == kLockHeld;
  dos_close(*handle);
  *handle = -1;
  return busy ? Claim::busy : Claim::failed;
}

// The lock file of a claim on a job "x_hub000.001", where the locks are
// lock files: "l_hub000.001", beside it, a name DOS lists (a second
// extension would not be), so that a start-up finds one that a run killed
// between removing the job and its lock left. Another file's is its name
// and ".LCK".
int claim_lock_path(const char* path, char* out, int size) {
  const char* slash = std::strrchr(path, '\\');
  const char* name = slash != nullptr ? slash + 1 : path;
  int n = std::strncmp(name, "x_", 2) == 0 ? std::snprintf(out, static_cast<size_t>(size), "%.*sl_%s",
                                                           static_cast<int>(name - path), path, name + 2)
                                           : std::snprintf(out, static_cast<size_t>(size), "%s.LCK", path);
  return n < size ? 0 : dos_failure(ENAMETOOLONG);
}

}  // namespace

Claim claim_file(const char* path, HeldLock* lock) {
  lock->handle = -1;
  lock->path[0] = '\0';
  if (kind == LockKind::pid_file) {
    char lock_path[kLockPathSize];
    if (claim_lock_path(path, lock_path, sizeof lock_path) != 0 ||
        take_pid_lock(lock_path, DosLockWait::no, lock) != 0)
      return dos_errno() == kLockHeld ? Claim::busy : Claim::failed;
    Presence there = presence_of(path);
    if (there == Presence::there) return Claim::mine;
    int error = dos_errno();
    release_lock(lock);
    if (there == Presence::absent) return Claim::gone;
    dos_failure(error);
    return Claim::failed;
  }
  int handle = -1;
  Claim locked = lock_existing(path, &handle);
  if (locked != Claim::mine) return locked;
  // The holder before may have removed it between the open and the lock.
  if (!dos_same_file(handle, path)) {
    dos_close(handle);
    return Claim::gone;
  }
  lock->handle = handle;
  return Claim::mine;
}

int hold_own_file(int handle) { return kind == LockKind::pid_file ? 0 : lock_handle(handle, 0, DosLockWait::no); }

int hold_new_file(int handle, const char* path) {
  if (hold_own_file(handle) == 0) return handle;
  dos_close(handle);
  dos_unlink(path);
  return -1;
}

// A file of a live run's process id is that run's, locked or not yet (it
// locks a file just after it made it), so it is never taken.
Claim claim_abandoned(const char* path, long owner, HeldLock* lock) {
  lock->handle = -1;
  lock->path[0] = '\0';
  if (dos_process_runs(owner)) return Claim::busy;
  if (kind == LockKind::pid_file) return Claim::mine;
  int handle = -1;
  Claim locked = lock_existing(path, &handle);
  if (locked != Claim::mine) return locked;
  lock->handle = handle;
  return Claim::mine;
}
