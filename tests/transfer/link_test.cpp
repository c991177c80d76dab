// The transfer level of two processes over a real line: loopback TCP
// through the emulated serial ports, the 'g' engine on both sides, no login
// or start-up exchange (the transfer peer starts at the transfer machine).
#include <gtest/gtest.h>

#include "support/transfer_node.h"
#include "support/transfer_trace.h"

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
  master.queue("beta", 1, "one\r\n");
  harness::write_file(slave.spool("incoming"), "");  // a file where received files are written
  harness::Result master_run, slave_run;
  transfer_node::call(master, slave, kPeers, &master_run, &slave_run);
  EXPECT_EQ(master_run.status, 0) << master.log();
  EXPECT_EQ(slave_run.status, 0) << slave.log();
  EXPECT_EQ(master.spool_files(), (std::vector<std::string>{"c_beta00.001", "d_beta00.001"}));
}

// Which side has work decides the way through both transfer machines.
TEST(TransferLink, StatesByWhoHasWork) {
  struct Case {
    bool master_has_work, slave_has_work;
    const char* master_states;
    const char* slave_states;
  } cases[] = {
      {true, false, "IBSBQYP", "IFCYP"},
      {false, true, "IBQGCYP", "IFCBSBQYP"},
      {false, false, "IBQYP", "IFCYP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.master_states) + " / " + c.slave_states);
    transfer_node::Node master("alpha"), slave("beta");
    if (c.master_has_work) master.queue("beta", 1, "to the slave\r\n");
    if (c.slave_has_work) slave.queue("alpha", 1, "to the master\r\n");
    harness::Result master_run, slave_run;
    transfer_node::call(master, slave, kPeers, &master_run, &slave_run);
    EXPECT_EQ(master_run.status, 0);
    EXPECT_EQ(slave_run.status, 0);
    EXPECT_EQ(transfer_trace::letters(master.log(), "Top level state (master mode) "), c.master_states);
    EXPECT_EQ(transfer_trace::letters(slave.log(), "Top level state (slave mode) "), c.slave_states);
  }
}

}  // namespace
