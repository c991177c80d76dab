// Two nodes of this system that call each other at the same moment: each
// master holds the other's lock for its own call, so each answering run
// finds its caller locked. The one whose name sorts lower gives way: its
// answering run waits until its own call has been refused and answers the
// other's, so the work of both moves in that one call, in every round.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/harness.h"
#include "support/node.h"

namespace {

using test_node::Node;

// Each node's line to the other, and a carriage return for the prompt at
// once.
std::string systems_line(const std::string& neighbour) {
  return neighbour + " Any COM1 DIR 9600 g \"\" \"\" ogin: Ualpha ssword: secret\n";
}

// A line with some latency from a master to the other node's answering
// run, as between two real nodes: the refusal that tells a master the
// neighbour is calling it too takes a moment to come, while the other
// node's answering run is deciding about its own caller.
struct Line {
  explicit Line(const std::string& ready)
      : relay({harness::bin("proto_faulty_line"), "0", "0", "--delay-ms", "30", "--ready", ready, "--limit", "60"},
              {}),
        ports(harness::wait_for_ports(ready, 2, 30)) {}
  harness::Process relay;
  std::vector<int> ports;  // the master's end, the answering run's end
};

TEST(CrossingCalls, TwoNodesDiallingEachOtherAtOnceMoveAllTheirWorkInTheFirstTry) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built yet";
  Node a("nodea"), b("nodeb");
  a.write_systems(systems_line("nodeb"));
  b.write_systems(systems_line("nodea"));
  constexpr int kRounds = 20;
  int moved = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string to_b = a.queue("nodeb", 100 + round, "from a, round " + std::to_string(round) + "\n");
    std::string to_a = b.queue("nodea", 200 + round, "from b, round " + std::to_string(round) + "\n");
    Line a_to_b(a.root() + "/line" + std::to_string(round)), b_to_a(b.root() + "/line" + std::to_string(round));
    ASSERT_EQ(a_to_b.ports.size(), 2u);
    ASSERT_EQ(b_to_a.ports.size(), 2u);
    auto a_answers = a.start({"-r0", "-x4"}, "tcp:127.0.0.1:" + std::to_string(b_to_a.ports[1]));
    auto b_answers = b.start({"-r0", "-x4"}, "tcp:127.0.0.1:" + std::to_string(a_to_b.ports[1]));
    auto a_calls = a.start({"-r1", "-snodeb", "-x4"}, "tcp:127.0.0.1:" + std::to_string(a_to_b.ports[0]));
    auto b_calls = b.start({"-r1", "-snodea", "-x4"}, "tcp:127.0.0.1:" + std::to_string(b_to_a.ports[0]));
    for (auto* run : {a_calls.get(), b_calls.get(), a_answers.get(), b_answers.get()})
      EXPECT_FALSE(run->wait(60).timed_out);
    bool both = harness::exists(b.spool(to_b)) && harness::exists(a.spool(to_a));
    EXPECT_TRUE(both) << "--- nodea:\n" << a.log() << "\n--- nodeb:\n" << b.log();
    if (both) ++moved;
  }
  EXPECT_EQ(moved, kRounds);
}

}  // namespace
