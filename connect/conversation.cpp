// The neighbour locks: one conversation with a neighbour at a time.
#include "connect/conversation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"

namespace {

constexpr int kLockNameChars = 7;  // neighbours' names are told apart on 7

HeldLock held;
char held_name[kLockNameChars + 1] = "";
int left_busy = 0;

}  // namespace

int take_neighbour(const char* name) {
  char wanted[kLockNameChars + 1];
  snprintf(wanted, sizeof wanted, "%s", name);
  if (held.handle >= 0 && strcmp(held_name, wanted) == 0) return 0;
  release_neighbour();
  char lock_name[kDosNameSize];
  snprintf(lock_name, sizeof lock_name, "%s.LCK", wanted);
  char lock_file[kJoinedPathSize];
  join_path(lock_file, settings.spooldir, lock_name);
  if (take_lock(lock_file, DosLockWait::no, &held) == 0) {
    snprintf(held_name, sizeof held_name, "%s", wanted);
    return 0;
  }
  if (dos_errno() == EACCES) {
    logmsg(kLogCall, "%s: another run is talking to it", name);
    ++left_busy;
    return -1;
  }
  logmsg(kLogCall, "%s: no lock for the call (%s: %s); it goes on without one", name, lock_file,
         strerror(dos_errno()));
  return 0;
}

void release_neighbour() {
  release_lock(&held);
  held_name[0] = '\0';
}

int conversations_left_busy() { return left_busy; }

void note_refused_busy() { ++left_busy; }
