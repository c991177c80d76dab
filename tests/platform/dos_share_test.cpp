// Sharing files with other programs: create-new, region locks held by an
// open handle (and dropped with it, or with a killed program), the rename
// that never replaces and the one that does, commits, and the fault seam.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/local_drive.h"

using harness::read_file;
using harness::write_file;

namespace {

class DosShare : public DriveTest {};

// A child process that opens path, locks one byte at offset and then tells
// the parent through a pipe; it holds the lock until it is killed.
class Holder {
 public:
  Holder(const char* path, long offset) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      int h = dos_open(path, DOS_RDWR, 'b');
      char ok = h >= 0 && dos_lock(h, offset, 1, DosLockWait::no) == 0 ? 'y' : 'n';
      (void)!::write(fds[1], &ok, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char ok = 0;
    EXPECT_EQ(::read(fds[0], &ok, 1), 1);
    ::close(fds[0]);
    locked_ = ok == 'y';
  }
  ~Holder() { kill(); }
  bool locked() const { return locked_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(DosShare, CreateNewTakesOnlyAFreeName) {
  int h = dos_creatnew("new.tmp", 0666, 't');
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "a\n", 2), 2);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(host("new.tmp")), "a\r\n");

  // Taken, in any case of its name: the file stays as it was.
  for (const char* name : {"new.tmp", "NEW.TMP"}) {
    EXPECT_EQ(dos_creatnew(name, 0666, 'b'), -1) << name;
    EXPECT_EQ(dos_errno(), EEXIST);
  }
  EXPECT_EQ(read_file(host("new.tmp")), "a\r\n");
  EXPECT_EQ(dos_creatnew("nodir\\x.tmp", 0666, 'b'), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
}

// Runs attempt(i) in n child processes at once; how many of them succeeded.
int race(int n, const std::function<bool(int)>& attempt) {
  std::vector<pid_t> racers;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(attempt(i) ? 0 : 1);
    racers.push_back(pid);
  }
  int winners = 0;
  for (pid_t pid : racers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    winners += WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return winners;
}

// Many programs creating one name at the same moment: exactly one gets it.
TEST_F(DosShare, CreateNewRaceHasOneWinner) {
  constexpr int kRacers = 16;
  for (int round = 0; round < 5; ++round) {
    std::string name = "race" + std::to_string(round) + ".tmp";
    int winners = race(kRacers, [&](int) { return dos_creatnew(name.c_str(), 0666, 'b') >= 0; });
    EXPECT_EQ(winners, 1) << name;
  }
}

TEST_F(DosShare, LockBelongsToTheHandle) {
  write_file(host("LCK"), "");
  int a = dos_open("LCK", DOS_RDWR, 'b');
  int b = dos_open("lck", DOS_RDWR, 'b');
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(dos_lock(a, 0, 1, DosLockWait::no), 0);
  // Another open of the file, even in this program, meets the lock; other
  // bytes are free. The region may lie beyond the end of the file.
  EXPECT_EQ(dos_lock(b, 0, 1, DosLockWait::no), -1);
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(dos_lock(b, 7, 1, DosLockWait::no), 0);
  EXPECT_EQ(dos_lock(a, 7, 1, DosLockWait::no), -1);

  EXPECT_EQ(dos_unlock(a, 0, 1), 0);
  EXPECT_EQ(dos_lock(b, 0, 1, DosLockWait::yes), 0);
  EXPECT_EQ(dos_close(b), 0);  // closing lets go of everything it held
  EXPECT_EQ(dos_lock(a, 0, 1, DosLockWait::no), 0);
  EXPECT_EQ(dos_lock(a, 7, 1, DosLockWait::no), 0);
  EXPECT_EQ(dos_close(a), 0);

  struct Bad {
    long offset, length;
  } bad[] = {{-1, 1}, {0, 0}, {0, -5}};
  a = dos_open("LCK", DOS_RDWR, 'b');
  for (const auto& c : bad) {
    EXPECT_EQ(dos_lock(a, c.offset, c.length, DosLockWait::no), -1);
    EXPECT_EQ(dos_errno(), EINVAL);
  }
  dos_close(a);
  EXPECT_EQ(dos_lock(a, 0, 1, DosLockWait::no), -1);  // a closed handle
  int nul = dos_open("NUL", DOS_RDWR, 'b');
  EXPECT_EQ(dos_lock(nul, 0, 1, DosLockWait::no), -1);  // a device has no regions
  dos_close(nul);
}

// A lock held by a program that is killed is gone with it: nothing stale.
TEST_F(DosShare, LockOfAKilledProgramIsFree) {
  write_file(host("LCK"), "");
  Holder holder("LCK", 3);
  ASSERT_TRUE(holder.locked());
  int h = dos_open("LCK", DOS_RDWR, 'b');
  EXPECT_EQ(dos_lock(h, 3, 1, DosLockWait::no), -1);
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(dos_lock(h, 4, 1, DosLockWait::no), 0);
  holder.kill();
  EXPECT_EQ(dos_lock(h, 3, 1, DosLockWait::no), 0);
  dos_close(h);
}

// Waiting for a lock ends when its holder lets go.
// A run that holds a lock file by its process id holds it while it runs;
// once it has ended it holds nothing, also while its parent has not yet
// taken its status (a killed command a script or harness waits for later):
// a run that waited for such a zombie would wait for good.
TEST_F(DosShare, AProcessThatEndedRunsNoMoreBeforeItsParentWaits) {
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::pause();
    ::_exit(0);
  }
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  EXPECT_TRUE(dos_process_runs(sleeper));
  ::kill(sleeper, SIGKILL);
  for (int tries = 0; tries < 500 && dos_process_runs(ended); ++tries) ::usleep(2000);
  EXPECT_FALSE(dos_process_runs(ended));  // a zombie: not yet waited for
  for (int tries = 0; tries < 500 && dos_process_runs(sleeper); ++tries) ::usleep(2000);
  EXPECT_FALSE(dos_process_runs(sleeper));
  ::waitpid(ended, nullptr, 0);
  ::waitpid(sleeper, nullptr, 0);
  EXPECT_FALSE(dos_process_runs(ended));
  EXPECT_FALSE(dos_process_runs(-1));
}

TEST_F(DosShare, WaitingForALockEndsWithItsHolder) {
  write_file(host("LCK"), "");
  int h = dos_open("LCK", DOS_RDWR, 'b');
  ASSERT_EQ(dos_lock(h, 0, 1, DosLockWait::no), 0);
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  pid_t waiter = ::fork();
  if (waiter == 0) {
    // The handle came with the fork and shares the open file, so its lock
    // stays as long as any copy is open: the child lets go of its copy.
    dos_close(h);
    int mine = dos_open("LCK", DOS_RDWR, 'b');
    bool busy = dos_lock(mine, 0, 1, DosLockWait::no) != 0 && dos_errno() == EACCES;
    (void)!::write(told[1], "w", 1);
    ::_exit(busy && dos_lock(mine, 0, 1, DosLockWait::yes) == 0 ? 0 : 1);
  }
  char c;
  ASSERT_EQ(::read(told[0], &c, 1), 1);  // the waiter found the lock held
  ::close(told[0]);
  ::close(told[1]);
  EXPECT_EQ(dos_close(h), 0);
  int status = 0;
  ::waitpid(waiter, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DosShare, RenameNeverReplacesAndReplaceDoes) {
  write_file(host("a"), "A");
  write_file(host("b"), "B");
  EXPECT_EQ(dos_rename("a", "B"), -1);
  EXPECT_EQ(dos_errno(), EEXIST);
  EXPECT_EQ(read_file(host("b")), "B");
  EXPECT_TRUE(harness::exists(host("a")));

  EXPECT_EQ(dos_replace("a", "b"), 0);
  EXPECT_EQ(read_file(host("b")), "A");
  EXPECT_FALSE(harness::exists(host("a")));
  EXPECT_EQ(dos_replace("a", "b"), -1);
  EXPECT_EQ(dos_errno(), ENOENT);

  ASSERT_EQ(dos_mkdir("d"), 0);
  EXPECT_EQ(dos_replace("b", "d"), -1);  // a directory is not a file to replace
  EXPECT_EQ(dos_errno(), EACCES);
  EXPECT_EQ(dos_rename("b", "c"), 0);
  EXPECT_EQ(read_file(host("c")), "A");
}

// Many programs renaming their own file onto one name: one gets it, every
// other file is still there under its old name.
TEST_F(DosShare, RenameRaceHasOneWinner) {
  constexpr int kRacers = 12;
  for (int i = 0; i < kRacers; ++i) write_file(host("t" + std::to_string(i)), std::to_string(i));
  int winners = race(kRacers, [](int i) { return dos_rename(("t" + std::to_string(i)).c_str(), "final") == 0; });
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(harness::list_dir(drive.path()).size(), static_cast<size_t>(kRacers));
}

TEST_F(DosShare, CommitWritesFilesAndNames) {
  DosFile* f = dos_fopen("s.txt", "w", 't');
  ASSERT_NE(f, nullptr);
  dos_fputs("line\n", f);
  EXPECT_EQ(dos_fcommit(f), 0);
  EXPECT_EQ(read_file(host("s.txt")), "line\r\n");  // the buffer went out
  dos_fclose(f);
  int h = dos_creatnew("h.bin", 0666, 'b');
  dos_write(h, "x", 1);
  EXPECT_EQ(dos_commit(h), 0);
  dos_close(h);
  EXPECT_EQ(dos_commit_name("h.bin"), 0);
  EXPECT_EQ(dos_commit_name("nodir\\h.bin"), -1);
  int nul = dos_open("NUL", DOS_WRONLY, 'b');
  EXPECT_EQ(dos_commit(nul), 0);  // nothing to write to a disk
  dos_close(nul);
}

// Each service fails as the host call under it does.
TEST_F(DosShare, HostFailuresReachTheCaller) {
  write_file(host("LCK"), "");
  write_file(host("a"), "A");
  int h = dos_open("LCK", DOS_RDWR, 'b');
  ASSERT_GE(h, 0);
  struct Case {
    const char* call;
    int (*service)(int handle);
  } cases[] = {
      {"open", [](int) { return dos_creatnew("n.tmp", 0666, 'b'); }},
      {"lock", [](int handle) { return dos_lock(handle, 0, 1, DosLockWait::yes); }},
      {"lock", [](int handle) { return dos_unlock(handle, 0, 1); }},
      {"fsync", [](int handle) { return dos_commit(handle); }},
      {"fsync", [](int) { return dos_commit_name("LCK"); }},
      {"rename", [](int) { return dos_rename("a", "b"); }},
      {"rename", [](int) { return dos_replace("a", "b"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    host_fail(c.call, 1);
    EXPECT_EQ(c.service(h), -1);
    EXPECT_EQ(dos_errno(), host_call_error(host_call_named(c.call)));  // the call's own
  }
  host_fail_call(0);
  EXPECT_FALSE(harness::exists(host("n.tmp")));
  EXPECT_FALSE(harness::exists(host("b")));
  dos_close(h);
}

}  // namespace
