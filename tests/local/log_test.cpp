// The levelled log: level filter, console copy in the master role only,
// long lines cut without overrun.
#include "local/log.h"

#include <algorithm>
#include <string>

#include "local/entry.h"
#include "support/local_drive.h"

using harness::read_file;

namespace {

class Log : public DriveTest {
 protected:
  // What the log file and the console got from the calls.
  void run(int16_t debuglevel, int16_t role, void (*calls)()) {
    session.debuglevel = debuglevel;
    session.role = role;
    session.log_stream = dos_fopen("LOGFILE", "a", 't');
    ASSERT_NE(session.log_stream, nullptr);
    ::testing::internal::CaptureStdout();
    calls();
    console = ::testing::internal::GetCapturedStdout();
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
    logfile = harness::read_log(host("LOGFILE"));
  }
  std::string logfile, console;
};

void levels_0_to_3() {
  for (int16_t level = 0; level < 4; ++level) logmsg(level, "level %d", level);
}

TEST_F(Log, ALineIsWrittenWhenItsLevelIsBelowTheDebugLevel) {
  struct Case {
    int16_t debuglevel;
    const char* lines;
  } cases[] = {
      {1, "level 0\r\n"},
      {3, "level 0\r\nlevel 1\r\nlevel 2\r\n"},
      {0, ""},
      {-5, ""},
  };
  for (const auto& c : cases) {
    // Emptied for each case, since run appends and would otherwise keep the previous case's lines.
    harness::write_file(host("LOGFILE"), "");
    run(c.debuglevel, 1, levels_0_to_3);
    EXPECT_EQ(logfile, c.lines) << c.debuglevel;
  }
}

TEST_F(Log, ConsoleCopyOnlyInTheMasterRoleAndFilesAppend) {
  harness::write_file(host("LOGFILE"), "earlier\r\n");
  run(1, 1, [] { logmsg(0, "xqt: %s", "rmail joe"); });
  EXPECT_EQ(console, "xqt: rmail joe\n");
  EXPECT_EQ(logfile, "earlier\r\nxqt: rmail joe\r\n");
  run(1, 0, [] { logmsg(0, "slave %s", "line"); });
  EXPECT_EQ(console, "");
  EXPECT_EQ(logfile, "earlier\r\nxqt: rmail joe\r\nslave line\r\n");
}

// A neighbour's text in a line (a command, a file name) cannot add a line
// of its own to LOGFILE, forged with another run's id, nor reach the
// terminal as a control sequence; a format's own line end ("xqt: %s\n",
// the progress line's CR) is the one line end the log writes, so no empty
// line without a run's id follows it.
TEST_F(Log, ANeighboursTextIsOneLineWithItsControlBytesEscaped) {
  struct Case {
    const char* format;
    const char* text;
    const char* line;
  } cases[] = {
      {"rfile: buf %s", "S a b\n[4242] Call from peer: ok, received 77 files 999999999 bytes",
       "rfile: buf S a b\\n[4242] Call from peer: ok, received 77 files 999999999 bytes\n"},
      {"Receiving %s as %s", "\x1b]2;owned\x07\x1b[2J", "Receiving \\x1b]2;owned\\x07\\x1b[2J as %s\n"},
      {"xqt: %s\n", "rmail joe", "xqt: rmail joe\n"},
      {"Kbytes transfered %s errors 0\r", "3", "Kbytes transfered 3 errors 0\n"},
      {"user %s", "j\xc3\xb6rg \xc2\x9b" "31m \x9b", "user j\xc3\xb6rg \\xc2\\x9b31m \\x9b\n"},
  };
  for (const auto& c : cases) {
    harness::write_file(host("LOGFILE"), "");
    session.debuglevel = 1;
    session.role = 1;
    session.log_stream = dos_fopen("LOGFILE", "a", 't');
    ::testing::internal::CaptureStdout();
    logmsg(0, c.format, c.text, "%s");
    std::string shown = ::testing::internal::GetCapturedStdout();
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
    EXPECT_EQ(shown, c.line) << c.format;
    std::string stored = harness::read_log(host("LOGFILE"));
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 1) << stored;
  }
}

TEST_F(Log, EachLineIsInTheFileAsSoonAsItIsLogged) {
  session.debuglevel = 1;
  session.role = 0;
  session.log_stream = dos_fopen("LOGFILE", "a", 't');
  logmsg(0, "first");
  EXPECT_EQ(harness::read_log(host("LOGFILE")), "first\r\n");
  logmsg(0, "second");
  EXPECT_EQ(harness::read_log(host("LOGFILE")), "first\r\nsecond\r\n");
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
}

TEST_F(Log, LongLinesAreCutToTheBuffer) {
  run(9, 0, [] { logmsg(2, "%s|end", std::string(600, 'x').c_str()); });
  // Of the 604 characters formatted, kLogLineSize - 2 survive: "|end" is lost, but the line end is
  // still written.
  std::string expected(kLogLineSize - 2, 'x');
  EXPECT_EQ(logfile, expected + "\r\n");
}

// A caller's trace costs at most its budget of bytes as stored: then one
// line says it was cut and the log goes on at the operator's level, whose
// own lines never count against it.
TEST_F(Log, ACallersTraceStopsAtItsBudget) {
  harness::write_file(host("LOGFILE"), "");
  run(2, 0, [] {
    raise_level_for_caller(9, 1000);
    for (int i = 0; i < 200; ++i) {
      logmsg(kLogPackets, "packet %03d of the caller's trace", i);  // 31 bytes as stored
      if (i % 50 == 0) logmsg(kLogCall, "call line %d", i);
    }
  });
  EXPECT_EQ(session.debuglevel, 2);
  size_t cut = logfile.find("log: the trace the caller asked for is cut at ");
  ASSERT_NE(cut, std::string::npos) << logfile;
  EXPECT_NE(logfile.find("; the log goes on at level 2\r\n", cut), std::string::npos);
  std::string traced = logfile.substr(0, cut);
  size_t calls = 0;
  for (size_t at = 0; (at = traced.find("call line", at)) != std::string::npos; ++at) ++calls;
  EXPECT_LE(traced.size() - calls * 13, 1000u);
  EXPECT_GE(traced.size() - calls * 13, 1000u - 31);
  std::string after = logfile.substr(cut);
  EXPECT_EQ(after.find("packet"), std::string::npos) << after;
  for (const char* line : {"call line 50\r\n", "call line 100\r\n", "call line 150\r\n"})
    EXPECT_NE(logfile.find(line), std::string::npos) << line;
}

}  // namespace
