// The end-to-end tests' node and Taylor UUCP as its neighbour, and one call
// between them, shared by the tests with that neighbour (the benchmarks
// link e2e_taylor.cpp without GoogleTest, so this stays a header of its
// own).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/e2e_node.h"
#include "e2e/e2e_taylor.h"

namespace e2e {

// Both sides' logs, to show with a failed check.
inline std::string call_logs(const Node& node, const Taylor& taylor) {
  return "--- node log:\n" + node.log() + "\n--- neighbour log:\n" + taylor.log();
}

// The node ("pcnode", NodeSetup's defaults) with Taylor UUCP as its
// neighbour "taylor", each on its own drive under one temporary directory;
// the node's systems file reaches the neighbour on a direct line through
// its login prompts. With E2E_KEEP=DIR set, each test leaves both sides'
// files (logs, the neighbour's debug log of the wire) there.
class NeighbourTest : public ::testing::Test {
 protected:
  static constexpr const char* kSystems = "taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: pcpass\n";

  void SetUp() override { set_up(TaylorSetup{}); }
  void set_up(const TaylorSetup& ts) {
    if (!node_built()) GTEST_SKIP() << "the node is not built yet";
    if (!taylor_installed()) GTEST_SKIP() << "Taylor UUCP (Debian package uucp) is not installed";
    taylor = std::make_unique<Taylor>(tmp / "taylor", ts);
    node = std::make_unique<Node>(tmp / "pc", NodeSetup{});
    node->write_systems(kSystems);
  }
  void TearDown() override {
    if (const char* keep = std::getenv("E2E_KEEP")) harness::run({"/bin/cp", "-a", tmp.path(), keep}, {}, 30);
  }
  std::string diagnostics() const { return call_logs(*node, *taylor); }

  harness::TempDir tmp;
  std::unique_ptr<Taylor> taylor;
  std::unique_ptr<Node> node;
};

// The neighbour calls the node once, and the node runs its jobs.
inline void neighbour_calls(Node& node, const Taylor& taylor) {
  auto run = node.start({"-r0", "-x4"}, "listen:127.0.0.1:0");
  int port = node.listening_port();
  ASSERT_GT(port, 0) << "the node does not listen";
  taylor.call(port, 60);
  harness::Result r = run->wait(60);
  ASSERT_FALSE(r.timed_out) << call_logs(node, taylor);
}

}  // namespace e2e
