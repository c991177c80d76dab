// Reading the systems file line by line: the values taken over, the choice
// of whom to call for "all", "any" and a name, the lines passed over, and
// the trace with its send texts masked.
#include <gtest/gtest.h>

#include "connect_fixture.h"
#include "local/log.h"

namespace connect_test {
namespace {

class SystemsTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    session.debuglevel = 1;
  }
  void TearDown() override {
    if (session.systems_stream) dos_fclose(session.systems_stream);
    session.systems_stream = nullptr;
    ConnectTest::TearDown();
  }
  // The letters next_system gives for every line of the file, with the
  // remote_name of each line called.
  std::string walk(const std::string& file, const char* wanted) {
    write_systems(file);
    session.systems_stream = dos_fopen(systems_file_.c_str(), "r", 't');
    snprintf(session.wanted_system, sizeof session.wanted_system, "%s", wanted);
    std::string letters;
    for (char c; (c = next_system()) != 'A';) {
      letters += c;
      if (c == 'S') letters += std::string("(") + session.remote_name + ")";
    }
    dos_fclose(session.systems_stream);
    session.systems_stream = nullptr;
    return letters;
  }
};

const char* kThree =
    "alpha Any COM1 DIR 9600 g\n"
    "bravo Any COM2 HAYES T5551234 g ogin: uucp\n"
    "charlie Any COM1 DIR 2400 g\n";

TEST_F(SystemsTest, ChoosesByTheSelection) {
  EXPECT_EQ(walk(kThree, "all"), "S(alpha)S(bravo)S(charlie)");
  EXPECT_EQ(walk(kThree, "bravo"), "GS(bravo)G");
  EXPECT_EQ(walk(kThree, "Bravo"), "GGG");  // case matters
  EXPECT_EQ(walk("", "all"), "");
}

TEST_F(SystemsTest, AnyCallsOnlyNeighboursWithWork) {
  settings.spooldir = dir.path().c_str();
  ASSERT_EQ(dos_chdir(dir.path().c_str()), 0);
  harness::write_file(dir / "c_bravoa.001", "S a b uucp - a 0666\n");
  session.debuglevel = kLogStates + 1;  // the scans' traces
  EXPECT_EQ(walk(kThree, "any"), "GS(bravo)G");
  EXPECT_EQ(session.work_stream, nullptr);  // the work file found is closed again
  // The spool is listed for the whole walk, and scanned again only for
  // the neighbour that has work.
  std::string trace = log();
  size_t scans = 0;
  for (size_t at = trace.find("scandir: c_bravoa.001\n"); at != std::string::npos;
       at = trace.find("scandir: c_bravoa.001\n", at + 1))
    ++scans;
  EXPECT_EQ(scans, 1u) << trace;
}

// More neighbours with work than the walk's table holds: each line is then
// scanned for itself, with the same choice.
TEST_F(SystemsTest, AnyWithWorkForManyNeighbours) {
  settings.spooldir = dir.path().c_str();
  ASSERT_EQ(dos_chdir(dir.path().c_str()), 0);
  for (int i = 0; i < 1100; ++i) harness::write_file(dir / ("c_n" + std::to_string(10000 + i) + ".001"), "");
  harness::write_file(dir / "c_charli.001", "S a b uucp - a 0666\n");
  EXPECT_EQ(walk(kThree, "any"), "GGS(charlie)");
  EXPECT_EQ(walk(std::string(kThree) + "n10999 Any COM1 DIR 9600 g\n", "any"), "GGS(charlie)S(n10999)");
}

TEST_F(SystemsTest, TakesTheLineOverUntilTheNext) {
  write_systems(std::string(kThree) + "\n  \nshort line\n" +
                "a-name-far-longer-than-nineteen Any COM1 DIR 9600 gabcdefg\n");
  session.systems_stream = dos_fopen(systems_file_.c_str(), "r", 't');
  ASSERT_EQ(next_system(), 'S');
  ASSERT_EQ(next_system(), 'S');
  EXPECT_STREQ(session.remote_name, "bravo");
  EXPECT_STREQ(session.call.device, "COM2");
  EXPECT_STREQ(session.call.dial_string, "T5551234");  // a Hayes line
  EXPECT_STREQ(settings.device, "COM1");  // the settings stay as they were read
  EXPECT_STREQ(sysline.call_time, "Any");
  EXPECT_EQ(sysline.count, 8);
  ASSERT_EQ(next_system(), 'S');
  EXPECT_STREQ(session.call.speed, "2400");
  // An empty line, blanks, and too few fields: passed over, nothing changes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(next_system(), 'G');
  EXPECT_STREQ(session.remote_name, "charlie");
  EXPECT_STREQ(session.call.device, "COM1");
  EXPECT_STREQ(session.call.speed, "2400");
  ASSERT_EQ(next_system(), 'S');
  EXPECT_STREQ(session.remote_name, "a-name-far-longer-t");  // 19 characters
  EXPECT_STREQ(session.proto_field, "gabcd");
  EXPECT_EQ(next_system(), 'A');
}

TEST_F(SystemsTest, FieldCountLimitsAndOverlongLines) {
  std::string sixty = "abc Any COM1 DIR 9600 g";
  for (int i = 6; i < 60; ++i) sixty += " f";
  std::string long_line = "def Any COM1 DIR 9600 g " + std::string(600, 'x');
  EXPECT_EQ(walk(sixty + "\n" + sixty + " f\n", "all"), "S(abc)G");
  // 511 characters at a time: the rest is a line of its own, of one field.
  EXPECT_EQ(walk(long_line + "\n", "all"), "S(def)G");
}

TEST_F(SystemsTest, TraceAndExpectPairsMaskSendTexts) {
  session.debuglevel = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(walk("abc Any COM1 DIR 9600 g ogin:-alt0pw-ogin: s3cret word: t0psecret\n", "all"),
            "S(abc)");
  dos_fflush(dos_stderr());
  std::string err = testing::internal::GetCapturedStderr();
  std::string trace = log();
  for (const char* secret : {"s3cret", "alt0pw", "t0psecret"}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
  }
  EXPECT_NE(trace.find("abc Any COM1 DIR 9600 g ogin:-******-ogin: ****** word: *********"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("rmt= abc ctm= Any\ndev= COM1 \nspd= 9600 pro= g\n"), std::string::npos);
  EXPECT_EQ(err,
            "expect[06]:\togin:-******-ogin:\nsend  [07]:\t******\n"
            "expect[08]:\tword:\nsend  [09]:\t*********\n");
}

// The rest of a line over 511 characters is chat fields: never a
// neighbour of its own, and its send texts are not shown.
TEST_F(SystemsTest, RestOfAnOverlongLineIsMaskedAndPassedOver) {
  session.debuglevel = 99;
  std::string line = "abc Any COM1 DIR 9600 g";
  while (line.size() < 500) line += " ogin:-----ogin: uucpuucpuucp";
  line += " ogin: uucp ssword: t0psecret in: a b c d e";
  testing::internal::CaptureStderr();
  EXPECT_EQ(walk(line + "\nxyz Any COM1 DIR 9600 g\n", "all"), "S(abc)GS(xyz)");
  testing::internal::GetCapturedStderr();
  std::string trace = log();
  EXPECT_EQ(trace.find("t0psecret"), std::string::npos) << trace;
}

}  // namespace
}  // namespace connect_test
