// Two nodes of this system in one call over loopback TCP through their
// emulated serial ports: the master's queued files reach the slave and the
// slave's reach the master, with the trace of the state machines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/transfer_trace.h"
#include "tests/session/session_node.h"

using session_test::Node;
using transfer_trace::letters;

namespace {

const char* kSlaveTrace = "Top level state (slave mode) ";
const char* kMasterTrace = "Top level state (master mode) ";

// Binary content of n bytes with every byte value except CR and Ctrl-Z,
// which text-mode reading of the sender translates.
std::string binary(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) {
    char c = static_cast<char>((i * 131 + i / 256) & 0xff);
    if (c != '\r' && c != '\x1a') s += c;
  }
  return s;
}

class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!session_test::node_built()) GTEST_SKIP() << "uunode is not built yet";
    master.write_systems("beta Any COM1 DIR 9600 g \"\" \"\" ogin: Ualpha ssword: secret\n");
    slave.write_systems("alpha Any COM1 DIR 9600 g\n");
  }

  // One call: the slave answers on a loopback port, the master calls it.
  void call(harness::Result* master_result, harness::Result* slave_result) {
    int port = harness::free_tcp_port();
    auto answering = slave.start({"-r0", "-x5"}, "listen:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(session_test::wait_listening(port, 10));
    auto calling = master.start({"-r1", "-sbeta", "-x5"}, "tcp:127.0.0.1:" + std::to_string(port));
    *master_result = calling->wait(50);
    *slave_result = answering->wait(10);
  }

  Node master{"alpha"};
  Node slave{"beta"};
};

TEST_F(CallTest, BothSidesSendTheirQueuedFiles) {
  std::map<std::string, std::string> at_slave, at_master;  // local name -> content expected there
  long seq = 1;
  at_slave[master.queue("beta", seq++, "first line\r\nsecond line\r\n")] = "first line\nsecond line\n";
  for (size_t size : {0, 1, 63, 64, 65, 100 * 1024}) {
    std::string content = binary(size);
    at_slave[master.queue("beta", seq++, content)] = content;
  }
  at_master[slave.queue("alpha", 101, "reply\r\n")] = "reply\n";
  at_master[slave.queue("alpha", 102, binary(1000))] = binary(1000);

  harness::Result master_run, slave_run;
  call(&master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  ASSERT_EQ(slave_run.status, 0) << slave.log();

  for (auto& [name, content] : at_slave) EXPECT_EQ(harness::read_file(slave.spool(name)), content) << name;
  for (auto& [name, content] : at_master) EXPECT_EQ(harness::read_file(master.spool(name)), content) << name;
  std::vector<std::string> only_received_master, only_received_slave;
  for (auto& entry : at_master) only_received_master.push_back(entry.first);
  for (auto& entry : at_slave) only_received_slave.push_back(entry.first);
  EXPECT_EQ(master.spool_files(), only_received_master);  // sent files and work file gone
  EXPECT_EQ(slave.spool_files(), only_received_slave);

  std::string mlog = master.log(), slog = slave.log();
  EXPECT_EQ(letters(mlog, kMasterTrace), "IBSBQGCYP");
  EXPECT_EQ(letters(slog, kSlaveTrace), "IFCBSBQYP");
  EXPECT_EQ(letters(mlog, "Mstate = "), "ISPDYI");
  EXPECT_EQ(letters(slog, "Sstate = "), "LIRY");
  std::string receiving = letters(mlog, " receive state: ");
  EXPECT_EQ(receiving.substr(0, 4), "FDDF");  // the one-block text file
  EXPECT_EQ(receiving.substr(receiving.size() - 2), "FC");
  EXPECT_NE(mlog.find("send state: B\n"), std::string::npos);
  EXPECT_NE(mlog.find("Transfer of D.beta0001 (d_beta00.001) completed.  fp=-1\n"), std::string::npos);
  EXPECT_NE(slog.find("Receiving D.beta0001 as d_alpha0.001\n"), std::string::npos);
}

// A call that breaks off after the first file (the slave cannot create the
// second one), then a complete call: the confirmed first line is skipped,
// the rest goes, nothing unconfirmed is lost.
TEST_F(CallTest, InterruptedCallThenCompleteOne) {
  std::string first = master.queue("beta", 1, "one\r\n");
  std::string second = master.queue("beta", 2, "two\r\n");
  std::string third = master.queue("beta", 3, "three\r\n");
  harness::make_dirs(slave.spool(second));  // blocks the creation of the second file

  harness::Result master_run, slave_run;
  call(&master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  EXPECT_EQ(harness::read_file(slave.spool(first)), "one\n");
  EXPECT_EQ(master.spool_files(), (std::vector<std::string>{"c_beta00.001", "d_beta00.002", "d_beta00.003"}));
  EXPECT_NE(slave.log().find("cannot create " + second), std::string::npos);

  std::filesystem::remove(slave.spool(second));
  call(&master_run, &slave_run);
  ASSERT_EQ(master_run.status, 0) << master.log();
  EXPECT_EQ(harness::read_file(slave.spool(second)), "two\n");
  EXPECT_EQ(harness::read_file(slave.spool(third)), "three\n");
  EXPECT_TRUE(master.spool_files().empty());
  EXPECT_NE(master.log().find("Cannot open file D.beta0001 (d_beta00.001)."), std::string::npos);
}

}  // namespace
