// A node in a temporary drive: spool, configuration, mail and temporary
// directories, the settings pointing at them, and the job's standard input
// and the handler messages within reach of a test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "local/entry.h"
#include "platform/dos.h"
#include "support/harness.h"
#include "tests/jobs/jobs_settings.h"

class JobsTest : public ::testing::Test {
 protected:
  JobsTest() = default;
  // A drive under base (harness::memory_temp_base() for a power-cut test).
  explicit JobsTest(const char* base) : drive(base) {}
  harness::TempDir drive;

  void SetUp() override {
    setenv("PC_DRIVE_ROOT", drive.path().c_str(), 1);
    for (const char* dir : {"spool", "conf", "mail", "tmp"}) harness::make_dirs(drive / dir);
    use_jobs_settings();
    session.debuglevel = 0;
    ASSERT_EQ(dos_chdir("\\spool"), 0);
  }

  void TearDown() override {
    dos_reopen_stdin("nul", 'b');
    dos_chdir("\\");
  }

  std::string spool(const std::string& name) const { return drive / ("spool/" + name); }
  std::string mailbox(const std::string& name) const { return drive / ("mail/" + name); }

  // The message a handler reads on its standard input.
  void stdin_holds(const std::string& content) {
    harness::write_file(drive / "tmp/stdin", content);
    ASSERT_EQ(dos_reopen_stdin("\\tmp\\stdin", 'b'), 0);
  }

  // Standard output and error written while `body` runs.
  struct Output {
    std::string out, err;
  };
  template <typename Body>
  Output capture(Body body) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    dos_fflush(dos_stdout());
    dos_fflush(dos_stderr());
    Output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
};

// Words of a command line, as split_words leaves them for a handler.
struct Words {
  std::string line;
  std::vector<char*> list;
  explicit Words(const std::string& text) : line(text) {
    for (char* w = strtok(line.data(), " "); w != nullptr; w = strtok(nullptr, " ")) {
      list.push_back(w);
    }
  }
  int count() const { return static_cast<int>(list.size()); }
  char** words() { return list.data(); }
};
