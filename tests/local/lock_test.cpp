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

TEST_F(Locks, TemporariesAreNewFilesBesideTheRecord) {
  ASSERT_EQ(dos_mkdir("spool"), 0);
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    char temp[kTempPathSize];
    int h = create_temp_beside("spool\\CALLSTAT", "CST", 't', temp);
    ASSERT_GE(h, 0);
    EXPECT_EQ(std::strncmp(temp, "spool\\CST", 9), 0) << temp;
    EXPECT_EQ(std::strlen(temp), std::strlen("spool\\CST12345.TMP")) << temp;
    names.insert(temp);
    dos_close(h);
  }
  EXPECT_EQ(names.size(), 5u);  // each a name of its own
}

TEST_F(Locks, ARewriteReplacesTheRecordWholeOrNotAtAll) {
  write_file(host("CALLSTAT"), "old\r\n");
  char temp[kTempPathSize];
  int h = create_temp_beside("CALLSTAT", "CST", 't', temp);
  ASSERT_GE(h, 0);
  dos_write(h, "new\n", 4);
  EXPECT_EQ(read_file(host("CALLSTAT")), "old\r\n");  // readers see the old one meanwhile
  EXPECT_EQ(replace_with_temp(h, temp, "CALLSTAT"), 0);
  EXPECT_EQ(read_file(host("CALLSTAT")), "new\r\n");
  EXPECT_EQ(harness::list_dir(drive.path()).size(), 1u);

  for (const char* call : {"fsync", "rename", "close"}) {
    SCOPED_TRACE(call);
    h = create_temp_beside("CALLSTAT", "CST", 't', temp);
    ASSERT_GE(h, 0);
    dos_write(h, "lost\n", 5);
    host_fail(call, 1);
    EXPECT_EQ(replace_with_temp(h, temp, "CALLSTAT"), -1);
    EXPECT_EQ(dos_errno(), host_call_error(host_call_named(call)));  // the call's own
    host_fail_call(0);
    EXPECT_EQ(read_file(host("CALLSTAT")), "new\r\n");
    EXPECT_EQ(harness::list_dir(drive.path()).size(), 1u);  // no temporary left
  }
}

}  // namespace
