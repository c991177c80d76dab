// Spool names and the two scans over a real temporary spool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fault.h"
#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/spool.h"

class ScanTest : public SpoolTest {};

TEST(SpoolName, Format) {
  struct Case {
    char kind;
    const char* system;
    long sequence;
    const char* name;
  } cases[] = {{'C', "gateway", 12, "C.gateway0012"},
               {'D', "averylongname", 7, "D.averylo0007"},
               {'X', "pcnode", 123456, "X.pcnode123456"}};
  for (const Case& c : cases) {
    char name[kXferTextSize];
    spool_name(name, c.kind, c.system, c.sequence);
    EXPECT_STREQ(name, c.name);
  }
}

// Which neighbour names find which files: the first six characters count,
// a shorter name matches by prefix, an empty one matches all, a capital
// letter never matches (entries arrive in lower case).
TEST_F(ScanTest, MatchesByTheFirstSixCharacters) {
  harness::write_file(path("c_gatewa.012"), "S D.a D.b uucp - D.a 0666 uucp\r\n");
  harness::write_file(path("x_gatewa.077"), "C rmail joe\n");
  harness::write_file(path("d_gatewa.012"), "data");
  struct Case {
    const char* remote;
    char scan;
    bool job;
  } cases[] = {{"gateway", 'S', true}, {"gatewaz", 'S', true}, {"gat", 'S', true},
               {"", 'S', true},        {"Gateway", 'Q', false}, {"other", 'Q', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    snprintf(session.remote_name, sizeof session.remote_name, "%s", c.remote);
    session.work_name[0] = '\0';
    EXPECT_EQ(scandir(), c.scan);
    if (c.scan == 'S') {
      EXPECT_STREQ(session.work_name, "c_gatewa.012");
      EXPECT_NE(session.work_stream, nullptr);
    }
    EXPECT_EQ(dscandir(), c.job);
    if (c.job) {
      EXPECT_STREQ(session.work_name, "x_gatewa.077");
    }
    end_dscandir();
  }
  std::string trace = log();
  EXPECT_NE(trace.find("scandir: c_gatewa.012\nscandir: match!!\n"), std::string::npos);
  EXPECT_NE(trace.find("dscandir: file = x_gatewa.077 cname = x_gatewa\ndscandir: match!!\n"), std::string::npos);
}

// Each scan starts afresh, so removing the file it gave yields the next.
TEST_F(ScanTest, YieldsWorkFilesOneAfterAnother) {
  harness::write_file(path("c_gatewa.001"), "");
  harness::write_file(path("c_gatewa.002"), "");
  std::vector<std::string> found;
  while (scandir() == 'S') {
    found.push_back(session.work_name);
    dos_fclose(session.work_stream);
    session.work_stream = nullptr;
    dos_unlink(session.work_name);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"c_gatewa.001", "c_gatewa.002"}));
}

// The job scan reads on through one listing: each job once, also one that
// stays in the spool; after the end a new listing starts.
TEST_F(ScanTest, YieldsEachJobOnceInOneListing) {
  snprintf(session.remote_name, sizeof session.remote_name, "gateway");
  harness::write_file(path("x_gatewa.001"), "");
  harness::write_file(path("x_gatewa.002"), "");
  harness::write_file(path("x_other.003"), "");
  std::vector<std::string> found;
  while (dscandir()) found.push_back(session.work_name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"x_gatewa.001", "x_gatewa.002"}));
  EXPECT_TRUE(dscandir());
  end_dscandir();
}

// A missing spool directory, and a work file that cannot be opened.
TEST_F(ScanTest, Failures) {
  harness::make_dirs(path("c_gatewa.dir"));  // matches, but is no plain file
  harness::write_file(path("c_gatewa.bad"), "");
  chmod(path("c_gatewa.bad").c_str(), 0);
  bool as_root = harness::exists(path("c_gatewa.bad")) && access(path("c_gatewa.bad").c_str(), R_OK) == 0;
  if (!as_root) {
    EXPECT_EQ(scandir(), 'Y');
  }
  EXPECT_STREQ(session.work_name, as_root ? "" : "c_gatewa.bad");
  EXPECT_EQ(session.work_stream, nullptr);

  // Whatever single host call of the scan fails, a work file that was found
  // but not opened gives 'Y' with no stream (this also runs as root).
  harness::write_file(path("c_gatewa.001"), "S D.a D.b uucp - D.a 0666 uucp\r\n");
  std::string results;
  testing::internal::CaptureStderr();  // the listings that fail say so
  for (long call = 1; call <= 60; ++call) {
    session.work_name[0] = '\0';
    host_fail_call(call);
    char result = scandir();
    host_fail_call(0);
    if (results.find(result) == std::string::npos) results += result;
    if (result == 'Y') {
      EXPECT_STREQ(session.work_name, "c_gatewa.001");
      EXPECT_EQ(session.work_stream, nullptr);
    }
    if (session.work_stream != nullptr) dos_fclose(session.work_stream);
    session.work_stream = nullptr;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_NE(results.find('Y'), std::string::npos) << results;
  EXPECT_EQ(results.find_first_not_of("SYAQ"), std::string::npos) << results;
  dos_unlink("c_gatewa.001");

  static std::string missing;
  missing = spool_ + "/absent";
  settings.spooldir = missing.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(scandir(), 'A');
  EXPECT_FALSE(dscandir());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "couldn't open dir " + missing + "\ncouldn't open dir " + missing + "\n");
}
