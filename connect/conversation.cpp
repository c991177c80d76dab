// The neighbour locks: one conversation with a neighbour at a time.
#include "connect/conversation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "line/line.h"
#include "platform/clock.h"
#include "transfer/own_names.h"

namespace {

constexpr int kLockNameChars = 7;  // neighbours' names are told apart on 7

HeldLock held;
char held_name[kLockNameChars + 1] = "";
int left_busy = 0;

}  // namespace

int neighbour_lock_path(char* path, const char* name) {
  char lock_name[kDosNameSize + sizeof kNeighbourLockDir];
  snprintf(lock_name, sizeof lock_name, "%s\\%.*s.LCK", kNeighbourLockDir, kLockNameChars, name);
  return join_path(path, settings.spooldir, lock_name);
}

namespace {

// 0: the lock is this run's; -1 with dos_errno() saying why not
// (kLockHeld: another run holds it), the lock file's path in lock_file.
int try_neighbour(const char* name, char* lock_file) {
  char wanted[kLockNameChars + 1];
  snprintf(wanted, sizeof wanted, "%s", name);
  if (held.handle >= 0 && strcmp(held_name, wanted) == 0) return 0;
  release_neighbour();
  lock_file[0] = '\0';
  int taken = neighbour_lock_path(lock_file, wanted) == 0 ? take_lock(lock_file, DosLockWait::no, &held)
                                                          : dos_failure(ENAMETOOLONG);
  if (taken != 0 && dos_errno() == ENOENT) {
    // The first conversation makes the directory; another run may make it
    // at the same moment.
    char dir[kJoinedPathSize];
    if (join_path(dir, settings.spooldir, kNeighbourLockDir) == 0 && (dos_mkdir(dir) == 0 || dos_errno() == EEXIST))
      taken = take_lock(lock_file, DosLockWait::no, &held);
  }
  if (taken == 0) snprintf(held_name, sizeof held_name, "%s", wanted);
  return taken == 0 ? 0 : -1;
}

}  // namespace

int take_neighbour(const char* name) {
  char lock_file[kJoinedPathSize];
  if (try_neighbour(name, lock_file) == 0) return 0;
  int error = dos_errno();
  if (error == kLockHeld) {
    logmsg(kLogCall, "%s: another run is talking to it", name);
    ++left_busy;
  } else {
    logmsg(kLogCall, "%s: no conversation lock (%s: %s); no call with it until that is mended", name,
           lock_file[0] != '\0' ? lock_file : settings.spooldir, strerror(error));
  }
  dos_failure(error);
  return -1;
}

int await_neighbour(const char* name, int16_t seconds) {
  char lock_file[kJoinedPathSize];
  for (int32_t end = clock_seconds() + seconds; clock_seconds() < end && !line_hung_up(); line_delay(1)) {
    if (try_neighbour(name, lock_file) == 0) return 0;
    if (dos_errno() != kLockHeld) break;
  }
  return take_neighbour(name);
}

void release_neighbour() {
  release_lock(&held);
  held_name[0] = '\0';
}

int conversations_left_busy() { return left_busy; }

void note_refused_busy() { ++left_busy; }
