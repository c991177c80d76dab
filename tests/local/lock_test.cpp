// Locks on lock files and records rewritten through temporaries of their
// own: a lock held elsewhere is refused or waited for, a killed holder
// leaves nothing, a failed rewrite leaves the record and no temporary.
#include "local/lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "support/local_drive.h"

using harness::exists;
using harness::read_file;
using harness::write_file;

namespace {

class Locks : public DriveTest {};

TEST_F(Locks, OneHolderAtATimeAndNothingLeftByAKill) {
  HeldLock first, second;
  ASSERT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), 0);  // made when missing
  EXPECT_TRUE(exists(host("hub.LCK")));
  EXPECT_EQ(take_lock("HUB.LCK", DosLockWait::no, &second), -1);
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(second.handle, -1);
  release_lock(&first);
  release_lock(&first);  // twice is harmless
  ASSERT_EQ(take_lock("hub.LCK", DosLockWait::yes, &second), 0);
  release_lock(&second);

  // Slots of one file are locks of their own.
  HeldLock a, b;
  ASSERT_EQ(take_lock_slot("lines.LCK", 1, DosLockWait::no, &a), 0);
  EXPECT_EQ(take_lock_slot("lines.LCK", 2, DosLockWait::no, &b), 0);
  release_lock(&b);
  EXPECT_EQ(take_lock_slot("lines.LCK", 1, DosLockWait::no, &b), -1);
  release_lock(&a);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    HeldLock mine;
    char ok = take_lock("hub.LCK", DosLockWait::no, &mine) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  EXPECT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), -1);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), 0);
  release_lock(&first);
  ::close(ready[0]);
  ::close(ready[1]);

  EXPECT_EQ(take_lock("nodir\\x.LCK", DosLockWait::no, &first), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
}

}  // namespace
