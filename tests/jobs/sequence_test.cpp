// The sequence number: taken from CONFDIR\SEQF and its safety copy, never
// going back and never handed out twice.
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/jobs_fixture.h"
#include "jobs/sequence.h"
#include "platform/fault.h"

namespace {

bool nothing_taken(int32_t) { return false; }
bool below_45_taken(int32_t n) { return n < 45; }

class SequenceTest : public JobsTest {
 protected:
  std::string seqf() const { return drive / "conf/SEQF"; }
  std::string safety() const { return drive / "conf/SEQF.NEW"; }
  void store(const std::string& path, const char* content) {
    if (content != nullptr) harness::write_file(path, content);
  }
};

TEST_F(SequenceTest, TakesTheLargerStoredNumberAndWritesItsSuccessor) {
  struct Case {
    const char* seqf;    // nullptr: no file
    const char* safety;
    int32_t taken;
    const char* message;
  } cases[] = {
      {nullptr, nullptr, 1, ""},  // a first run: nothing to tell at the default level
      {"41\n", nullptr, 41, ""},
      {"41\r\n", "44\r\n", 44, ""},  // killed after the safety copy was written
      {"", "44\n", 44, ""},          // killed while SEQF was written
      {"4", "44\n", 44, ""},
      {nullptr, "9\n", 9, ""},
      {"junk\n", nullptr, 1, "lettro: no number in \\conf\\SEQF file, starting at 1\n"},
      {"99\r\n", nullptr, 99, ""},      // written over in place, one digit longer
      {"00041\r\n", nullptr, 41, ""},   // a longer text than the next number's is replaced whole
      {"41\r\nand more\n", nullptr, 41, ""},
  };
  for (const auto& c : cases) {
    dos_unlink("\\conf\\SEQF");
    dos_unlink("\\conf\\SEQF.NEW");
    store(seqf(), c.seqf);
    store(safety(), c.safety);
    int32_t number = 0;
    Output o = capture([&] { number = take_sequence_number(nothing_taken); });
    EXPECT_EQ(number, c.taken) << (c.seqf ? c.seqf : "(none)");
    EXPECT_EQ(o.err, c.message);
    std::string next = std::to_string(c.taken + 1) + "\r\n";
    EXPECT_EQ(harness::read_file(seqf()), next);
    EXPECT_FALSE(harness::exists(safety()));  // only what the next run needs
  }
}

TEST_F(SequenceTest, NumbersInUseAreSkipped) {
  store(seqf(), "41\n");
  EXPECT_EQ(take_sequence_number(below_45_taken), 45);
  EXPECT_EQ(harness::read_file(seqf()), "46\r\n");
}

TEST_F(SequenceTest, NumbersGrowWithinARunWhenTheFileCannotBeWritten) {
  settings.confdir = "\\missing";
  capture([] {
    EXPECT_EQ(take_sequence_number(nothing_taken), 1);
    EXPECT_EQ(take_sequence_number(nothing_taken), 2);
  });
  settings.confdir = "\\conf";  // written again: the file's number counts from here on
  store(seqf(), "7\n");
  EXPECT_EQ(take_sequence_number(nothing_taken), 7);
}

// A run that ends at a failing host call, at each call in turn, while it
// takes a number (the state a kill there leaves: a file emptied and not
// written again, or a file that cannot be read): the next run never gets a
// number that was handed out before, nor a smaller one.
TEST_F(SequenceTest, ARunEndingAtAnyStepNeverMakesANumberBeUsedTwice) {
  for (long call = 1; call <= 40; ++call) {
    store(seqf(), "41\n");
    dos_unlink("\\conf\\SEQF.NEW");
    pid_t child = fork();
    if (child == 0) {
      host_fail_call(call);
      int32_t number = take_sequence_number(nothing_taken);
      _exit(number < 0 ? 255 : number - 40);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    int32_t first = WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status) + 40;
    int32_t second = take_sequence_number(nothing_taken);
    EXPECT_GE(second, 41) << "failing call " << call;
    EXPECT_GT(second, first) << "failing call " << call;
  }
}

}  // namespace
