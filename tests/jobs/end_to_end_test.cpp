// A received rmail job from end to end, with two runs of the built node per
// call over loopback TCP: nodea, the mail server of pcnode, queues a message
// for joe at pcnode and for far!bob beyond it and calls pcnode. The job pass
// there delivers to joe and queues a forwarding job for nodea, which leaves
// with pcnode's next call to nodea, where it is run in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"
#include "support/node.h"

namespace {

using test_node::Node;

// nodea and pcnode are each other's mail server; each logs in to the other
// as U<its own name> with the password <its own name>pw.
test_node::NodeSetup setup_of(const std::string& name, const std::string& server) {
  test_node::NodeSetup s;
  s.nodename = name;
  s.mailserv = server;
  s.domain = name + ".uucp";
  s.loginname = "U" + server;
  s.loginpass = server + "pw";
  s.clock = "fast:20";
  return s;
}

void make_neighbours(const Node& node) {
  const test_node::NodeSetup& s = node.setup();
  node.write_systems(s.mailserv + " Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: U" + s.nodename + " ssword: " +
                     s.nodename + "pw\n");
}

void call(const Node& caller, const Node& answerer) {
  auto answering = answerer.start({"-r0"}, "listen:127.0.0.1:0");
  int port = answerer.listening_port();
  ASSERT_GT(port, 0) << "the answering node does not listen";
  harness::Result calling =
      caller.start({"-r1", "-s" + answerer.name()}, "tcp:127.0.0.1:" + std::to_string(port))->wait(60);
  harness::Result answered = answering->wait(30);
  ASSERT_EQ(calling.status, 0) << calling.err;
  ASSERT_EQ(answered.status, 0) << answered.err;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(JobsEndToEnd, ReceivedMailIsDeliveredAndForwardedOnTheNextCall) {
  for (const char* program : {"uunode", "uumail"}) {
    if (access(harness::bin(program).c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built yet";
  }
  harness::TempDir dir;
  Node nodea(dir / "nodea", setup_of("nodea", "pcnode")), pcnode(dir / "pcnode", setup_of("pcnode", "nodea"));
  make_neighbours(nodea);
  make_neighbours(pcnode);
  const std::string message = "Subject: end to end\n\nfrom nodea to joe and far!bob\n";
  ASSERT_EQ(nodea.send_mail({"pcnode!joe", "pcnode!far!bob"}, message).status, 0);
  // Mail the other way in the same call, with the same sequence numbers.
  const std::string reply = "Subject: other way\n\nfrom pcnode to ann\n";
  ASSERT_EQ(pcnode.send_mail({"nodea!ann"}, reply).status, 0);

  call(nodea, pcnode);
  EXPECT_TRUE(contains(pcnode.mailbox("joe"), message));
  EXPECT_TRUE(contains(nodea.mailbox("ann"), reply));
  std::vector<std::string> waiting = pcnode.work_files();
  ASSERT_EQ(waiting.size(), 3u) << ::testing::PrintToString(waiting);
  EXPECT_EQ(waiting[0].substr(0, 8), "c_nodea0");
  std::string job;
  for (const auto& f : waiting) job += harness::read_file(pcnode.spool(f));
  EXPECT_TRUE(contains(job, "C rmail far!bob\n")) << job;
  EXPECT_TRUE(contains(job, message));
  EXPECT_TRUE(nodea.work_files().empty());

  call(pcnode, nodea);
  EXPECT_TRUE(pcnode.work_files().empty()) << ::testing::PrintToString(pcnode.work_files());
  // far!bob is beyond nodea too: its job pass queued the message for its own
  // mail server, in one more forwarding job.
  std::string forwarded;
  for (const auto& f : nodea.work_files()) forwarded += harness::read_file(nodea.spool(f));
  EXPECT_TRUE(contains(forwarded, "C rmail far!bob\n")) << forwarded;
  EXPECT_TRUE(contains(forwarded, message));
}

}  // namespace
