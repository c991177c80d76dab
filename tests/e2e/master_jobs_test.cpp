// A master run that calls two neighbours runs the jobs each of them
// brought, in its job pass at the end: not only those of the systems
// file's last line, whose mail would otherwise wait for the next call to
// its sender.
#include <gtest/gtest.h>

#include "e2e/e2e_node.h"

namespace {

TEST(MasterJobs, TheJobsOfEveryNeighbourCalledRun) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  harness::TempDir tmp;
  e2e::Node pc{tmp / "pc", [] {
                 e2e::NodeSetup s;
                 s.mailserv = "hub";
                 s.clock = "fast:20";
                 return s;
               }()};
  e2e::Node hub{tmp / "hub", e2e::answering_neighbour("hub")}, far{tmp / "far", e2e::answering_neighbour("far")};
  const char* chat = " DIR 9600 g \"\" \"\" ogin:--ogin: Upcnode ssword: pcnodepw\n";
  pc.write_systems(std::string("hub Any COM1") + chat + "far Any COM2" + chat);
  for (const e2e::Node* neighbour : {&hub, &far}) {
    neighbour->write_systems("pcnode Any COM1 DIR 9600 g\n");
    ASSERT_EQ(neighbour->send_mail({"pcnode!user"}, "Subject: from " + neighbour->name() + "\n\nhello\n").status, 0);
  }
  auto hub_run = hub.start({"-r0"}, "listen:127.0.0.1:0");
  int hub_port = hub.listening_port();
  auto far_run = far.start({"-r0"}, "listen:127.0.0.1:0");
  int far_port = far.listening_port();
  ASSERT_GT(hub_port, 0);
  ASSERT_GT(far_port, 0);

  harness::Env env = pc.env("tcp:127.0.0.1:" + std::to_string(hub_port));
  env["COM2"] = "tcp:127.0.0.1:" + std::to_string(far_port);
  harness::Result r = harness::run({harness::bin("uunode"), "-sall"}, env, 120);
  EXPECT_EQ(r.status, 0) << r.err;
  hub_run->wait(30);
  far_run->wait(30);
  std::string mailbox = pc.mailbox("user");
  EXPECT_NE(mailbox.find("Subject: from hub"), std::string::npos) << pc.log();
  EXPECT_NE(mailbox.find("Subject: from far"), std::string::npos) << pc.log();
  for (const std::string& f : pc.work_files()) ADD_FAILURE() << "left in the spool: " << f;
}

}  // namespace
