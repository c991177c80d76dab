// The sequence number: taken from CONFDIR\SEQF under its lock, never going
// back and never handed out twice, also to runs at once.
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "jobs/jobs_fixture.h"
#include "jobs/sequence.h"
#include "platform/fault.h"

namespace {

bool nothing_taken(int32_t) { return false; }
bool below_45_taken(int32_t n) { return n < 45; }

class SequenceTest : public JobsTest {
 protected:
  std::string seqf() const { return drive / "conf/SEQF"; }
  void store(const std::string& path, const char* content) {
    if (content != nullptr) harness::write_file(path, content);
  }
  // What conf holds besides SEQF and its lock file: nothing, after a take.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> left;
    for (const auto& name : harness::list_dir(drive / "conf"))
      if (name != "SEQF" && name != "SEQF.LCK" && name != "systems") left.push_back(name);
    return left;
  }
};

TEST_F(SequenceTest, TakesTheStoredNumberAndWritesItsSuccessor) {
  struct Case {
    const char* seqf;  // nullptr: no file
    int32_t taken;
    const char* message;
  } cases[] = {
      {nullptr, 1, ""},  // a first run: nothing to tell at the default level
      {"41\n", 41, ""},
      {"41\r\n", 41, ""},
      {"", 1, "lettro: no number in \\conf\\SEQF file, starting at 1\n"},
      {"junk\n", 1, "lettro: no number in \\conf\\SEQF file, starting at 1\n"},
      {"99\r\n", 99, ""},
      {"00041\r\n", 41, ""},
      {"41\r\nand more\n", 41, ""},
  };
  for (const auto& c : cases) {
    dos_unlink("\\conf\\SEQF");
    store(seqf(), c.seqf);
    int32_t number = 0;
    Output o = capture([&] { number = take_sequence_number(nothing_taken); });
    EXPECT_EQ(number, c.taken) << (c.seqf ? c.seqf : "(none)");
    EXPECT_EQ(o.err, c.message);
    std::string next = std::to_string(c.taken + 1) + "\r\n";
    EXPECT_EQ(harness::read_file(seqf()), next);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});  // no temporary left
  }
}

// A claim makes the number's first file while the number is taken; a name
// found taken by then skips the number, another failure ends the take.
TEST_F(SequenceTest, AClaimThatFindsItsNameTakenSkipsTheNumber) {
  store(seqf(), "41\n");
  harness::write_file(drive / "spool/n42", "");
  auto claim = [](int32_t number) {
    std::string name = "\\spool\\n" + std::to_string(number);
    int handle = dos_creatnew(name.c_str(), 0666, 'b');
    return handle < 0 ? -1 : dos_close(handle);
  };
  dos_unlink("\\spool\\n41");
  EXPECT_EQ(take_sequence_number(nothing_taken, claim), 41);
  EXPECT_EQ(take_sequence_number(nothing_taken, claim), 43);  // 42's name was there
  EXPECT_TRUE(harness::exists(drive / "spool/n43"));
  EXPECT_EQ(harness::read_file(seqf()), "44\r\n");
  auto refused = [](int32_t) {
    dos_open("\\nodir\\x", DOS_RDONLY, 'b');  // ENOENT
    return -1;
  };
  EXPECT_EQ(take_sequence_number(nothing_taken, refused), -1);
  EXPECT_EQ(harness::read_file(seqf()), "44\r\n");  // nothing handed out
}

// Many processes taking numbers at once: every number handed out once.
TEST_F(SequenceTest, RunsAtOnceNeverShareANumber) {
  constexpr int kRuns = 12, kEach = 15;
  store(seqf(), "1\n");
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> runs;
  for (int r = 0; r < kRuns; ++r) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        int32_t number = take_sequence_number(nothing_taken);
        (void)!write(results[1], &number, sizeof number);
      }
      _exit(0);
    }
    runs.push_back(pid);
  }
  close(results[1]);
  for (pid_t pid : runs) waitpid(pid, nullptr, 0);
  std::set<int32_t> seen;
  int32_t number;
  while (read(results[0], &number, sizeof number) == sizeof number) {
    EXPECT_TRUE(seen.insert(number).second) << number << " twice";
  }
  close(results[0]);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kRuns * kEach));
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kRuns * kEach);
  EXPECT_EQ(harness::read_file(seqf()), std::to_string(kRuns * kEach + 1) + "\r\n");
}

TEST_F(SequenceTest, NumbersInUseAreSkipped) {
  store(seqf(), "41\n");
  EXPECT_EQ(take_sequence_number(below_45_taken), 45);
  EXPECT_EQ(harness::read_file(seqf()), "46\r\n");
}

TEST_F(SequenceTest, NumbersGrowWithinARunWhenTheFileCannotBeWritten) {
  host_fail("rename", 1, FaultMode::keep_failing);  // no rewrite takes SEQF's place
  capture([] {
    EXPECT_EQ(take_sequence_number(nothing_taken), 1);
    EXPECT_EQ(take_sequence_number(nothing_taken), 2);
  });
  host_fail_call(0);  // written again: the file's number counts from here on
  store(seqf(), "7\n");
  EXPECT_EQ(take_sequence_number(nothing_taken), 7);
}

// Without the lock no number is handed out: two runs could take the same.
TEST_F(SequenceTest, NoNumberWithoutTheLock) {
  settings.confdir = "\\missing";
  Output o = capture([] { EXPECT_EQ(take_sequence_number(nothing_taken), -1); });
  EXPECT_EQ(o.err, "lettro: no lock on \\missing\\SEQF.LCK: No such file or directory\n");
  settings.confdir = "\\conf";
  EXPECT_EQ(take_sequence_number(nothing_taken), 1);
}

// A run that ends at a failing host call, at each call in turn, while it
// takes a number and claims its file (the state a kill there leaves, or a
// file that cannot be read or written): the next run never gets a number
// that was handed out before, nor a smaller one. Where SEQF could not be
// written, the claimed file keeps the number from being taken again.
bool file_taken(int32_t number) { return dos_open(("\\spool\\n" + std::to_string(number)).c_str(), DOS_RDONLY, 'b') >= 0; }
int file_claim(int32_t number) {
  int handle = dos_creatnew(("\\spool\\n" + std::to_string(number)).c_str(), 0666, 'b');
  return handle < 0 ? -1 : dos_close(handle);
}

TEST_F(SequenceTest, ARunEndingAtAnyStepNeverMakesANumberBeUsedTwice) {
  for (long call = 1; call <= 40; ++call) {
    store(seqf(), "41\n");
    for (const auto& name : harness::list_dir(drive / "spool")) dos_unlink(("\\spool\\" + name).c_str());
    pid_t child = fork();
    if (child == 0) {
      host_fail_call(call);
      int32_t number = take_sequence_number(file_taken, file_claim);
      _exit(number < 0 ? 255 : number - 40);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    int32_t first = WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status) + 40;
    int32_t second = take_sequence_number(file_taken, file_claim);
    EXPECT_GE(second, 41) << "failing call " << call;
    EXPECT_GT(second, first) << "failing call " << call;
  }
}

}  // namespace
