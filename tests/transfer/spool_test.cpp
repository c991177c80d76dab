// Spool names and the two scans over a real temporary spool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fault.h"
#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/owners.h"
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

// Which neighbour finds which files: a file belongs to the neighbour whose
// name (six characters of it, in any case) begins its name, and of two
// such neighbours to the longer one; an empty name finds nothing.
TEST_F(ScanTest, EachNeighbourFindsOnlyItsOwnFiles) {
  harness::make_dirs(top_ + "/conf");
  harness::write_file(top_ + "/conf/systems", "hub Any COM1 DIR 9600 g\nhubby Any COM1 DIR 9600 g\ngateway Any\n");
  harness::write_file(path("c_gatewa.012"), "S D.a D.b uucp - D.a 0666 uucp\r\n");
  harness::write_file(path("x_gatewa.077"), "C rmail joe\n");
  harness::write_file(path("d_gatewa.012"), "data");
  harness::write_file(path("c_hubby0.002"), "");
  harness::write_file(path("x_hubbyn.004"), "");
  harness::write_file(path("c_hub000.001"), "");
  harness::write_file(path("x_hubn00.003"), "");
  struct Case {
    const char* remote;
    const char* work;  // what scandir finds ("": 'Q')
  } cases[] = {{"gateway", "c_gatewa.012"}, {"gatewaz", "c_gatewa.012"}, {"Gateway", "c_gatewa.012"},
               {"hub", "c_hub000.001"},     {"hubby", "c_hubby0.002"},   {"hu", ""},
               {"gat", ""},                 {"", ""},                    {"other", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    snprintf(session.remote_name, sizeof session.remote_name, "%s", c.remote);
    session.work_name[0] = '\0';
    char found = scandir();
    EXPECT_EQ(found, c.work[0] != '\0' ? 'S' : 'Q');
    if (found == 'S') {
      EXPECT_STREQ(session.work_name, c.work);
      EXPECT_NE(session.work_stream, nullptr);
    }
    // The walk over the systems file for "any" goes by the same rule.
    forget_work_owners();
    EXPECT_EQ(may_have_work(), c.work[0] != '\0');
  }
  forget_work_owners();
  std::string trace = log();
  EXPECT_NE(trace.find("scandir: c_gatewa.012\nscandir: match!!\n"), std::string::npos);
}

// The job scan finds the jobs waiting from every neighbour, whichever the
// run talks to (or none), each with the neighbour it belongs to by the
// same rule; a job of no neighbour is passed over, but for one of the
// neighbour the run talks to, which no line claims.
TEST_F(ScanTest, TheJobScanFindsEveryNeighboursJobsEachWithItsOwn) {
  harness::make_dirs(top_ + "/conf");
  harness::write_file(top_ + "/conf/systems", "hub Any COM1 DIR 9600 g\nhubby Any COM1 DIR 9600 g\ngateway Any\n");
  for (const char* name : {"x_gatewa.077", "x_hubbyn.004", "x_hubn00.003", "x_other0.005", "c_hub000.001"})
    harness::write_file(path(name), "");
  const std::vector<std::string> every = {"x_gatewa.077 gateway", "x_hubbyn.004 hubby", "x_hubn00.003 hub"};
  struct Case {
    const char* remote;
    std::vector<std::string> jobs;  // name and neighbour, sorted
  } cases[] = {{"", every}, {"hub", every}, {"Gateway", every},
               {"other", {"x_gatewa.077 gateway", "x_hubbyn.004 hubby", "x_hubn00.003 hub", "x_other0.005 other"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    snprintf(session.remote_name, sizeof session.remote_name, "%s", c.remote);
    std::vector<std::string> jobs;
    char owner[kRemoteNameSize];
    while (dscandir(owner, sizeof owner)) jobs.push_back(std::string(session.work_name) + " " + owner);
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, c.jobs);
    EXPECT_STREQ(session.remote_name, c.remote);
  }
  EXPECT_NE(log().find("dscandir: file = x_gatewa.077 cname = x_\ndscandir: match!!\n"), std::string::npos);
}

// The spool names a neighbour may send and a job may name: its own name
// (seven characters, in any case) and no longer neighbour's, in the spool
// name and in the local name it maps to.
TEST_F(ScanTest, ASpoolNameIsTheNeighboursOwnOnlyWhenNoLongerNameClaimsIt) {
  harness::make_dirs(top_ + "/conf");
  harness::write_file(top_ + "/conf/systems", "hub Any\nhubby Any\nhubbyxyz Any\n");
  reload_spool_owners();
  struct Case {
    const char* spool_name;
    const char* neighbour;
    bool own;
  } cases[] = {
      {"D.hubN0001", "hub", true},         {"X.hubN0003", "hub", true},
      {"D.hubbyN0001", "hub", false},      {"D.hubbyN0001", "hubby", true},
      {"X.hubbY0001", "hub", false},       {"D.hubbyxyN001", "hubbyxyz", true},
      {"D.hubbyxyN001", "hubby", false},   {"D.hubbyxQ001", "hub", false},  // the local name is hubbyxyz's
      {"D.hubbyxQ001", "hubbyxyz", false}, {"D.pcnode0012", "pcnode", true},
      {"D.hub0001", "", false},            {"C.hub0001", "hub", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spool_name_of(c.spool_name, c.neighbour), c.own) << c.spool_name << " " << c.neighbour;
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
  char owner[kRemoteNameSize];
  while (dscandir(owner, sizeof owner)) found.push_back(session.work_name);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"x_gatewa.001", "x_gatewa.002"}));
  EXPECT_TRUE(dscandir(owner, sizeof owner));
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
  char owner[kRemoteNameSize];
  EXPECT_FALSE(dscandir(owner, sizeof owner));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "couldn't open dir " + missing + "\ncouldn't open dir " + missing + "\n");
}
