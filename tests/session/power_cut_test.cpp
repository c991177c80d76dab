// The node's small records through a power cut at every host call of their
// rewrite: each is there after the cut, whole, holding the old text or the
// new one (the new one when the rewrite had said it was done), and the next
// rewrite works on it.
#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include "connect/login_pause.h"
#include "jobs/sequence.h"
#include "local/calls.h"
#include "session/callstatus.h"
#include "support/power_loop.h"
#include "tests/jobs/jobs_fixture.h"
#include "transfer/received.h"

namespace {

// The end of a call reads the clock, whose idle waits last to the next
// second: a fast clock makes them short.
const bool clock_is_fast = (setenv("PC_CLOCK", "fast:1000", 1), true);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One record: where it is, what it holds before, one rewrite (the value it
// gives, -1 for a failure), and the check of what it holds after one
// rewrite that may have been cut and one that was not. `confirmed` holds the
// values of the rewrites that said they were done before the power went.
struct Record {
  const char* what;
  const char* file;  // below the drive
  const char* before;
  std::function<long()> rewrite;
  std::function<void(const std::string& now, const std::vector<long>& confirmed)> check;
};

bool no_file_taken(int32_t) { return false; }

long end_call_to_taylor() {
  begin_call();
  std::snprintf(session.remote_name, sizeof session.remote_name, "taylor");
  call_tally.files_sent = 3;
  end_call(true);
  return 0;
}

void every_line_matches(const std::string& text, const char* pattern) {
  std::regex line_form(pattern);
  for (const std::string& line : lines_of(text)) EXPECT_TRUE(std::regex_match(line, line_form)) << "torn: " << line;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "torn at its end: " << text;
}

const Record kRecords[] = {
    {"SEQF", "conf/SEQF", "7\n", [] { return static_cast<long>(take_sequence_number(no_file_taken)); },
     [](const std::string& now, const std::vector<long>& confirmed) {
       ASSERT_FALSE(confirmed.empty());
       for (size_t i = 1; i < confirmed.size(); ++i) EXPECT_GT(confirmed[i], confirmed[i - 1]) << "a number twice";
       EXPECT_GE(confirmed.front(), 7);
       EXPECT_EQ(now, std::to_string(confirmed.back() + 1) + "\n");
     }},
    {"CALLSTAT", "spool/CALLSTAT",
     "hub 2026-12-22 20:15:03 12 2 100 0 0 ok\ntaylor 2026-12-22 20:15:03 5 1 10 0 0 ok\n", end_call_to_taylor,
     [](const std::string& now, const std::vector<long>&) {
       std::vector<std::string> lines = lines_of(now);
       ASSERT_EQ(lines.size(), 2u) << now;
       EXPECT_TRUE(std::regex_match(lines[0], std::regex("taylor \\S+ \\S+ \\d+ 3 0 0 0 ok"))) << now;
       EXPECT_EQ(lines[1], "hub 2026-12-22 20:15:03 12 2 100 0 0 ok");
     }},
    {"uunames.lst", "spool/uunames.lst", "D.gateway0001 d_gatewa.$01\n",
     [] { return static_cast<long>(note_received_name("D.taylor0002", "d_taylor.$02")); },
     [](const std::string& now, const std::vector<long>&) {
       EXPECT_EQ(now, "D.gateway0001 d_gatewa.$01\nD.taylor0002 d_taylor.$02\n");
     }},
    {"the login record", "spool/uulogins.rec", "L COM2 1 100\n",
     [] {
       int failures = 0;
       return static_cast<long>(note_login(login_source("COM1", nullptr), false, &failures));
     },
     [](const std::string& now, const std::vector<long>& confirmed) {
       every_line_matches(now, "[LA] \\S+ \\d+ \\d+( [01])?");
       EXPECT_TRUE(std::regex_search(now, std::regex("(^|\n)L COM2 1 100( 0)?\n"))) << now;
       std::smatch failures;
       ASSERT_TRUE(std::regex_search(now, failures, std::regex("L COM1 (\\d+) "))) << now;
       long noted = std::stol(failures[1]);
       EXPECT_GE(noted, static_cast<long>(confirmed.size())) << "a failure noted is missing";
       EXPECT_LE(noted, 2);
     }},
};

class RecordsPowerCut : public JobsTest, public power_loop::Path {
 protected:
  RecordsPowerCut() : JobsTest(harness::memory_temp_base()) {}
  const Record* record = nullptr;
  std::vector<long> confirmed;

  std::string disk() override { return drive.path(); }
  void set_up() override {
    for (const char* dir : {"spool", "conf"})
      for (const std::string& name : harness::list_dir(drive / dir)) std::remove((drive / dir + "/" + name).c_str());
    harness::write_file(drive / record->file, record->before);
    confirmed.clear();
    use_jobs_settings();
  }
  void rewrite() {
    long value = record->rewrite();
    if (value >= 0 && !host_power_was_cut()) confirmed.push_back(value);
  }
  void run() override { rewrite(); }
  void run_again() override {
    rewrite();
    ASSERT_FALSE(confirmed.empty()) << "the rewrite after the cut failed";
  }
  void check() override {
    std::string now = harness::read_file(drive / record->file);
    now.erase(std::remove(now.begin(), now.end(), '\r'), now.end());  // DOS text
    record->check(now, confirmed);
    std::vector<std::string> left = harness::list_dir(drive / "spool");
    for (const std::string& name : harness::list_dir(drive / "conf")) left.push_back(name);
    for (const std::string& name : left)
      EXPECT_TRUE(name.find(".TMP") == std::string::npos && name.find(".tmp") == std::string::npos)
          << "a temporary stays: " << name;
  }
};

TEST_F(RecordsPowerCut, EachRecordIsWholeAfterACutAtAnyCallOfItsRewrite) {
  for (const Record& r : kRecords) {
    SCOPED_TRACE(r.what);
    record = &r;
    EXPECT_GT(power_loop::over_every_call(*this), 5);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
