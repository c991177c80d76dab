// The whole-file check between two nodes, over a line that damages blocks
// past the 'g' checksum: the relay between the two changes the first byte
// of one data packet in so many to a value the checksum does not see (as
// a noisy line does now and then). The file arrives intact, or stays
// queued at its sender; it is never confirmed with wrong bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/node.h"

namespace {

using test_node::Node;

test_node::NodeSetup setup(const std::string& name, const std::string& peer) {
  test_node::NodeSetup s;
  s.nodename = name;
  s.loginname = "U" + peer;
  s.loginpass = peer + "pass";
  s.mailserv = peer;
  s.clock = "fast:50";
  return s;
}

struct Case {
  const char* name;
  bool mail;        // a mail (one E command) rather than a file (S)
  int blind, most;  // one full data packet in `blind` damaged, `most` at most (0: all)
  bool arrives;
};

class WholeCheck : public ::testing::TestWithParam<Case> {};

// Node a calls node b through the relay and sends it the file or mail.
TEST_P(WholeCheck, DamagedPastTheChecksumGoesAgainOrStays) {
  const Case& c = GetParam();
  harness::TempDir dir;
  Node a(dir / "a", setup("nodea", "nodeb")), b(dir / "b", setup("nodeb", "nodea"));
  a.write_systems("nodeb Any COM1 DIR 9600 g ogin:--ogin: Unodea ssword: nodeapass\n");
  b.write_systems("nodea Any COM1 DIR 9600 g\n");
  std::string content = harness::random_bytes(20 * 1024, 11);
  std::string body;
  if (c.mail) {
    for (size_t i = 0; i < content.size(); ++i)
      body += static_cast<char>('a' + static_cast<unsigned char>(content[i]) % 26);
    ASSERT_EQ(a.send_mail({"nodeb!user"}, "Subject: big\n\n" + body + "\n").status, 0);
  } else {
    harness::make_dirs(a.root() + "/home/user");
    harness::write_file(a.root() + "/home/user/file0", content);
    ASSERT_EQ(a.command("uucp", {"C:\\home\\user\\file0", "nodeb!~/file0"}).status, 0);
  }
  std::vector<std::string> queued = a.work_files();
  std::vector<std::string> relay_argv = {
      harness::bin("proto_faulty_line"), "0",       "0",  "--ready", dir / "ready", "--blind",
      std::to_string(c.blind),           "--limit", "120"};
  if (c.most > 0) relay_argv.insert(relay_argv.end(), {"--blind-most", std::to_string(c.most)});
  harness::Process relay(relay_argv, harness::Env{});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  ASSERT_EQ(ports.size(), 2u);
  auto answering = b.start({"-r0"}, "tcp:127.0.0.1:" + std::to_string(ports[1]));
  harness::Result call = a.start({"-r1", "-snodeb"}, "tcp:127.0.0.1:" + std::to_string(ports[0]))->wait(120);
  harness::Result answer = answering->wait(60);
  harness::Result line = relay.wait(20);
  std::string logs = "--- nodea:\n" + a.log() + "--- nodeb:\n" + b.log() + "--- line:\n" + line.err;
  ASSERT_FALSE(call.timed_out) << logs;
  size_t blind = line.err.find("blind=");
  ASSERT_NE(blind, std::string::npos) << logs;
  EXPECT_GE(std::atol(line.err.c_str() + blind + 6), c.arrives ? 1 : 4) << "packets damaged past the checksum";
  EXPECT_NE(b.log().find("arrived damaged"), std::string::npos) << logs;

  std::string got = c.mail ? b.mailbox("user") : harness::read_file(b.public_dir() + "/file0");
  if (c.arrives) {
    if (c.mail)
      EXPECT_NE(got.find(body), std::string::npos) << logs;
    else
      EXPECT_TRUE(got == content) << logs;
    EXPECT_TRUE(a.work_files().empty()) << logs;
    // Only the piece (4 KB) whose check differs, the one that holds the
    // damaged packet, is sent again: what came before and after it stays.
    EXPECT_NE(a.log().find("arrived damaged at nodeb; sending it again from byte 4096 to 8192 (1 of 3)"),
              std::string::npos)
        << logs;
    EXPECT_NE(b.log().find("bytes 4096 to 8192 of "), std::string::npos) << logs;
    if (!c.mail) {
      EXPECT_NE(a.log().find("sent 1 file 24576 bytes"), std::string::npos) << "20 KB, 4 KB again\n" << logs;
    }
    EXPECT_NE(a.log().find(", 1 resent for damage"), std::string::npos) << logs;
  } else {
    // Every time damaged: nothing was confirmed, nothing named, and the
    // job waits whole for the next call, which uuq says.
    EXPECT_TRUE(got.empty()) << logs;
    EXPECT_EQ(a.work_files(), queued) << logs;
    EXPECT_NE(a.log().find("arrived damaged at nodeb 4 times"), std::string::npos) << logs;
    EXPECT_NE(a.show_queue().out.find("arrived damaged at the neighbour each time it went"), std::string::npos)
        << a.show_queue().out;
    EXPECT_NE(a.command("uuq", {"-H"}).out.find("nodeb: 3 files arrived damaged there and went again"),
              std::string::npos)
        << a.command("uuq", {"-H"}).out;
  }
  EXPECT_EQ(call.status, 0) << logs;
  EXPECT_EQ(answer.status, 0) << logs;
  // A file that arrived is named; of one still queued, the receiver keeps
  // only a partial, which its sender's next offer cuts back to what it
  // proves good.
  if (c.arrives) {
    for (const std::string& name : b.spool_files()) EXPECT_NE(name.rfind("incoming/", 0), 0u) << name << "\n" << logs;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, WholeCheck,
                         ::testing::Values(Case{"FileDamagedOnceArrivesIntact", false, 20, 1, true},
                                           Case{"MailDamagedOnceArrivesIntact", true, 20, 1, true},
                                           Case{"FileDamagedEachTimeStaysQueued", false, 20, 0, false}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
