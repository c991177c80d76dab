// One call between the end-to-end tests' node and Taylor UUCP, shared by the
// tests that have the neighbour call in (the benchmarks link e2e_taylor.cpp
// without GoogleTest, so this stays a header of its own).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_node.h"
#include "e2e/e2e_taylor.h"

namespace e2e {

// Both sides' logs, to show with a failed check.
inline std::string call_logs(const Node& node, const Taylor& taylor) {
  return "--- node log:\n" + node.log() + "\n--- neighbour log:\n" + taylor.log();
}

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
