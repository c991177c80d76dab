// The user's two commands on a real node directory: uumail hands a message
// to the node's mail delivery, uuq shows what waits in the spool.
#include <gtest/gtest.h>

#include "e2e/e2e_node.h"

namespace {

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    node.write_systems("hub Any COM1 DIR 9600 g\nfar Any COM1 DIR 9600 g\n");
  }
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", [] {
                   e2e::NodeSetup s;
                   s.mailserv = "hub";
                   return s;
                 }()};
};

TEST_F(Tools, UumailGivesAHeaderOnlyToAMessageWithout) {
  struct Case {
    const char* message;
    const char* delivered;  // the mailbox without its delivery lines
  } cases[] = {
      {"Just a line.\n", "From: user@pcnode.uucp\nTo: user\n\nJust a line.\n"},
      {"Subject: mine\n\nbody\n", "Subject: mine\n\nbody\n"},
      {"", "From: user@pcnode.uucp\nTo: user\n\n"},
  };
  for (const Case& c : cases) {
    harness::write_file(node.root() + "/usr/mail/user", "");
    harness::Result r = node.send_mail({"user"}, c.message);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::strip_delivery_lines(node.mailbox("user")), c.delivered) << c.message;
  }
}

TEST_F(Tools, UumailQueuesRemoteMailThatUuqShows) {
  ASSERT_EQ(node.send_mail({"hub!bob", "user"}, "Subject: s\n\nhello\n").status, 0);
  EXPECT_EQ(e2e::strip_delivery_lines(node.mailbox("user")), "Subject: s\n\nhello\n");
  // A job received from far, not run yet, and work nobody's systems line names.
  harness::write_file(node.spool("x_far000.007"), "U uucp far\nI D.far0007\nC rmail user\n");
  harness::write_file(node.spool("d_far000.007"), "12345");
  harness::write_file(node.spool("c_gone00.001"), "S D.gone0001 D.x uucp - D.gone0001 0666 uucp\r\n");

  harness::Result q = node.show_queue();
  EXPECT_EQ(q.status, 0) << q.err;
  const std::string& out = q.out;
  auto at = [&](const std::string& text) { return out.find(text); };
  EXPECT_NE(at("hub:\n    work c_hub000."), std::string::npos) << out;
  EXPECT_NE(at(" -> X.pcnode"), std::string::npos) << out;
  EXPECT_NE(at("far:\n    job  x_far000.007  rmail user\n      input D.far0007  5 bytes\n"), std::string::npos)
      << out;
  EXPECT_NE(at("(not in the systems file):\n    work c_gone00.001\n      D.gone0001 -> D.x  (missing)\n"),
            std::string::npos)
      << out;
  EXPECT_LT(at("hub:"), at("far:"));
}

TEST_F(Tools, UumailWithoutRecipientsDeliversNothing) {
  harness::Result r = node.send_mail({}, "lost?\n");
  EXPECT_EQ(r.status, 64);  // a usage error
  EXPECT_NE(r.err.find("usage: uumail"), std::string::npos);
  EXPECT_TRUE(node.spool_files().empty());
}

}  // namespace
