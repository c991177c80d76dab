// The sequence number: taken from CONFDIR\SEQF and its safety copy, never
// going back and never handed out twice.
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
      {nullptr, nullptr, 1, "lettro: can't find \\conf\\SEQF file, creating\n"},
      {"41\n", nullptr, 41, ""},
      {"41\r\n", "44\r\n", 44, ""},  // killed after the safety copy was written
      {"", "44\n", 44, ""},          // killed while SEQF was written
      {"4", "44\n", 44, ""},
      {nullptr, "9\n", 9, ""},
      {"junk\n", nullptr, 1, "lettro: no number in \\conf\\SEQF file, starting at 1\n"},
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
    EXPECT_EQ(harness::read_file(safety()), next);
  }
}

TEST_F(SequenceTest, NumbersInUseAreSkipped) {
  store(seqf(), "41\n");
  EXPECT_EQ(take_sequence_number(below_45_taken), 45);
  EXPECT_EQ(harness::read_file(seqf()), "46\r\n");
}

// A failure at any one host call while the number is taken (the state a kill
// at that point leaves: a file emptied and not written again, or a file
// that cannot be read) never makes a number be used twice or go back.
TEST_F(SequenceTest, AFailureAtAnyStepNeverReusesANumber) {
  for (long call = 1; call <= 40; ++call) {
    store(seqf(), "41\n");
    dos_unlink("\\conf\\SEQF.NEW");
    int32_t first = 0;
    capture([&] {
      host_fail_call(call);
      first = take_sequence_number(nothing_taken);
      host_fail_call(0);
    });
    int32_t second = take_sequence_number(nothing_taken);
    int32_t third = take_sequence_number(nothing_taken);
    if (first >= 0) {
      EXPECT_GE(first, 41) << "failing call " << call;
      EXPECT_GT(second, first) << "failing call " << call;
    }
    EXPECT_GE(second, 41) << "failing call " << call;
    EXPECT_GT(third, second) << "failing call " << call;
  }
}

}  // namespace
