// Locks on lock files, and records rewritten through a temporary file of
// their own.
#include "local/lock.h"

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kTempTries = 100;        // names tried before the directory counts as full
constexpr long kTempNumbers = 100000;  // five digits

// Opens the lock file, made when missing. The name is made by one run at
// a time, the others open what it made.
int open_lock_file(const char* path) {
  int handle = dos_open(path, DOS_RDWR, 'b');
  if (handle >= 0 || dos_errno() != ENOENT) return handle;
  handle = dos_creatnew(path, 0666, 'b');
  if (handle >= 0 || dos_errno() != EEXIST) return handle;
  return dos_open(path, DOS_RDWR, 'b');  // another run made it meanwhile
}

}  // namespace

int take_lock_slot(const char* path, long slot, DosLockWait wait, HeldLock* lock) {
  lock->handle = -1;
  int handle = open_lock_file(path);
  if (handle < 0) return -1;
  if (dos_lock(handle, slot, 1, wait) != 0) {
    dos_close(handle);  // a close that works keeps dos_errno() as the lock left it
    return -1;
  }
  lock->handle = handle;
  return 0;
}

int take_lock(const char* path, DosLockWait wait, HeldLock* lock) { return take_lock_slot(path, 0, wait, lock); }

void release_lock(HeldLock* lock) {
  if (lock->handle < 0) return;
  dos_close(lock->handle);  // closing lets go of every region it held
  lock->handle = -1;
}

Claim claim_file(const char* path, HeldLock* lock) {
  lock->handle = -1;
  int handle = dos_open(path, DOS_RDWR, 'b');
  if (handle < 0) return dos_errno() == ENOENT ? Claim::gone : Claim::failed;
  if (dos_lock(handle, 0, 1, DosLockWait::no) != 0) {
    bool busy = dos_errno() == EACCES;
    dos_close(handle);
    return busy ? Claim::busy : Claim::failed;
  }
  // The holder before may have removed it between the open and the lock.
  if (!dos_same_file(handle, path)) {
    dos_close(handle);
    return Claim::gone;
  }
  lock->handle = handle;
  return Claim::mine;
}

int create_temp_beside(const char* path, const char* stem, char translation, char* temp) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  int dir_length = static_cast<int>(name - path);
  long start = dos_getpid() % kTempNumbers;
  for (int i = 0; i < kTempTries; ++i) {
    long number = (start + i * 7919L) % kTempNumbers;  // a stride that is prime to the range
    int n = std::snprintf(temp, kTempPathSize, "%.*s%.3s%05ld.TMP", dir_length, path, stem, number);
    if (n < 0 || n >= kTempPathSize) return -1;  // no joined path is this long
    int handle = dos_creatnew(temp, 0666, translation);
    if (handle >= 0 || dos_errno() != EEXIST) return handle;
  }
  return -1;  // dos_errno() EEXIST: every name tried is taken
}

// The failure that stops it stays dos_errno(): the removal of the
// temporary after it does not change it when it works.
int replace_with_temp(int handle, const char* temp, const char* path) {
  bool ok = dos_commit(handle) == 0;
  ok = dos_close(handle) == 0 && ok;
  if (ok && dos_replace(temp, path) == 0) return dos_commit_name(path);
  dos_unlink(temp);
  return -1;
}
