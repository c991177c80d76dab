// Locks shared with the other runs of the node and the user's commands on
// one spool, of one kind for the whole run: the best the spool's file
// system offers, found at start-up (choose_locks).
//
// - Open-file record locks (dos_lock): a region of a lock file, held by the
//   open handle.
// - Else BSD locks (dos_lock_whole), where the file system refuses record
//   locks but takes these: the whole lock file, held by the open handle.
//   A lock of a slot holds the whole file then.
// - Else lock files that hold their run's process id, made in one step
//   (a rename that never replaces) and removed when the run lets go. A
//   later run takes over one whose process is gone.
//
// With the first two the host drops a lock with the handle or the program,
// however it ends, so a run killed with SIGKILL never leaves a lock that
// holds the next run; with the third the next run takes it over.
//
// Every lock gives one of three answers, whichever kind: taken; held by
// another run (dos_errno() kLockHeld); or failed for another reason, which
// its caller takes as an error with that cause (the step is not done, what
// it was for is kept for a later run), never as a lock taken. A lock file
// that cannot be opened (no permission, a directory in its place: EACCES)
// is such a failure, not a lock held.
#pragma once
#include <cerrno>

#include "platform/dos.h"

// dos_errno() of a lock another run holds.
constexpr int kLockHeld = EAGAIN;

enum class LockKind { open_file, whole_file, pid_file };

// Finds the kind of lock the file system of directory dir offers (the
// spool's): the first kind whose lock is taken and keeps a second handle
// out. 0, or -1 when none works, with each kind's cause ("open-file locks:
// Invalid argument; ...", one line) in why (size bytes).
int choose_locks(const char* dir, char* why, int size);
// The kind in use (open-file locks until choose_locks finds another).
LockKind lock_kind();
// Its name for the log and uucheck: "open-file locks", ...
const char* lock_kind_name(LockKind kind);
// Uses this kind from now on (a test's choice, or choose_locks').
void use_locks(LockKind kind);

constexpr int kLockPathSize = 96;

// A lock this run holds; handle -1: none.
struct HeldLock {
  int handle = -1;
  char path[kLockPathSize] = "";  // the process-id lock file to remove when let go
};

// Takes the lock of the lock file path. With DosLockWait::no a lock held by
// another run fails at once, with dos_errno() kLockHeld; with yes it waits for
// that run to let go. 0, or -1 (also when the lock file cannot be made or
// opened: dos_errno() says why).
int take_lock(const char* path, DosLockWait wait, HeldLock* lock);
// Lets go of a lock taken (none: nothing to do).
void release_lock(HeldLock* lock);
// Takes one byte of a file shared by many locks (a mailbox, which holds
// mail, too): the byte at `slot`. As take_lock otherwise; release_lock
// lets go of it (and of the file). With process-id lock files the lock
// file is path with ".LCK" added.
int take_lock_slot(const char* path, long slot, DosLockWait wait, HeldLock* lock);

// Where the locks are lock files holding a process id: removes the lock
// file at path when the run it names is gone (a run killed while it held a
// job's claim), and says so in the log. 0 when it was removed; -1 when it
// stays (a live run's, or the locks are of another kind, whose lock files
// stay for good).
int remove_abandoned_lock(const char* path);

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

// Files of a run's own name, whose name holds its process id (incoming
// files, temporaries): the run holds a new one, open as handle, for as long
// as the handle is open. 0 or -1.
int hold_own_file(int handle);
// Holds a file this run has just made at path, open as handle: the handle,
// or -1 once the file is closed and removed, with dos_errno() saying why
// the hold failed (a close and a removal that work keep it), so that no
// file is left that a clean-up would take for a killed run's.
int hold_new_file(int handle, const char* path);
// Claims such a file of the run of process id owner, to remove it, when
// that run is gone: Claim::mine when no live run holds it (remove it, then
// release_lock), busy when one does.
Claim claim_abandoned(const char* path, long owner, HeldLock* lock);
