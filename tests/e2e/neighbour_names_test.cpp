// Neighbours whose names begin one another's (hub and hubby): real calls
// between two nodes in both roles, the job pass and uuq. Nothing of one is
// ever sent to, run for, read by or removed by the other; and a systems file
// whose neighbours' spool files cannot be told apart is refused by the node
// and by uuq -n, naming the two lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "e2e/e2e_node.h"

namespace {

using e2e::Node;
using e2e::NodeSetup;

NodeSetup setup_of(const std::string& name, const std::string& caller) {
  NodeSetup s;
  s.nodename = name;
  s.mailserv = caller;
  s.domain = name + ".uucp";
  s.loginname = "U" + caller;  // what a caller must give here
  s.loginpass = caller + "pw";
  s.clock = "fast:20";
  return s;
}

// The systems line for calling `other` as `self`, waking it with a CR.
std::string line_for(const std::string& other, const std::string& self) {
  return other + " Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: U" + self + " ssword: " + self + "pw\n";
}

struct Call {
  harness::Result caller, answerer;
};

Call call(const Node& caller, const Node& answerer) {
  auto answering = answerer.start({"-r0", "-x5"}, "listen:127.0.0.1:0");
  int port = answerer.listening_port();
  Call run;
  if (port < 0) return run;
  auto calling = caller.start({"-r1", "-s" + answerer.name(), "-x5"}, "tcp:127.0.0.1:" + std::to_string(port));
  run.caller = calling->wait(60);
  run.answerer = answering->wait(60);
  return run;
}

class NeighbourNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  }
  bool in_spool(const Node& node, const std::string& file) { return harness::exists(node.spool(file)); }
  // Queues a file of the node for `neighbour` under the spool name the
  // neighbour is to store it as (a crafted one, for a hostile neighbour).
  void queue_as(const Node& node, const std::string& neighbour, long seq, const std::string& remote_name,
                const std::string& content) {
    std::string source = Node::spool_name('D', neighbour, seq);
    harness::write_file(node.spool(Node::local_name('D', neighbour, seq)), content);
    std::string work = node.spool(Node::local_name('C', neighbour, seq));
    harness::write_file(work, "S " + source + " " + remote_name + " uucp - " + source + " 0666 uucp\r\n");
  }
};

// pcnode knows hub and hubby; hub calls it, and is then called by it. hub
// tries what a hostile hub would: files named as hubby's, a job of its own
// that reads hubby's mail, and H while only hubby has work waiting.
TEST_F(NeighbourNames, HubNeverReachesHubbysWork) {
  Node pcnode("", setup_of("pcnode", "hub"));
  Node hub("", setup_of("hub", "pcnode"));
  pcnode.write_systems("hubby Any COM1 DIR 9600 g\n" + line_for("hub", "pcnode"));
  hub.write_systems(line_for("pcnode", "hub"));

  pcnode.queue("hubby", 5, "for hubby only\n");  // c_hubby0.001, d_hubby0.005
  harness::write_file(pcnode.spool("d_hubbyb.001"), "hubby's mail\n");  // received from hubby
  harness::write_file(pcnode.spool("x_hubbyx.002"), "U uucp hubby\nI D.hubbyB0001\nC rmail joe\n");
  harness::write_file(pcnode.spool("x_hub000.009"), "U uucp hub\nI D.hubbyB0001\nC rmail hub!evil\n");

  // uuq shows each neighbour's own work under its name.
  harness::Result queue = pcnode.show_queue();
  size_t hubby_at = queue.out.find("\nhubby:\n"), hub_at = queue.out.find("\nhub:\n");
  ASSERT_LT(hubby_at, hub_at) << queue.out;
  std::string of_hubby = queue.out.substr(hubby_at, hub_at - hubby_at), of_hub = queue.out.substr(hub_at);
  EXPECT_NE(of_hub.find("x_hub000.009"), std::string::npos) << queue.out;
  for (const char* hubbys : {"c_hubby", "x_hubby", "D.hubby0005"})
    EXPECT_EQ(of_hub.find(hubbys), std::string::npos) << queue.out;
  EXPECT_NE(of_hubby.find("c_hubby0.001"), std::string::npos) << queue.out;
  EXPECT_NE(of_hubby.find("x_hubbyx.002"), std::string::npos) << queue.out;

  // hub calls: its files named as hubby's are refused, one of its own is
  // taken; at its H the node has nothing for hub and hangs up.
  queue_as(hub, "pcnode", 7, "D.hubbyB0007", "planted data\n");
  queue_as(hub, "pcnode", 8, "X.hubbyX0008", "U uucp hubby\nI D.hubbyB0001\nC rmail hub!evil\n");
  std::string own = hub.queue("pcnode", 6, "hub's own file\n");
  Call in = call(hub, pcnode);
  EXPECT_EQ(in.caller.status, 0) << hub.log();
  std::string log = pcnode.log();
  EXPECT_NE(log.find("File D.hubbyB0007 refused (SN2)"), std::string::npos) << log;
  EXPECT_NE(log.find("File X.hubbyX0008 refused (SN2)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Sending"), std::string::npos) << log;
  EXPECT_EQ(hub.log().find("Receiving"), std::string::npos) << hub.log();
  EXPECT_TRUE(in_spool(pcnode, own));
  // The job pass runs every neighbour's jobs, each under its own name:
  // hub's job that names hubby's mail is refused and takes nothing with
  // it; hubby's own job delivers hubby's mail.
  EXPECT_NE(log.find("xqt: job x_hub000.009 refused, it names a file that is not one of its data files"),
            std::string::npos)
      << log;
  EXPECT_FALSE(in_spool(pcnode, "x_hub000.009"));
  EXPECT_NE(pcnode.mailbox("joe").find("hubby's mail\n"), std::string::npos) << log;
  EXPECT_FALSE(in_spool(pcnode, "x_hubbyx.002"));
  EXPECT_FALSE(in_spool(pcnode, "d_hubbyb.001"));
  EXPECT_TRUE(in_spool(pcnode, "c_hubby0.001"));
  EXPECT_TRUE(in_spool(pcnode, "d_hubby0.005"));
  // The one job queued for hub is the report of its refused job.
  int for_hub = 0;
  for (const std::string& file : pcnode.work_files()) for_hub += file.rfind("c_hub0", 0) == 0 ? 1 : 0;
  EXPECT_EQ(for_hub, 1) << ::testing::PrintToString(pcnode.work_files());

  // pcnode calls hub: hubby's work stays; hub gets the report, which
  // holds nothing of hubby's.
  Call out = call(pcnode, hub);
  EXPECT_EQ(out.caller.status, 0) << pcnode.log();
  std::string report = hub.mailbox("uucp");
  EXPECT_NE(report.find("Subject: Execution failed\n"), std::string::npos) << report << hub.log();
  EXPECT_NE(report.find("\trmail hub!evil\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("hubby's mail"), std::string::npos) << report;
  EXPECT_TRUE(in_spool(pcnode, "c_hubby0.001"));
  EXPECT_TRUE(in_spool(pcnode, "d_hubby0.005"));
  EXPECT_TRUE(harness::list_dir(hub.public_dir()).empty());

  // Cancelling a job of hub's that names hubby's mail leaves the mail.
  harness::write_file(pcnode.spool("d_hubbyb.001"), "hubby's mail\n");
  harness::write_file(pcnode.spool("x_hub000.010"), "U uucp hub\nI D.hubbyB0001\nC rmail joe\n");
  harness::Result cancel = pcnode.command("uuq", {"-k", "x_hub000.010"});
  EXPECT_EQ(cancel.status, 0) << cancel.err;
  EXPECT_NE(cancel.out.find("cancelled x_hub000.010 and its 0 data files"), std::string::npos) << cancel.out;
  EXPECT_TRUE(in_spool(pcnode, "d_hubbyb.001"));
}

// Neighbours named as the node's own lock files (WORK.LCK, uunames.LCK,
// SEQF.LCK), in either case, call pcnode and are called by it. Both sides
// queue a file under one spool name, so the file received meets the one
// queued, which the node moves aside under the work files' lock while it
// holds the neighbour's. No run hangs, and every file arrives.
TEST_F(NeighbourNames, NeighboursNamedAsTheNodesOwnLocksCallAndAreCalled) {
  for (const char* name : {"work", "WORK", "uunames", "seqf"}) {
    SCOPED_TRACE(name);
    Node pcnode("", setup_of("pcnode", name));
    Node other("", setup_of(name, "pcnode"));
    pcnode.write_systems(line_for(name, "pcnode"));
    other.write_systems(line_for("pcnode", name));
    for (long seq : {1, 2}) {
      SCOPED_TRACE(seq == 1 ? "called by it" : "calling it");
      std::string to_other = pcnode.queue(name, seq, "from pcnode\n");
      std::string to_pcnode = other.queue("pcnode", seq, std::string("from ") + name + "\n");
      Call run = seq == 1 ? call(other, pcnode) : call(pcnode, other);
      EXPECT_EQ(run.caller.status, 0) << run.caller.out << run.caller.err;
      EXPECT_EQ(run.answerer.status, 0) << run.answerer.err;
      for (std::string* stored : {&to_other, &to_pcnode})  // stored as the spool keeps names
        std::transform(stored->begin(), stored->end(), stored->begin(), [](char c) { return std::tolower(c); });
      EXPECT_EQ(harness::read_file(other.spool(to_other)), "from pcnode\n") << other.log();
      EXPECT_EQ(harness::read_file(pcnode.spool(to_pcnode)), std::string("from ") + name + "\n") << pcnode.log();
      for (const Node* side : {&pcnode, &other})
        for (const std::string& file : side->work_files()) EXPECT_NE(file.rfind("c_", 0), 0u) << file << " left";
    }
  }
}

// A conversation lock that cannot be opened (here a directory stands in
// its place) is an error with its cause, in either role: no call is made
// or taken, and nobody is told "RLCK", which says another run is talking
// to the neighbour. Once it is mended, the next call goes.
TEST_F(NeighbourNames, AConversationLockThatCannotBeOpenedFailsTheCallWithItsCause) {
  Node pcnode("", setup_of("pcnode", "hub"));
  Node hub("", setup_of("hub", "pcnode"));
  pcnode.write_systems(line_for("hub", "pcnode"));
  hub.write_systems(line_for("pcnode", "hub"));
  pcnode.queue("hub", 1, "for hub\n");
  harness::make_dirs(pcnode.spool("locks/hub.LCK/x"));
  Call in = call(hub, pcnode);
  EXPECT_EQ(in.answerer.status, 2);
  EXPECT_EQ(in.caller.status, 2);
  EXPECT_EQ(hub.log().find("RLCK"), std::string::npos) << hub.log();
  std::string log = pcnode.log();
  EXPECT_NE(log.find("hub: no conversation lock (\\usr\\spool\\uucp\\locks\\hub.LCK: "), std::string::npos) << log;
  EXPECT_NE(log.find("the call is not taken without the conversation lock"), std::string::npos) << log;
  EXPECT_EQ(log.find("RLCK"), std::string::npos) << log;

  harness::Result out = pcnode.start({"-r1", "-shub"}, "tcp:127.0.0.1:1")->wait(30);
  EXPECT_EQ(out.status, 2) << out.out << out.err;
  EXPECT_NE(out.out.find("hub: no conversation lock"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("another run is talking to it"), std::string::npos) << out.out;
  EXPECT_EQ(pcnode.work_files().size(), 2u);  // the file waits

  std::filesystem::remove_all(pcnode.spool("locks/hub.LCK"));
  Call mended = call(pcnode, hub);
  EXPECT_EQ(mended.caller.status, 0) << mended.caller.out;
  EXPECT_TRUE(pcnode.work_files().empty()) << ::testing::PrintToString(pcnode.work_files());
}

// Names the spool cannot keep apart: the node does not run (in either
// role) and uuq -n says which lines; names it can keep apart pass.
TEST_F(NeighbourNames, ASystemsFileWhoseNamesMeetInTheSpoolIsRefused) {
  struct Case {
    const char* systems;
    const char* said;  // nullptr: accepted
  } cases[] = {
      {"gateway Any COM1 DIR 9600 g\nhub Any COM1 DIR 9600 g\ngatewaz Any COM1 DIR 9600 g\n",
       "names gateway (line 1) and gatewaz (line 3)"},
      {"hub2 Any COM1 DIR 9600 g\nhub Any COM1 DIR 9600 g\n", "names hub2 (line 1) and hub (line 2)"},
      {"hub Any COM1 DIR 9600 g\nhubby Any COM1 DIR 9600 g\nhub2x Any COM1 DIR 9600 g\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.systems);
    Node node("", setup_of("pcnode", "hub"));
    node.write_systems(c.systems);
    harness::Result neighbours = node.command("uuq", {"-n"});
    harness::Result master = node.start({"-r1", "-sall"}, "")->wait(20);
    harness::Result slave = node.start({"-r0"}, "")->wait(20);
    if (c.said == nullptr) {
      EXPECT_EQ(neighbours.status, 0) << neighbours.err;
      EXPECT_EQ(neighbours.err, "");
      EXPECT_EQ(master.err.find("cannot be told apart"), std::string::npos) << master.err;
      continue;
    }
    EXPECT_EQ(neighbours.status, 255);
    EXPECT_NE(neighbours.err.find(c.said), std::string::npos) << neighbours.err;
    for (const harness::Result& run : {master, slave}) {
      EXPECT_EQ(run.status, 255);
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("cannot be told apart"), std::string::npos) << run.err;
    }
    EXPECT_NE(node.log().find(c.said), std::string::npos) << node.log();
  }
}

// A neighbour known by a name longer than a spool name keeps (13
// characters) is called by that name with -s, its file goes, and uuq finds
// its calls by the whole name.
TEST_F(NeighbourNames, ANeighbourWithALongNameIsCalledByItsWholeName) {
  const std::string far = "gateway-north";
  Node pcnode("", setup_of("pcnode", far));
  Node gateway("", setup_of(far, "pcnode"));
  pcnode.write_systems(line_for(far, "pcnode"));
  gateway.write_systems(line_for("pcnode", far));
  harness::write_file(pcnode.root() + "/note.txt", "for the gateway\n");
  harness::Result queued = pcnode.command("uucp", {pcnode.root() + "/note.txt", far + "!~/note.txt"});
  ASSERT_EQ(queued.status, 0) << queued.err;
  Call out = call(pcnode, gateway);
  EXPECT_EQ(out.caller.status, 0) << out.caller.err << pcnode.log();
  EXPECT_EQ(harness::read_file(gateway.public_dir() + "/note.txt"), "for the gateway\n");
  EXPECT_NE(pcnode.log().find("Call to gateway-north: ok"), std::string::npos) << pcnode.log();
  harness::Result log = pcnode.command("uuq", {"-l", far});
  EXPECT_NE(log.out.find("Calling gateway-north,"), std::string::npos) << log.out;
}

}  // namespace

