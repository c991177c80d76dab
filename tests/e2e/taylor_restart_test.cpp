// A file cut off by a line drop near its half goes on where it stopped in
// the next call, with Taylor UUCP as the neighbour in both directions of
// the call and of the file: the second call moves only the rest, and the
// file arrives byte for byte. When the file was changed or shrunk between
// the calls, what arrives is the file as sent last, never a mix.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/e2e_calls.h"
#include "support/connect_peer.h"

namespace {

constexpr long kSize = 1 << 20;
constexpr long kCutAt = kSize / 2;  // bytes on the line, both ways, before it drops

// The last "<key><number>" in the log: -1 when there is none.
long last_number_after(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  return at == std::string::npos ? -1 : std::atol(log.c_str() + at + key.size());
}

// How many bytes the last call's summary says went one way ("sent 1 file ").
long last_call_bytes(const std::string& log, const char* way) {
  size_t call = log.rfind("Call ");
  if (call == std::string::npos) return -1;
  size_t at = log.find(way, call);
  if (at == std::string::npos) return -1;
  long files = 0, bytes = -1;
  std::sscanf(log.c_str() + at + std::strlen(way), " %ld file%*[s] %ld bytes", &files, &bytes);
  if (bytes < 0) std::sscanf(log.c_str() + at + std::strlen(way), " %ld file %ld bytes", &files, &bytes);
  return bytes;
}

enum class Change { none, changed, shrunk };

struct Case {
  const char* name;
  bool node_sends;
  Change change;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TaylorRestart : public e2e::NeighbourTest, public ::testing::WithParamInterface<Case> {
 protected:
  // The node calls the neighbour; with cut_after, the line drops there.
  void node_calls(long cut_after) {
    int port = taylor->answer(90);
    ASSERT_GT(port, 0);
    connect_peer::Listener line;
    connect_peer::Relay relay(line, port, cut_after);
    auto run = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(line.port()));
    harness::Result r = run->wait(90);
    relay.finish(30);
    taylor->wait_answer(30);
    ASSERT_FALSE(r.timed_out) << diagnostics();
    EXPECT_EQ(relay.was_cut(), cut_after > 0) << diagnostics();
  }
  // The neighbour calls the node; with cut_after, the line drops there.
  void neighbour_calls(long cut_after) {
    auto run = node->start({"-r0", "-x4"}, "listen:127.0.0.1:0");
    int port = node->listening_port();
    ASSERT_GT(port, 0);
    connect_peer::Listener line;
    connect_peer::Relay relay(line, port, cut_after);
    taylor->call(line.port(), 90);
    relay.finish(30);
    harness::Result r = run->wait(90);
    ASSERT_FALSE(r.timed_out) << diagnostics();
    EXPECT_EQ(relay.was_cut(), cut_after > 0) << diagnostics();
  }
  void call(bool node_calls_it, long cut_after) {
    if (node_calls_it)
      node_calls(cut_after);
    else
      neighbour_calls(cut_after);
  }
  // The file as it waits in the sender's spool: the node's data file, or
  // the neighbour's (the one D. file of its queue).
  std::string sender_copy(bool node_sends) {
    if (node_sends) return node->spool("d_out900");
    for (const std::string& name : taylor->queued())
      if (name.find("/D.") != std::string::npos) return taylor->dir() + "/spool/" + name;
    return "";
  }
};

TEST_P(TaylorRestart, TheSecondCallMovesTheRest) {
  const Case& c = GetParam();
  const std::string file = harness::random_bytes(kSize, 21);
  if (c.node_sends) {
    harness::write_file(node->spool("d_out900"), file);
    harness::write_file(node->spool("c_taylor.900"), "S D.out900 ~/big uucp - D.out900 0666 uucp\r\n");
  } else {
    ASSERT_EQ(taylor->queue_file("big", file).status, 0);
  }
  // Both directions of the call: the caller sends first, the answerer
  // after the switch; the side that sends is the one the case names.
  for (bool node_calls_it : {true, false}) {
    SCOPED_TRACE(node_calls_it ? "the node calls" : "the neighbour calls");
    std::string last = file;
    call(node_calls_it, kCutAt);
    std::string copy = sender_copy(c.node_sends);
    ASSERT_FALSE(copy.empty()) << diagnostics();
    ASSERT_TRUE(std::filesystem::exists(copy)) << diagnostics();
    if (c.change == Change::changed) last = harness::random_bytes(kSize, 22);
    if (c.change == Change::shrunk) last = file.substr(0, kSize / 4);
    if (c.change != Change::none) harness::write_file(copy, last);
    call(node_calls_it, 0);
    std::string arrived = c.node_sends ? taylor->public_file("big") : harness::read_file(node->public_dir() + "/big");
    EXPECT_EQ(arrived.size(), last.size()) << diagnostics();
    EXPECT_TRUE(arrived == last) << diagnostics();
    std::string log = node->log();
    long resumed = last_number_after(log, "going on from byte ");
    long moved = last_call_bytes(log, c.node_sends ? "sent" : "received");
    if (c.change == Change::none) {
      EXPECT_GT(resumed, kSize / 3) << diagnostics();
      EXPECT_EQ(moved, kSize - resumed) << diagnostics();
    } else {
      EXPECT_EQ(moved, static_cast<long>(last.size())) << diagnostics();
    }
    // (A receiving neighbour keeps the partial of the version it no longer
    // gets in its .Temp, which is its own affair.)
    for (const std::string& name : taylor->queued())
      EXPECT_EQ(name.rfind(".Temp/", 0), 0u) << name << "\n" << diagnostics();
    EXPECT_TRUE(node->spool_files().empty()) << ::testing::PrintToString(node->spool_files());
    if (c.node_sends) {
      std::filesystem::remove(taylor->dir() + "/pub/big");
      harness::write_file(node->spool("d_out900"), file);
      harness::write_file(node->spool("c_taylor.900"), "S D.out900 ~/big uucp - D.out900 0666 uucp\r\n");
    } else {
      std::filesystem::remove(node->public_dir() + "/big");
      ASSERT_EQ(taylor->queue_file("big", file).status, 0);
    }
  }
}

// The neighbour's own copy can change only in size between its calls (it
// says nothing else of the file): a changed file of the same size would
// look like the same one to any receiver.
INSTANTIATE_TEST_SUITE_P(
    Files, TaylorRestart,
    ::testing::Values(Case{"node_sends", true, Change::none}, Case{"neighbour_sends", false, Change::none},
                      Case{"node_sends_changed", true, Change::changed},
                      Case{"node_sends_shrunk", true, Change::shrunk},
                      Case{"neighbour_sends_shrunk", false, Change::shrunk}),
    [](const ::testing::TestParamInfo<Case>& each) { return std::string(each.param.name); });

// A file larger than the node's free space is refused before any byte
// with "SN6", which Taylor takes as "not now": the file stays queued there,
// and the next call, with room, brings it.
class TaylorFreeSpace : public e2e::NeighbourTest {};

TEST_F(TaylorFreeSpace, AFileThatCannotFitStaysQueuedAtTheSender) {
  const std::string file = harness::random_bytes(200000, 23);
  ASSERT_EQ(taylor->queue_file("big", file).status, 0);
  node = std::make_unique<e2e::Node>(tmp / "full", [] {
    e2e::NodeSetup s;
    s.disk_free = "100000";
    return s;
  }());
  node->write_systems(kSystems);
  e2e::neighbour_calls(*node, *taylor);
  EXPECT_FALSE(std::filesystem::exists(node->public_dir() + "/big")) << diagnostics();
  EXPECT_NE(node->log().find("no room for "), std::string::npos) << diagnostics();
  bool queued = false;
  for (const std::string& name : taylor->queued()) queued = queued || name.find("/D.") != std::string::npos;
  EXPECT_TRUE(queued) << ::testing::PrintToString(taylor->queued()) << diagnostics();
  node = std::make_unique<e2e::Node>(tmp / "full", e2e::NodeSetup{});
  e2e::neighbour_calls(*node, *taylor);
  EXPECT_TRUE(harness::read_file(node->public_dir() + "/big") == file) << diagnostics();
}

}  // namespace
