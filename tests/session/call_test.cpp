// Two runs of the built node in one call over loopback TCP through their
// emulated serial ports: the master's queued files reach the slave and the
// slave's reach the master, with the trace of the state machines.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/transfer_node.h"
#include "support/transfer_trace.h"

namespace {

using transfer_node::Node;
using transfer_trace::letters;

const transfer_node::Options kNodeRuns = {"uunode", {"-r1", "-sbeta", "-x5"}, {"-r0", "-x5"}};

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
    master.write_systems("beta Any COM1 DIR 9600 g ogin:--ogin: Ualpha ssword: secret\n");
    slave.write_systems("alpha Any COM1 DIR 9600 g\n");
  }
  Node master{"alpha"};
  Node slave{"beta"};
};

TEST_F(CallTest, BothSidesSendTheirQueuedFiles) {
  transfer_node::Exchange exchange(master, slave);
  harness::Result master_run, slave_run;
  transfer_node::call(master, slave, kNodeRuns, &master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  ASSERT_EQ(slave_run.status, 0) << slave.log();
  exchange.check(master, slave);
  EXPECT_EQ(letters(master.log(), "Mstate = "), "ISPDYI");
  EXPECT_EQ(letters(slave.log(), "Sstate = "), "LIRY");
}

// A call that breaks off after the first file (the slave cannot store the
// second one under its name), then a complete call: the confirmed first line is skipped,
// the rest goes, nothing unconfirmed is lost.
TEST_F(CallTest, InterruptedCallThenCompleteOne) {
  std::string first = master.queue("beta", 1, "one\r\n");
  std::string second = master.queue("beta", 2, "two\r\n");
  std::string third = master.queue("beta", 3, "three\r\n");
  // The second file cannot take its name, nor any free name beside it.
  harness::make_dirs(slave.spool(second));
  std::string stem = second.substr(0, second.find('.'));
  for (int n = 1; n <= 99; ++n) harness::make_dirs(slave.spool(stem + (n < 10 ? ".r0" : ".r") + std::to_string(n)));

  harness::Result master_run, slave_run;
  transfer_node::call(master, slave, kNodeRuns, &master_run, &slave_run);
  ASSERT_EQ(master_run.status, 2) << master.log();  // the call broke off
  EXPECT_EQ(harness::read_file(slave.spool(first)), "one\r\n");
  EXPECT_EQ(master.spool_files(), (std::vector<std::string>{"c_beta00.001", "d_beta00.002", "d_beta00.003"}));
  EXPECT_NE(slave.log().find("cannot write " + second), std::string::npos);

  std::filesystem::remove(slave.spool(second));
  for (int n = 1; n <= 99; ++n) std::filesystem::remove(slave.spool(stem + (n < 10 ? ".r0" : ".r") + std::to_string(n)));
  transfer_node::call(master, slave, kNodeRuns, &master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  EXPECT_EQ(harness::read_file(slave.spool(second)), "two\r\n");
  EXPECT_EQ(harness::read_file(slave.spool(third)), "three\r\n");
  EXPECT_TRUE(master.spool_files().empty());
  EXPECT_NE(master.log().find("Cannot open file D.beta0001 (d_beta00.001)."), std::string::npos);
}

}  // namespace
