// Locks of every kind a host may give: a lock held elsewhere is refused or
// waited for, a killed holder leaves nothing that holds the next run, a
// lock file that cannot be opened is an error and not a lock held; and the
// kind chosen is the best the file system takes.
#include "local/lock.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/local_drive.h"

using harness::exists;
using harness::write_file;

namespace {

class Locks : public DriveTest {
 protected:
  void TearDown() override {
    use_locks(LockKind::open_file);
    DriveTest::TearDown();
  }
};

constexpr LockKind kEveryKind[] = {LockKind::open_file, LockKind::whole_file, LockKind::pid_file};

// A child that takes the lock and waits to be killed; its process id.
pid_t holder_of(const char* path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    HeldLock mine;
    char ok = take_lock(path, DosLockWait::no, &mine) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  char ok = 0;
  bool taken = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
  ::close(ready[0]);
  ::close(ready[1]);
  return taken ? child : -1;
}

TEST_F(Locks, OneHolderAtATimeAndNothingLeftByAKill) {
  for (LockKind kind : kEveryKind) {
    SCOPED_TRACE(lock_kind_name(kind));
    use_locks(kind);
    HeldLock first, second;
    ASSERT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), 0);  // made when missing
    EXPECT_TRUE(exists(host("hub.LCK")));
    EXPECT_EQ(take_lock("HUB.LCK", DosLockWait::no, &second), -1);
    EXPECT_EQ(dos_errno(), kLockHeld);
    EXPECT_EQ(second.handle, -1);
    release_lock(&first);
    release_lock(&first);  // twice is harmless
    ASSERT_EQ(take_lock("hub.LCK", DosLockWait::yes, &second), 0);
    release_lock(&second);

    pid_t holder = holder_of("hub.LCK");
    ASSERT_GT(holder, 0);
    EXPECT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), -1);
    EXPECT_EQ(dos_errno(), kLockHeld);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(take_lock("hub.LCK", DosLockWait::no, &first), 0);  // a lock file left is taken over
    release_lock(&first);

    EXPECT_EQ(take_lock("nodir\\x.LCK", DosLockWait::no, &first), -1);
    EXPECT_EQ(dos_errno(), ENOENT);
    // A directory where the lock file should be: an error, not a holder.
    harness::make_dirs(drive / "dir.LCK/x");
    EXPECT_EQ(take_lock("dir.LCK", DosLockWait::no, &first), -1);
    EXPECT_NE(dos_errno(), kLockHeld);
    // A lock file stays, but for a process id's, which goes with its lock.
    std::vector<std::string> left{"dir.LCK", "hub.LCK"};
    if (kind == LockKind::pid_file) left.pop_back();
    EXPECT_EQ(harness::list_dir(drive.path()), left);
    dos_unlink("hub.LCK");
  }
}

// A lock file of an earlier kind (empty), or of a run whose process is gone,
// is taken over; one of a live process is not.
TEST_F(Locks, ProcessIdLockFilesOfLiveRunsHoldOthersAreTakenOver) {
  use_locks(LockKind::pid_file);
  HeldLock lock;
  for (const char* left : {"", "999999999\n", "garbage"}) {
    write_file(host("SEQF.LCK"), left);
    EXPECT_EQ(take_lock("SEQF.LCK", DosLockWait::no, &lock), 0) << "[" << left << "]";
    EXPECT_EQ(harness::read_file(host("SEQF.LCK")), std::to_string(::getpid()) + "\n");
    release_lock(&lock);
    EXPECT_FALSE(exists(host("SEQF.LCK")));
  }
  write_file(host("SEQF.LCK"), std::to_string(::getppid()) + "\n");
  EXPECT_EQ(take_lock("SEQF.LCK", DosLockWait::no, &lock), -1);
  EXPECT_EQ(dos_errno(), kLockHeld);
  EXPECT_EQ(harness::list_dir(drive.path()), (std::vector<std::string>{"SEQF.LCK"}));
}

// Where the locks are lock files, a job's claim is a file DOS lists
// ("l_hub000.001" beside "x_hub000.001"), so that a start-up can find one a
// killed run left once the job was gone; the lock files of a run that is
// gone are removed, a live run's stay, and with the other kinds no lock
// file is ever removed (they stay for good).
TEST_F(Locks, AKilledRunsLockFilesGoTheLiveOnesStay) {
  use_locks(LockKind::pid_file);
  write_file(host("x_hub000.001"), "C rmail joe\n");
  HeldLock claim;
  ASSERT_EQ(claim_file("x_hub000.001", &claim), Claim::mine);
  EXPECT_EQ(harness::read_file(host("l_hub000.001")), std::to_string(::getpid()) + "\n");
  dos_unlink("x_hub000.001");
  release_lock(&claim);
  EXPECT_EQ(harness::list_dir(drive.path()), (std::vector<std::string>{}));

  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  write_file(host("l_hub000.002"), std::to_string(gone) + "\n");
  write_file(host("SEQF.LCK"), std::to_string(::getppid()) + "\n");
  EXPECT_EQ(remove_abandoned_lock("l_hub000.002"), 0);
  EXPECT_EQ(remove_abandoned_lock("SEQF.LCK"), -1);
  EXPECT_EQ(harness::list_dir(drive.path()), (std::vector<std::string>{"SEQF.LCK"}));
  use_locks(LockKind::open_file);
  EXPECT_EQ(remove_abandoned_lock("SEQF.LCK"), -1);
  EXPECT_TRUE(exists(host("SEQF.LCK")));
}

// Slots of one file are locks of their own with record locks; with the
// other kinds a slot's lock holds the whole file.
TEST_F(Locks, SlotsAndClaims) {
  for (LockKind kind : kEveryKind) {
    SCOPED_TRACE(lock_kind_name(kind));
    use_locks(kind);
    write_file(host("mailbox"), "mail\n");
    HeldLock a, b;
    ASSERT_EQ(take_lock_slot("mailbox", 1, DosLockWait::no, &a), 0);
    EXPECT_EQ(take_lock_slot("mailbox", 2, DosLockWait::no, &b), kind == LockKind::open_file ? 0 : -1);
    release_lock(&b);
    EXPECT_EQ(take_lock_slot("mailbox", 1, DosLockWait::no, &b), -1);
    EXPECT_EQ(dos_errno(), kLockHeld);
    release_lock(&a);
    EXPECT_EQ(harness::read_file(host("mailbox")), "mail\n");

    write_file(host("x_job"), "C rmail joe\n");
    HeldLock claim, other;
    EXPECT_EQ(claim_file("x_job", &claim), Claim::mine);
    EXPECT_EQ(claim_file("x_job", &other), Claim::busy);
    dos_unlink("x_job");  // the holder removes its job before it lets go
    release_lock(&claim);
    EXPECT_EQ(claim_file("x_job", &other), Claim::gone);
    EXPECT_EQ(harness::list_dir(drive.path()), (std::vector<std::string>{"mailbox"}));
    dos_unlink("mailbox");
  }
}

// The kind chosen is the first the file system takes: open-file locks;
// BSD locks where record locks fail; none where nothing can be made, each
// kind's cause named.
TEST_F(Locks, TheBestKindTheFileSystemTakesIsChosen) {
  char why[512];
  ASSERT_EQ(choose_locks("", why, sizeof why), 0);
  EXPECT_EQ(lock_kind(), LockKind::open_file);
  host_fail("lock", 1, FaultMode::keep_failing, EINVAL);
  ASSERT_EQ(choose_locks("", why, sizeof why), 0);
  EXPECT_EQ(lock_kind(), LockKind::whole_file);
  host_fail("flock", 1, FaultMode::keep_failing, ENOLCK);
  ASSERT_EQ(choose_locks("", why, sizeof why), 0);
  EXPECT_EQ(lock_kind(), LockKind::open_file);
  host_fail("open", 1, FaultMode::keep_failing, EROFS);
  EXPECT_EQ(choose_locks("", why, sizeof why), -1);
  host_fail_call(0);
  EXPECT_STREQ(why,
               "open-file locks: Read-only file system; BSD locks: Read-only file system; "
               "lock files holding a process id: Read-only file system");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());  // no probe left
}

}  // namespace
