// Files and mail with Taylor UUCP as the neighbour where nothing may be
// lost or held up: files of every kind byte for byte in one call each way,
// a file the node will not store refused without holding up the mail
// behind it, and two names that meet in the node's 8.3 mapping.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_calls.h"

namespace {

class TaylorFiles : public e2e::NeighbourTest {
 protected:
  void SetUp() override {
    e2e::TaylorSetup ts;
    ts.packet = 1024;  // a 1 MB file in good time
    set_up(ts);
  }

  // The node calls the neighbour once.
  void call_neighbour() {
    int port = taylor->answer(90);
    ASSERT_GT(port, 0);
    auto run = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port));
    harness::Result r = run->wait(90);
    taylor->wait_answer(10);
    ASSERT_FALSE(r.timed_out) << diagnostics();
  }
  void neighbour_calls() { e2e::neighbour_calls(*node, *taylor); }
};

// Five files each way in one call, among them 1 MB of random bytes and an
// empty file: every one arrives byte for byte.
TEST_F(TaylorFiles, FiveFilesEachWayArriveByteForByte) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"random", harness::random_bytes(1 << 20, 13)},
      {"empty", ""},
      {"dostext", "line one\r\nline two\r\n\x1a"},
      {"one", "\x1a"},
      {"block", harness::random_bytes(64, 7)},
  };
  std::string work;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string n = std::to_string(900 + i);
    harness::write_file(node->spool("d_out" + n), files[i].second);  // D.out<n>
    work += "S D.out" + n + " ~/" + files[i].first + " uucp - D.out" + n + " 0666 uucp\r\n";
    ASSERT_EQ(taylor->queue_file(files[i].first, files[i].second).status, 0);
  }
  harness::write_file(node->spool("c_taylor.900"), work);
  call_neighbour();
  for (const auto& [name, content] : files) {
    std::string sent = taylor->public_file(name), got = harness::read_file(node->public_dir() + "/" + name);
    EXPECT_EQ(sent.size(), content.size()) << name;
    EXPECT_TRUE(sent == content) << name;
    EXPECT_EQ(got.size(), content.size()) << name;
    EXPECT_TRUE(got == content) << name;
  }
  EXPECT_TRUE(node->spool_files().empty()) << ::testing::PrintToString(node->spool_files());
  EXPECT_TRUE(taylor->queued().empty()) << ::testing::PrintToString(taylor->queued());
}

// A file for a destination the node will not store (absolute, a DOS
// device) is refused with "SN2": the neighbour drops it, and the mail
// queued behind it arrives in the same call.
TEST_F(TaylorFiles, AForbiddenFileIsRefusedAndTheMailBehindItArrives) {
  harness::write_file(taylor->dir() + "/pub/evil", "not for the node\n");
  for (const char* where : {"pcnode!/etc/evil", "pcnode!~/con"}) {
    ASSERT_EQ(harness::run({"/usr/bin/uucp", "-I", taylor->config(), "-r", "-C", taylor->dir() + "/pub/evil", where},
                           {}, 20, taylor->dir())
                  .status,
              0);
  }
  ASSERT_EQ(taylor->queue_mail("user", "Subject: behind\n\nstill comes\n").status, 0);
  neighbour_calls();
  EXPECT_NE(node->mailbox("user").find("Subject: behind\n\nstill comes\n"), std::string::npos) << diagnostics();
  std::string log = node->log();
  EXPECT_NE(log.find("File /etc/evil refused (SN2)"), std::string::npos) << log;
  EXPECT_NE(log.find("File ~/con refused (SN2)"), std::string::npos) << log;
  EXPECT_FALSE(harness::exists(node->root() + "/etc/evil"));
  // The neighbour gave both up ("permission denied by remote"): no work of
  // it is left to block its queue (it keeps a copy of its own aside).
  EXPECT_NE(taylor->log().find("permission denied by remote"), std::string::npos);
  for (const auto& file : taylor->queued()) EXPECT_EQ(file.find("C."), std::string::npos) << file;
}

// Two mails whose data files meet in the 8.3 mapping (D.taylorN0001 and
// D.taylorN1001 are both d_taylor.001): both are kept, and each job
// delivers its own mail.
TEST_F(TaylorFiles, TwoNamesThatMeetAreBothKeptAndBothMailsDelivered) {
  ASSERT_EQ(taylor->queue_mail("user", "Subject: first\n\none\n").status, 0);
  // The neighbour's sequence file (its own format) moved on by 1000.
  harness::write_file(taylor->dir() + "/spool/pcnode/SEQF", "1000\n");
  ASSERT_EQ(taylor->queue_mail("user", "Subject: second\n\ntwo\n").status, 0);
  neighbour_calls();
  std::string box = node->mailbox("user");
  EXPECT_NE(box.find("Subject: first\n\none\n"), std::string::npos) << diagnostics();
  EXPECT_NE(box.find("Subject: second\n\ntwo\n"), std::string::npos) << diagnostics();
  EXPECT_NE(node->log().find("d_taylor.001 is taken: the file is stored as d_taylor.$01"), std::string::npos)
      << node->log();
  EXPECT_TRUE(node->spool_files().empty()) << ::testing::PrintToString(node->spool_files());
}

// Jobs 666, 10666 and 20666 have "0666" in their spool names, and so has
// the destination: the node's uucp queues each, its S command goes whole,
// and the file arrives under its name.
TEST_F(TaylorFiles, JobNumbersHoldingTheModeArrive) {
  harness::write_file(node->root() + "/report.txt", "the report\n");
  for (long number : {666L, 10666L, 20666L}) {
    SCOPED_TRACE(number);
    for (const char* seq : {"/usr/lib/uucp/SEQF", "/usr/lib/uucp/SEQF.NEW"})
      harness::write_file(node->root() + seq, std::to_string(number) + "\n");
    std::string name = "r0666-" + std::to_string(number) + ".txt";
    harness::Result queued = node->command("uucp", {"\\report.txt", "taylor!~/" + name});
    ASSERT_EQ(queued.status, 0) << queued.err;
    EXPECT_NE(queued.out.find(std::to_string(number).substr(std::to_string(number).size() - 3)), std::string::npos)
        << queued.out;
    call_neighbour();
    EXPECT_EQ(taylor->public_file(name), "the report\n") << diagnostics();
    EXPECT_TRUE(node->spool_files().empty()) << ::testing::PrintToString(node->spool_files());
  }
}

}  // namespace
