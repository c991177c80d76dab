// Runs that share a spool while they receive: two neighbours calling in at
// once on two lines, and a receiver killed in the middle of a file. Every
// file must be stored exactly once, whole and under a name of its own, and
// nothing cut may show where the user looks.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "e2e/e2e_pair.h"

namespace {

using e2e::Node;
using e2e::NodeSetup;

bool tools_present() { return e2e::node_built() && harness::exists(harness::bin("proto_faulty_line")); }

NodeSetup setup_of(const std::string& name, const std::string& login) {
  NodeSetup s;
  s.nodename = name;
  s.mailserv = name == "pcnode" ? "nodea" : "pcnode";
  s.domain = name + ".uucp";
  s.loginname = login;
  s.loginpass = "pw";
  s.clock = "fast:20";
  return s;
}

// A file for the neighbour, to arrive in its public directory as
// ~/destination: its data file here and its work file line.
void queue_public(const Node& node, const std::string& neighbour, long seq, const std::string& destination,
                  const std::string& content) {
  std::string source = Node::spool_name('D', neighbour, seq);
  harness::write_file(node.spool(Node::local_name('D', neighbour, seq)), content);
  std::string work = node.spool(Node::local_name('C', neighbour, seq));
  harness::write_file(work, "S " + source + " ~/" + destination + " uucp - " + source + " 0666 uucp\r\n");
}

std::multiset<std::string> contents_of(const std::string& dir) {
  std::multiset<std::string> found;
  for (const std::string& name : harness::list_dir(dir)) found.insert(harness::read_file(dir + "/" + name));
  return found;
}

// One receiving node and the two neighbours that call it, each on its own
// line: two slave runs of the receiver share its spool.
struct Callers {
  explicit Callers(const std::string& dir)
      : receiver(dir + "/pc", setup_of("pcnode", "Ucaller")),
        a(dir + "/a", setup_of("nodea", "Upcnode")),
        b(dir + "/b", setup_of("nodeb", "Upcnode")) {
    receiver.write_systems("nodea Any COM1 DIR 9600 g \"\" \"\"\nnodeb Any COM1 DIR 9600 g \"\" \"\"\n");
    for (const Node* caller : {&a, &b})
      caller->write_systems("pcnode Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Ucaller ssword: pw\n");
  }
  Node receiver, a, b;
};

using test_node::HostLocks;

// The host's locks for the test's runs, as long as the test goes on.
class WithHostLocks {
 public:
  explicit WithHostLocks(HostLocks locks) { test_node::give_host_locks(locks); }
  ~WithHostLocks() { test_node::give_host_locks(HostLocks::all); }
  WithHostLocks(const WithHostLocks&) = delete;
  WithHostLocks& operator=(const WithHostLocks&) = delete;
};

std::string locks_name(const ::testing::TestParamInfo<HostLocks>& locks) {
  return test_node::host_locks_name(locks.param);
}

// Two neighbours call in at once, round after round, each with 20 files:
// 18 for the spool (names of its own) and 2 for the public directory under
// the names the other neighbour uses too, so that the two runs store files
// under one name at the same moment. With every kind of lock a host gives.
class TwoCallers : public ::testing::TestWithParam<HostLocks> {};

TEST_P(TwoCallers, AtOnceEachFileStoredOnceUnderItsOwnName) {
  if (!tools_present()) GTEST_SKIP() << "the node is not built yet";
  WithHostLocks locks(GetParam());
  harness::TempDir tmp;
  Callers net(tmp.path());
  std::map<std::string, std::string> spool_files;  // local name on the receiver -> content
  std::multiset<std::string> public_files;
  constexpr int kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (Node* caller : {&net.a, &net.b}) {
      for (long i = 1; i <= 18; ++i) {
        long seq = round * 100 + i;
        std::string content = harness::random_bytes(static_cast<size_t>(700 + 97 * i), static_cast<unsigned>(seq)) +
                              caller->name() + std::to_string(seq);
        spool_files[caller->queue("pcnode", seq, content)] = content;
      }
      for (long i = 19; i <= 20; ++i) {
        std::string content = caller->name() + " round " + std::to_string(round) + " file " + std::to_string(i);
        queue_public(*caller, "pcnode", round * 100 + i, "report" + std::to_string(i) + ".txt", content);
        public_files.insert(content);
      }
    }
    std::vector<std::unique_ptr<harness::Process>> answering;
    std::vector<int> ports;
    for (const char* line : {"one", "two"}) {
      harness::Env env = net.receiver.env("listen:127.0.0.1:0");
      env["PC_LISTEN_FILE"] = tmp.path() + "/port." + line;
      std::remove(env["PC_LISTEN_FILE"].c_str());
      answering.push_back(
          std::make_unique<harness::Process>(std::vector<std::string>{harness::bin("uunode"), "-r0"}, env));
      ports.push_back(harness::wait_for_port(env["PC_LISTEN_FILE"], 10));
      ASSERT_GT(ports.back(), 0);
    }
    auto call_a = net.a.start({"-r1", "-spcnode"}, "tcp:127.0.0.1:" + std::to_string(ports[0]));
    auto call_b = net.b.start({"-r1", "-spcnode"}, "tcp:127.0.0.1:" + std::to_string(ports[1]));
    for (auto* call : {&call_a, &call_b}) {
      harness::Result r = (*call)->wait(60);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    for (auto& run : answering) {
      harness::Result r = run->wait(30);
      EXPECT_EQ(r.status, 0) << r.err << net.receiver.log();
    }
    EXPECT_TRUE(net.a.work_files().empty()) << ::testing::PrintToString(net.a.work_files());
    EXPECT_TRUE(net.b.work_files().empty()) << ::testing::PrintToString(net.b.work_files());

    std::vector<std::string> stored = net.receiver.spool_files();
    std::vector<std::string> expected;
    for (auto& [name, content] : spool_files) expected.push_back(name);
    EXPECT_EQ(stored, expected);
    for (auto& [name, content] : spool_files)
      EXPECT_TRUE(harness::read_file(net.receiver.spool(name)) == content) << name << " is not as sent";
    EXPECT_EQ(contents_of(net.receiver.public_dir()), public_files);
  }
  EXPECT_EQ(net.receiver.log().find("cannot write"), std::string::npos) << net.receiver.log();
  EXPECT_TRUE(harness::list_dir(net.receiver.spool("incoming")).empty())
      << ::testing::PrintToString(harness::list_dir(net.receiver.spool("incoming")));
}

INSTANTIATE_TEST_SUITE_P(SharedSpool, TwoCallers,
                         ::testing::Values(HostLocks::all, HostLocks::no_record_locks, HostLocks::none), locks_name);

// The receiver killed at a point drawn from the seed within the bytes of
// the call, then called again: what the public directory and the mailbox
// hold is always whole, every file the sender was told is stored is there,
// and after the second call every file is there exactly once, with nothing
// left on its way in. Some seeds again with the hosts that give fewer
// locks, where a killed run's incoming file is told by other means.
class KilledReceiver : public ::testing::TestWithParam<std::tuple<unsigned, HostLocks>> {};

TEST_P(KilledReceiver, LeavesNothingPartialAndLosesNothing) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  unsigned seed = std::get<0>(GetParam());
  WithHostLocks locks(std::get<1>(GetParam()));
  harness::TempDir tmp;
  e2e::NodePair pair(tmp.path());
  std::map<std::string, std::string> sent;  // public name -> content
  for (long i = 1; i <= 20; ++i) {
    std::string name = "file" + std::to_string(i);  // a DOS name as it stands
    sent[name] = harness::random_bytes(static_cast<size_t>(1500 + 211 * i), seed * 100 + static_cast<unsigned>(i));
    queue_public(pair.a, "nodeb", i, name, sent[name]);
  }
  ASSERT_EQ(pair.a.send_mail({"nodeb!user"}, e2e::test_mail("killed")).status, 0);
  std::mt19937 draw(seed);
  e2e::Kill kill{std::uniform_int_distribution<long>(200, 60000)(draw), false};
  e2e::Line line;
  line.clock = "fast:200";
  bool killed = e2e::call_over_line(pair.a, pair.b, line, kill).killed;
  std::printf("seed %u: receiver killed after %ld bytes%s, %zu file(s) left on the way in\n", seed,
              kill.after_bytes, killed ? "" : " (the call ended before)",
              harness::list_dir(pair.b.spool("incoming")).size());
  SCOPED_TRACE("seed " + std::to_string(seed) + ": receiver killed after " + std::to_string(kill.after_bytes) +
               " bytes" + (killed ? "" : " (the call ended before)"));

  auto check_public = [&](bool all_there) {
    std::vector<std::string> there = harness::list_dir(pair.b.public_dir());
    for (const std::string& name : there) {
      ASSERT_TRUE(sent.count(name)) << "a file of no sender: " << name;
      EXPECT_TRUE(harness::read_file(pair.b.public_dir() + "/" + name) == sent[name]) << name << " is cut";
    }
    for (auto& [name, content] : sent) {
      bool stored = std::find(there.begin(), there.end(), name) != there.end();
      // The sender removes its copy only when it is told the file is stored.
      bool confirmed = !harness::exists(pair.a.spool(Node::local_name('D', "nodeb", std::stol(name.substr(4)))));
      if (confirmed || all_there) {
        EXPECT_TRUE(stored) << name << " lost";
      }
    }
    auto mail = e2e::count_mail(pair.b.mailbox("user"));
    for (auto& [token, count] : mail) EXPECT_EQ(count.damaged, 0) << token;
    if (all_there) {
      EXPECT_EQ(mail["killed"].whole, 1);
    }
  };
  check_public(false);
  e2e::call_over_line(pair.a, pair.b, e2e::Line{});
  check_public(true);
  EXPECT_TRUE(harness::list_dir(pair.b.spool("incoming")).empty())
      << ::testing::PrintToString(harness::list_dir(pair.b.spool("incoming")));
  EXPECT_TRUE(pair.a.work_files().empty()) << ::testing::PrintToString(pair.a.work_files());
}

std::string seed_and_locks(const ::testing::TestParamInfo<std::tuple<unsigned, HostLocks>>& param) {
  return std::to_string(std::get<0>(param.param)) + "_" + test_node::host_locks_name(std::get<1>(param.param));
}

INSTANTIATE_TEST_SUITE_P(SharedSpool, KilledReceiver,
                         ::testing::Combine(::testing::Range(1u, 13u), ::testing::Values(HostLocks::all)),
                         seed_and_locks);
INSTANTIATE_TEST_SUITE_P(FewerLocks, KilledReceiver,
                         ::testing::Combine(::testing::Range(1u, 5u),
                                            ::testing::Values(HostLocks::no_record_locks, HostLocks::none)),
                         seed_and_locks);

}  // namespace
