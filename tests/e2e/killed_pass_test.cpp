// A job pass killed part-way through its jobs: the next run takes up the
// jobs not yet run, and delivers none the killed pass had delivered. Every
// mail arrives whole, exactly once, wherever the kill came.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "e2e/e2e_node.h"
#include "e2e/e2e_pair.h"

namespace {

std::string token(int i) { return "job" + std::to_string(i); }

int delivered(const e2e::Node& node) {
  std::string box = node.mailbox("user");
  int n = 0;
  // Each message of a mailbox begins with its "From " line.
  for (size_t at = 0; (at = box.find("From ", at)) != std::string::npos; ++at)
    if (at == 0 || box[at - 1] == '\n') ++n;
  return n;
}

// Runs the job pass of a master run (the call to nodea fails at once: its
// port is not wired). With `kill_after` > 0 it is killed once that many
// mails are in the mailbox; with `kill_at` > 0 after that many
// microseconds; else it ends by itself.
void run_pass(const e2e::Node& node, int kill_after, int kill_at = 0) {
  auto run = node.start({"-r1", "-snodea"}, "", "fast:1000");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (kill_at > 0) std::this_thread::sleep_for(std::chrono::microseconds(kill_at));
  while (kill_after > 0 && delivered(node) < kill_after && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  if (kill_after > 0 || kill_at > 0) run->kill_now(SIGKILL);
  EXPECT_FALSE(run->wait(60).timed_out);
}

// Every mail of the first `count` is in the mailbox once and whole, and no
// job is left.
void expect_each_once(const e2e::Node& node, int count) {
  auto counts = e2e::count_mail(node.mailbox("user"));
  for (int i = 0; i < count; ++i) {
    int whole = counts.count(token(i)) ? counts.at(token(i)).whole : 0;
    EXPECT_EQ(whole, 1) << token(i);
  }
  for (const auto& [t, c] : counts) EXPECT_EQ(c.damaged, 0) << t;
  EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
}

e2e::NodeSetup node_b() {
  e2e::NodeSetup setup;
  setup.nodename = "nodeb";
  return setup;
}

TEST(KilledPass, TheNextRunResumesAndDeliversEachMailOnce) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  constexpr int kJobs = 300;
  for (int kill_after : {1, kJobs / 3, 2 * kJobs / 3}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " mails");
    harness::TempDir tmp;
    e2e::Node node(tmp / "b", node_b());
    node.write_systems("nodea Any COM1 DIR 9600 g\n");
    for (int i = 0; i < kJobs; ++i) e2e::queue_received_mail(node, i, token(i));
    run_pass(node, kill_after);
    EXPECT_LT(e2e::count_mail(node.mailbox("user")).size(), static_cast<size_t>(kJobs));  // cut short
    run_pass(node, 0);
    expect_each_once(node, kJobs);
  }
}

// 300 mails come in rounds of a few; in each round a pass is killed at a
// point drawn from a seed (after some copies are in, or after some time),
// and a clean pass follows: after each, every mail so far is there once.
TEST(KilledPass, EightyKillsAtRandomDeliverEachMailOnce) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  constexpr int kJobs = 300, kKills = 80;
  harness::TempDir tmp;
  e2e::Node node(tmp / "b", node_b());
  node.write_systems("nodea Any COM1 DIR 9600 g\n");
  std::mt19937 draw(29);
  int queued = 0, cut = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    int upto = (kill + 1) * kJobs / kKills;
    for (; queued < upto; ++queued) e2e::queue_received_mail(node, queued, token(queued));
    int before = delivered(node);
    int waiting = queued - before;
    if (draw() % 2 == 0)
      run_pass(node, before + 1 + static_cast<int>(draw() % static_cast<unsigned>(waiting)));
    else
      run_pass(node, 0, 1000 + static_cast<int>(draw() % 20000));
    cut += delivered(node) < queued;
    run_pass(node, 0);
    expect_each_once(node, queued);
    if (HasFailure()) return;
  }
  EXPECT_GT(cut, kKills / 4);  // the kills must have cut passes short to show anything
}

}  // namespace
