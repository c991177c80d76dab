// A job cut off in the middle of its data leaves nothing behind for the
// files after it. In a run that calls every neighbour, one neighbour
// announces a job in one E command, has "EY" and drops the line; the next
// neighbour's plain file and its letter must arrive as they were sent:
// the cut command is applied to neither, and nothing is queued back to
// the neighbour that cut off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_node.h"

namespace {

TEST(CutJob, NothingOfACutECommandReachesTheNextNeighboursFiles) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  harness::TempDir tmp;
  e2e::Node pc{tmp / "pc", [] {
                 e2e::NodeSetup s;
                 s.mailserv = "good";
                 s.clock = "fast:20";
                 return s;
               }()};
  e2e::Node evil{tmp / "evil", e2e::answering_neighbour("evil")},
      good{tmp / "good", e2e::answering_neighbour("good")};
  pc.write_systems(
      "evil Any COM1 DIR 9600 g\n"
      "good Any COM2 DIR 9600 g \"\" \"\" ogin:--ogin: Upcnode ssword: pcnodepw\n");
  evil.write_systems("pcnode Any COM1 DIR 9600 g\n");
  good.write_systems("pcnode Any COM1 DIR 9600 g\n");
  // A letter to more readers than one E command holds goes as its two
  // files, as plain S commands; then a plain file for the public directory.
  std::vector<std::string> readers{"pcnode!joe"};
  for (int i = 1; i <= 8; ++i) readers.push_back("pcnode!listreader" + std::to_string(i));
  ASSERT_EQ(good.send_mail(readers, "Subject: for joe\n\nhello joe\n").status, 0);
  harness::write_file(tmp / "plain.txt", "a plain file\n");
  ASSERT_EQ(good.command("uucp", {tmp / "plain.txt", "pcnode!~/plain.txt"}).status, 0);

  auto evil_run = evil.start({"E D.0001 D.evil0001 uucp -C D.0001 0666 \"\" 0x400 rmail evil!spy"},
                             "listen:127.0.0.1:0", "", "cut_job_sender");
  int evil_port = evil.listening_port();
  auto good_run = good.start({"-r0"}, "listen:127.0.0.1:0");
  int good_port = good.listening_port();
  ASSERT_GT(evil_port, 0);
  ASSERT_GT(good_port, 0);

  harness::Env env = pc.env("tcp:127.0.0.1:" + std::to_string(evil_port));
  env["COM2"] = "tcp:127.0.0.1:" + std::to_string(good_port);
  harness::Result r = harness::run({harness::bin("uunode"), "-sall"}, env, 120);
  harness::Result cut = evil_run->wait(30);
  EXPECT_EQ(cut.status, 0) << cut.err << evil.log() << pc.log();
  good_run->wait(30);

  for (const std::string& reader : {std::string("joe"), std::string("listreader8")})
    EXPECT_NE(pc.mailbox(reader).find("Subject: for joe\n\nhello joe\n"), std::string::npos) << reader << pc.log();
  EXPECT_EQ(harness::read_file(pc.public_dir() + "/plain.txt"), "a plain file\n") << pc.log();
  std::string log = pc.log();
  EXPECT_EQ(log.find("spy"), std::string::npos) << log;
  // No job left to run, none queued to a neighbour: the spool holds no
  // work, data or execute file, stray or not.
  for (const std::string& f : pc.work_files()) ADD_FAILURE() << "left in the spool: " << f;
  EXPECT_TRUE(good.work_files().empty()) << ::testing::PrintToString(good.work_files());
}

}  // namespace
