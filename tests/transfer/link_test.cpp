// The transfer level of two processes over a real line: loopback TCP
// through the emulated serial ports, the 'g' engine on both sides, no login
// or start-up exchange (the transfer peer starts at the transfer machine).
#include <gtest/gtest.h>

#include "support/transfer_node.h"

namespace {

const transfer_node::Options kPeers = {"transfer_peer", {"-r1", "beta", "-x5"}, {"-r0", "alpha", "-x5"}};

TEST(TransferLink, BothSidesSendTheirQueuedFiles) {
  transfer_node::Node master("alpha"), slave("beta");
  transfer_node::Exchange exchange(master, slave);
  harness::Result master_run, slave_run;
  transfer_node::call(master, slave, kPeers, &master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  ASSERT_EQ(slave_run.status, 0) << slave.log();
  exchange.check(master, slave);
}

// A received file that cannot be created: the slave does not answer the S
// command and hangs up; the master takes that "HY" as no acceptance, keeps
// the file and agrees to hang up. Both machines end in order.
TEST(TransferLink, RefusedFileStaysWithTheSender) {
  transfer_node::Node master("alpha"), slave("beta");
  std::string arriving = master.queue("beta", 1, "one\r\n");
  harness::make_dirs(slave.spool(arriving));
  harness::Result master_run, slave_run;
  transfer_node::call(master, slave, kPeers, &master_run, &slave_run);
  EXPECT_EQ(master_run.status, 0) << master.log();
  EXPECT_EQ(slave_run.status, 0) << slave.log();
  EXPECT_EQ(master.spool_files(), (std::vector<std::string>{"c_beta00.001", "d_beta00.001"}));
}

}  // namespace
