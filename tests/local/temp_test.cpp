// Temporaries of a run's own: new files under names no other run takes,
// held while their run lives, removed by a later run once it is gone;
// records rewritten through them whole or not at all.
#include "local/temp.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "local/lock.h"
#include "support/local_drive.h"

using harness::exists;
using harness::read_file;
using harness::write_file;

namespace {

class Temps : public DriveTest {
 protected:
  void TearDown() override {
    use_locks(LockKind::open_file);
    DriveTest::TearDown();
  }
};

TEST_F(Temps, EachIsANewFileOfTheRunsOwnName) {
  ASSERT_EQ(dos_mkdir("tmp"), 0);
  char own[16];
  std::snprintf(own, sizeof own, "M%07ld.T", static_cast<long>(::getpid()) % 10000000L);
  // A file of this run's next name, left by an earlier run of the same
  // process id, is neither written nor taken.
  std::set<std::string> names;
  TempFile first;
  ASSERT_EQ(create_temp(&first, "tmp", 'M', 0600, 'b'), 0);
  std::string next = std::string(first.path).substr(0, std::strlen(first.path) - 2);
  int n = std::atoi(first.path + std::strlen(first.path) - 2);
  char taken[32];
  std::snprintf(taken, sizeof taken, "%s%02d", next.c_str(), (n + 1) % 100);
  write_file(host("tmp/" + std::string(taken + 4)), "an earlier run's");
  names.insert(first.path);
  TempFile more[4];
  for (TempFile& t : more) {
    ASSERT_EQ(create_temp(&t, "tmp\\", 'M', 0600, 'b'), 0);
    EXPECT_EQ(std::strncmp(t.path, "tmp\\", 4), 0) << t.path;
    EXPECT_EQ(std::string(t.path).find(own), 4u) << t.path;
    EXPECT_TRUE(is_temp_name(t.path + 4)) << t.path;
    names.insert(t.path);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(names.count(taken), 0u);
  EXPECT_EQ(read_file(host("tmp/" + std::string(taken + 4))), "an earlier run's");
  remove_temp(&first);
  EXPECT_EQ(first.handle, -1);
  for (TempFile& t : more) remove_temp(&t);
  remove_temp(&first);                                     // twice is harmless
  EXPECT_EQ(harness::list_dir(drive / "tmp").size(), 1u);  // the earlier run's file alone

  for (const char* name : {"M0004711.T03", "k1234567.t99"}) EXPECT_TRUE(is_temp_name(name)) << name;
  for (const char* name : {"uumail.tmp", "00000012.Tmp", "M000471.T03", "M0004711.X03", "40000000.001"})
    EXPECT_FALSE(is_temp_name(name)) << name;

  TempFile none;
  EXPECT_EQ(create_temp(&none, "nodir", 'M', 0600, 'b'), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(none.handle, -1);
}

// A child makes a temporary and stays, or is killed: the start-up clean-up
// removes the killed one's alone, with every kind of lock.
TEST_F(Temps, AKilledRunsTemporaryIsRemovedALiveRunsStays) {
  for (LockKind kind : {LockKind::open_file, LockKind::whole_file, LockKind::pid_file}) {
    SCOPED_TRACE(lock_kind_name(kind));
    use_locks(kind);
    harness::make_dirs(drive / "tmp");
    write_file(host("tmp/notes.txt"), "the user's");
    pid_t children[2];
    for (pid_t& child : children) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      child = ::fork();
      if (child == 0) {
        TempFile t;
        char ok = create_temp(&t, "\\tmp", 'M', 0600, 'b') == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
      }
      char ok = 0;
      ASSERT_EQ(::read(ready[0], &ok, 1), 1);
      EXPECT_EQ(ok, 'y');
      ::close(ready[0]);
      ::close(ready[1]);
    }
    ::kill(children[0], SIGKILL);
    ::waitpid(children[0], nullptr, 0);
    EXPECT_EQ(harness::list_dir(drive / "tmp").size(), 3u);
    remove_abandoned_temps("\\tmp");
    std::vector<std::string> left = harness::list_dir(drive / "tmp");
    ASSERT_EQ(left.size(), 2u);
    char live[16];
    std::snprintf(live, sizeof live, "M%07ld", static_cast<long>(children[1]));
    EXPECT_TRUE(left[0].rfind(live, 0) == 0 || left[1].rfind(live, 0) == 0) << left[0] << " " << left[1];
    ::kill(children[1], SIGKILL);
    ::waitpid(children[1], nullptr, 0);
    remove_abandoned_temps("\\tmp");
    EXPECT_EQ(harness::list_dir(drive / "tmp"), (std::vector<std::string>{"notes.txt"}));
    std::filesystem::remove_all(drive / "tmp");
  }
}

TEST_F(Temps, ARewriteReplacesTheRecordWholeOrNotAtAll) {
  write_file(host("CALLSTAT"), "old\r\n");
  char temp[kTempPathSize];
  int h = create_temp_beside("CALLSTAT", 'C', 't', temp);
  ASSERT_GE(h, 0);
  dos_write(h, "new\n", 4);
  EXPECT_EQ(read_file(host("CALLSTAT")), "old\r\n");  // readers see the old one meanwhile
  EXPECT_EQ(replace_with_temp(h, temp, "CALLSTAT"), 0);
  EXPECT_EQ(read_file(host("CALLSTAT")), "new\r\n");
  EXPECT_EQ(harness::list_dir(drive.path()).size(), 1u);

  for (const char* call : {"fsync", "rename", "close"}) {
    SCOPED_TRACE(call);
    h = create_temp_beside("CALLSTAT", 'C', 't', temp);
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
