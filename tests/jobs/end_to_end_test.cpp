// A received rmail job from end to end, with two runs of the built node per
// call over loopback TCP: nodea, the mail server of pcnode, queues a message
// for joe at pcnode and for far!bob beyond it and calls pcnode. The job pass
// there delivers to joe and queues a forwarding job for nodea, which leaves
// with pcnode's next call to nodea, where it is run in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/harness.h"

namespace {

struct Node {
  std::string root, name, mailserv;

  Node(const std::string& dir, const std::string& node, const std::string& server)
      : root(dir), name(node), mailserv(server) {
    for (const char* sub : {"usr/spool/uucp", "usr/spool/uupublic", "usr/lib/uucp", "usr/mail", "tmp"})
      harness::make_dirs(root + "/" + sub);
    harness::write_file(root + "/usr/lib/uucp/systems", mailserv + " Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: U" +
                                                              name + " ssword: " + name + "pw\n");
  }
  harness::Env env(const std::string& com1 = "") const {
    harness::Env e{{"PC_DRIVE_ROOT", root},     {"NAME", "user"},          {"NODENAME", name},
                   {"MAILSERV", mailserv},      {"DOMAIN", name + ".uucp"}, {"LOGINNAME", "U" + mailserv},
                   {"LOGINPASS", mailserv + "pw"}, {"PC_CLOCK", "fast:20"},
                   {"PC_LISTEN_FILE", root + "/listen.port"}};
    if (!com1.empty()) e["COM1"] = com1;
    return e;
  }
  std::string spool(const std::string& name_in_spool) const { return root + "/usr/spool/uucp/" + name_in_spool; }
  // Work, data and execute files in the spool.
  std::vector<std::string> queued() const {
    std::vector<std::string> files;
    for (const auto& f : harness::list_dir(root + "/usr/spool/uucp"))
      if (f[1] == '_' && (f[0] == 'c' || f[0] == 'd' || f[0] == 'x')) files.push_back(f);
    return files;
  }
};

void call(const Node& caller, const Node& answerer) {
  std::filesystem::remove(answerer.root + "/listen.port");
  harness::Process answering({harness::bin("uunode"), "-r0"}, answerer.env("listen:127.0.0.1:0"));
  int port = harness::wait_for_port(answerer.root + "/listen.port", 10);
  ASSERT_GT(port, 0) << "the answering node does not listen";
  harness::Result calling = harness::run({harness::bin("uunode"), "-r1", "-s" + answerer.name},
                                         caller.env("tcp:127.0.0.1:" + std::to_string(port)), 60);
  harness::Result answered = answering.wait(30);
  ASSERT_EQ(calling.status, 0) << calling.err;
  ASSERT_EQ(answered.status, 0) << answered.err;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(JobsEndToEnd, ReceivedMailIsDeliveredAndForwardedOnTheNextCall) {
  for (const char* program : {"uunode", "uumail"}) {
    if (access(harness::bin(program).c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built yet";
  }
  harness::TempDir dir;
  Node nodea(dir / "nodea", "nodea", "pcnode"), pcnode(dir / "pcnode", "pcnode", "nodea");
  const std::string message = "Subject: end to end\n\nfrom nodea to joe and far!bob\n";
  ASSERT_EQ(harness::run({harness::bin("uumail"), "pcnode!joe", "pcnode!far!bob"}, nodea.env(), 30, "", message).status, 0);
  // Mail the other way in the same call, with the same sequence numbers.
  const std::string reply = "Subject: other way\n\nfrom pcnode to ann\n";
  ASSERT_EQ(harness::run({harness::bin("uumail"), "nodea!ann"}, pcnode.env(), 30, "", reply).status, 0);

  call(nodea, pcnode);
  EXPECT_TRUE(contains(harness::read_file(pcnode.root + "/usr/mail/joe"), message));
  EXPECT_TRUE(contains(harness::read_file(nodea.root + "/usr/mail/ann"), reply));
  std::vector<std::string> waiting = pcnode.queued();
  ASSERT_EQ(waiting.size(), 3u) << ::testing::PrintToString(waiting);
  EXPECT_EQ(waiting[0].substr(0, 8), "c_nodea0");
  std::string job;
  for (const auto& f : waiting) job += harness::read_file(pcnode.spool(f));
  EXPECT_TRUE(contains(job, "C rmail  far!bob\n")) << job;
  EXPECT_TRUE(contains(job, message));
  EXPECT_TRUE(nodea.queued().empty());

  call(pcnode, nodea);
  EXPECT_TRUE(pcnode.queued().empty()) << ::testing::PrintToString(pcnode.queued());
  // far!bob is beyond nodea too: its job pass queued the message for its own
  // mail server, in one more forwarding job.
  std::string forwarded;
  for (const auto& f : nodea.queued()) forwarded += harness::read_file(nodea.spool(f));
  EXPECT_TRUE(contains(forwarded, "C rmail  far!bob\n")) << forwarded;
  EXPECT_TRUE(contains(forwarded, message));
}

}  // namespace
