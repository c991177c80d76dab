// Locks and records shared with the other runs of the node and the user's
// commands on one spool.
//
// A lock is a region lock on a lock file (dos_lock): the lock file is made
// when missing and never removed, and the lock is held by the open handle.
// The host drops it when the handle is closed or the program ends, however
// it ends, so a run killed with SIGKILL, or a host that went down, never
// leaves a lock that holds the next run.
//
// A shared record is rewritten through a temporary file of its own name
// (made with create-new, so no two runs ever write one) that takes the
// record's place in one rename: a reader, or a run after a kill, finds the
// old record or the new one, whole.
#pragma once
#include "platform/dos.h"

// A lock this run holds; handle -1: none.
struct HeldLock {
  int handle = -1;
};

// Takes the lock of the lock file path. With DosLockWait::no a lock held by
// another run fails at once, with dos_errno() EACCES; with yes it waits for
// that run to let go. 0, or -1 (also when the lock file cannot be made or
// opened: dos_errno() says why).
int take_lock(const char* path, DosLockWait wait, HeldLock* lock);
// Lets go of a lock taken (none: nothing to do).
void release_lock(HeldLock* lock);
// Takes one byte of a lock file shared by many locks: the byte at `slot`.
// As take_lock otherwise; release_lock lets go of it (and of the file).
int take_lock_slot(const char* path, long slot, DosLockWait wait, HeldLock* lock);

// What claim_file found.
enum class Claim {
  mine,    // the file is locked for this run until release_lock
  busy,    // another run holds it
  gone,    // the file is not there, or another one has taken its name
  failed,  // it cannot be opened for the lock (dos_errno() says why)
};
// Claims an existing file (a job, say) for this run, without waiting. The
// holder of a claim removes the file before it lets go, so a claim taken
// after it finds the file gone.
Claim claim_file(const char* path, HeldLock* lock);

constexpr int kTempPathSize = 80;

// Creates a new temporary file next to path (in its directory), under a
// name no other file has: "<stem><digits>.TMP", stem the first three
// letters given. Its path goes into temp (kTempPathSize bytes). A handle
// open for writing, or -1.
int create_temp_beside(const char* path, const char* stem, char translation, char* temp);
// Ends a rewrite: the temporary written through handle is committed,
// closed and takes the place of path in one step (its directory entry
// committed too). On failure the temporary is removed and path is as it
// was. 0 or -1.
int replace_with_temp(int handle, const char* temp, const char* path);
