// A job that arrives a second time: the sender never read the "CY" for its
// execute file (the call broke just then), so it sends it again in the next
// call, after the first copy has run and its data file is gone. The protocol
// cannot tell the two apart; the job pass must not deliver an empty mail.
#include <gtest/gtest.h>

#include "e2e/e2e_node.h"

namespace {

TEST(DuplicateJob, AJobWhoseDataIsGoneDeliversNothing) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  harness::TempDir tmp;
  e2e::NodeSetup setup;
  setup.nodename = "nodeb";
  e2e::Node node(tmp / "b", setup);
  // nodea's line has no chat, and the port is not wired: the call fails at
  // once and the job pass runs the jobs from nodea.
  node.write_systems("nodea Any COM1 DIR 9600 g\n");
  harness::write_file(node.spool("x_nodea0.002"), "U uucp nodea\nF D.nodea0001\nI D.nodea0001\nC rmail user\n");
  auto run = node.start({"-r1", "-snodea"}, "", "fast:100");
  harness::Result r = run->wait(60);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(node.mailbox("user"), "");
  EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
}

}  // namespace
