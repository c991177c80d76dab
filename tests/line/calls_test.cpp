// Whole calls between two nodes over the less direct wirings: through the
// emulated Hayes modem (the node's own HAYES dialler dials a neighbour from
// the phone book; a slave run answers through the modem's listening side),
// and over the standard streams under socat, where the master's console
// copy of its log must not reach the line.
#include <unistd.h>

#include <string>

#include "line_fixture.h"
#include "support/transfer_node.h"

namespace line_test {
namespace {

using transfer_node::Node;

const char kChat[] = " g ogin:--ogin: Ualpha ssword: secret\n";

bool file_arrived(const Node& at, const std::string& name, const std::string& content) {
  return harness::read_file(at.spool(name)) == content;
}

TEST(Dial, TheHayesDiallerCallsThroughTheModem) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node alpha("alpha"), beta("beta");
  harness::TempDir dir;
  alpha.write_systems(std::string("beta Any COM1 HAYES DT555-1234") + kChat);
  beta.write_systems("alpha Any COM1 DIR 9600 g\n");
  std::string sent = alpha.queue("beta", 1, "through the modem\r\n");
  auto answering = beta.start({"-r0"}, "listen:127.0.0.1:0");
  int port = beta.listening_port();
  ASSERT_GT(port, 0);
  harness::write_file(dir / "phones", "5551234 127.0.0.1:" + std::to_string(port) + "\n");
  auto calling = alpha.start({"-r1", "-sbeta", "-x4"}, "modem:phonebook=" + dir / "phones");
  harness::Result master = calling->wait(50), slave = answering->wait(10);
  EXPECT_EQ(master.status, 0);
  std::string log = alpha.log();
  EXPECT_NE(log.find("hayes: got modem response"), std::string::npos) << log;
  EXPECT_NE(log.find("hayes: got CONNECT"), std::string::npos) << log;
  EXPECT_TRUE(file_arrived(beta, sent, "through the modem\r\n")) << beta.log();
}

TEST(Dial, ASlaveRunAnswersThroughTheModem) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node alpha("alpha"), beta("beta");
  alpha.write_systems(std::string("beta Any COM1 DIR 9600") + kChat);
  beta.write_systems("alpha Any COM1 DIR 9600 g\n");
  std::string sent = alpha.queue("beta", 1, "answered by the modem\r\n");
  // A modem for dial-in keeps quiet, so that its results do not reach the
  // login as answers.
  auto answering = beta.start({"-r0"}, "modem:listen=127.0.0.1:0,profile=E0Q1");
  int port = beta.listening_port();
  ASSERT_GT(port, 0);
  auto calling = alpha.start({"-r1", "-sbeta"}, "tcp:127.0.0.1:" + std::to_string(port));
  harness::Result master = calling->wait(50), slave = answering->wait(10);
  EXPECT_EQ(master.status, 0);
  EXPECT_TRUE(file_arrived(beta, sent, "answered by the modem\r\n")) << beta.log();
}

// The drive root of a node (its spool is usr/spool/uucp below it).
std::string drive_root(const Node& node) {
  std::string spool = node.spool();
  return spool.substr(0, spool.size() - std::string("/usr/spool/uucp/").size());
}

TEST(StdioCall, AMasterUnderSocatKeepsItsConsoleOffTheLine) {
  if (!transfer_node::node_built() || !harness::exists("/usr/bin/socat")) GTEST_SKIP() << "no node or socat";
  Node alpha("alpha"), beta("beta");
  alpha.write_systems(std::string("beta Any COM1 DIR 9600") + kChat);
  beta.write_systems("alpha Any COM1 DIR 9600 g\n");
  std::string sent = alpha.queue("beta", 1, "over standard streams\r\n");
  auto answering = beta.start({"-r0"}, "listen:127.0.0.1:0");
  int port = beta.listening_port();
  ASSERT_GT(port, 0);
  harness::Env env = {{"PC_DRIVE_ROOT", drive_root(alpha)}, {"PC_CLOCK", "fast:20"}, {"NAME", "user"},
                      {"NODENAME", "alpha"}, {"COM1", "stdio"}};
  harness::Result master = harness::run(
      {"/usr/bin/socat", "TCP:127.0.0.1:" + std::to_string(port), "EXEC:" + harness::bin("uunode") + " -r1 -sbeta -x4"},
      env, 50);
  harness::Result slave = answering->wait(10);
  EXPECT_EQ(master.status, 0);
  EXPECT_NE(master.err.find("calling host beta"), std::string::npos) << master.err;  // the console copy
  EXPECT_TRUE(file_arrived(beta, sent, "over standard streams\r\n")) << beta.log() << master.err;
}

// The README's recipe for a slave under socat: with nofork the node is the
// process on the connection, so a caller that breaks off in the middle of
// the call leaves it time to end the call and run its job pass (without it
// socat ends the node as the connection breaks).
TEST(StdioCall, ASlaveUnderSocatFinishesWhenTheCallerBreaksOff) {
  if (!transfer_node::node_built() || !harness::exists("/usr/bin/socat")) GTEST_SKIP() << "no node or socat";
  Node alpha("alpha"), beta("beta");
  alpha.write_systems("beta Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Ualpha ssword: secret\n");
  beta.write_systems("alpha Any COM1 DIR 9600 g\n");
  std::string first = alpha.queue("beta", 1, "arrives whole\r\n");
  alpha.queue("beta", 2, transfer_node::binary(200000));
  auto calling = alpha.start({"-r1", "-sbeta"}, "listen:127.0.0.1:0");
  int port = alpha.listening_port();
  ASSERT_GT(port, 0);
  harness::Env env = {{"PC_DRIVE_ROOT", drive_root(beta)}, {"PC_CLOCK", "fast:20"}, {"NAME", "user"},
                      {"NODENAME", "beta"}, {"LOGINNAME", "Ualpha"}, {"LOGINPASS", "secret"},
                      {"COM1", "stdio"}};
  harness::Process answering({"/usr/bin/socat", "TCP:127.0.0.1:" + std::to_string(port),
                              "EXEC:" + harness::bin("uunode") + " -r0 -x5,nofork"},
                             env);
  for (int i = 0; i < 400 && beta.log().find("transfer complete") == std::string::npos; ++i) usleep(50000);
  calling->kill_now(9);
  harness::Result slave = answering.wait(30);
  EXPECT_FALSE(slave.timed_out);
  std::string log = beta.log();
  size_t summary = log.find("Call from alpha: failed");
  EXPECT_NE(summary, std::string::npos) << log;
  EXPECT_NE(log.find("dscandir: file = ", summary), std::string::npos) << log;  // the job pass ran
  EXPECT_TRUE(file_arrived(beta, first, "arrives whole\r\n")) << log;
}

}  // namespace
}  // namespace line_test
