// Queueing a file for a neighbour (what uucp does) through the shared fault
// loop: one host call fails, the user queues again when told it failed,
// and the spool then holds the file queued exactly once, nothing half.
#include <algorithm>

#include "jobs/jobs_fixture.h"
#include "jobs/queue.h"
#include "support/fault_loop.h"
#include "transfer/work_line.h"

namespace {

const std::string kReport = "the report\n" + std::string(9000, 'r') + "\n";

class QueueFaults : public JobsTest, public fault_loop::Path {
 protected:
  long queued = -1;
  std::string err;

  void set_up() override {
    for (const auto& f : harness::list_dir(drive / "spool")) std::remove((drive / ("spool/" + f)).c_str());
    harness::write_file(drive / "tmp/report", kReport);
    queued = -1;
  }
  void queue() {
    char job_id[kDosNameSize];
    UserFile report;
    ASSERT_EQ(user_file(&report, "\\tmp\\report", "C:\\spool"), 0);
    err = capture([&] { queued = queue_file("gateway", report, 'b', "~/report", "user", job_id, "uucp"); }).err;
  }
  void run() override { queue(); }
  // The user queues again only when told the first one failed.
  void run_again() override {
    if (queued < 0) {
      EXPECT_NE(err, "") << "a failure told nothing";
      queue();
    }
  }
  void check() override {
    ASSERT_EQ(queued, static_cast<long>(kReport.size())) << err;
    std::vector<std::string> files = harness::list_dir(drive / "spool");
    int jobs = 0;
    for (const std::string& name : files) {
      if (name.rfind("c_", 0) != 0) continue;
      ++jobs;
      WorkLine line;
      ASSERT_EQ(parse_work_line(harness::read_file(drive / ("spool/" + name)).c_str(), &line), 0)
          << name << " [" << harness::read_file(drive / ("spool/" + name)) << "] " << err;
      char local[kDosNameSize];
      dos_name(local, line.source);
      EXPECT_EQ(harness::read_file(drive / (std::string("spool/") + local)), kReport);
      EXPECT_STREQ(line.destination, "~/report");
    }
    EXPECT_EQ(jobs, 1) << ::testing::PrintToString(files);
    EXPECT_EQ(files.size(), 2u) << "a file left by the failed try: " << ::testing::PrintToString(files);
  }
};

TEST_F(QueueFaults, AFailingCallQueuesTheFileOnceOrNotAtAll) {
  harness::write_file(drive / "conf/SEQF", "7\n");
  EXPECT_GT(fault_loop::over_every_call(*this), 10);
}

// A failure says why, with the host's error text.
TEST_F(QueueFaults, AFailureGivesItsCause) {
  struct Case {
    const char* call;
    int error;
    const char* cause;
  } cases[] = {{"write", ENOSPC, "No space left on device"}, {"open", EACCES, "Permission denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    queued = 0;
    // The first such call whose failure fails the queueing (the sequence
    // file has a safety copy, so its write may fail alone).
    for (long n = 1; n < 20 && queued >= 0; ++n) {
      set_up();
      host_fail(c.call, n, FaultMode::once, c.error);
      queue();
      host_fail_call(0);
    }
    EXPECT_EQ(queued, -1);
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_NE(err.find(drive.path()), std::string::npos) << "the host path: " << err;
  }
}

}  // namespace
