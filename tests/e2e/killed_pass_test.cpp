// A job pass killed part-way through many jobs: the next run takes up the
// jobs not yet run, whatever run it is and whichever neighbours the jobs
// came from. Every mail arrives, whole, and none twice, but for the one
// case a kill can make: the node killed after a mail went into the mailbox
// and before its job's files were removed runs that job again.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_node.h"
#include "e2e/e2e_pair.h"

namespace {

constexpr int kJobs = 300;

std::string token(int i) { return "job" + std::to_string(i); }

int delivered(const e2e::Node& node) {
  std::string box = node.mailbox("user");
  int n = 0;
  for (size_t at = box.find("From uucp "); at != std::string::npos; at = box.find("From uucp ", at + 1)) ++n;
  return n;
}

// Runs the job pass of a run (by default a master run whose call to nodea
// fails at once: its port is not wired), killed once `kill_after` mails
// have arrived; 0 lets it end. Returns the mails delivered when it stopped.
int run_pass(const e2e::Node& node, int kill_after, const std::vector<std::string>& options = {"-r1", "-snodea"}) {
  auto run = node.start(options, "", "fast:1000");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kill_after > 0 && delivered(node) < kill_after && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (kill_after > 0) run->kill_now(SIGKILL);
  EXPECT_FALSE(run->wait(60).timed_out);
  return delivered(node);
}

TEST(KilledPass, TheNextRunResumesAndRunsNoJobTwice) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  int cut_short = 0;
  for (int kill_after : {1, kJobs / 3, 2 * kJobs / 3}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after) + " mails");
    harness::TempDir tmp;
    e2e::NodeSetup setup;
    setup.nodename = "nodeb";
    e2e::Node node(tmp / "b", setup);
    node.write_systems("nodea Any COM1 DIR 9600 g\n");
    for (int i = 0; i < kJobs; ++i) e2e::queue_received_mail(node, i, token(i));
    if (run_pass(node, kill_after) < kJobs) ++cut_short;
    run_pass(node, 0);
    auto counts = e2e::count_mail(node.mailbox("user"));
    int twice = 0;
    for (int i = 0; i < kJobs; ++i) {
      int whole = counts.count(token(i)) ? counts.at(token(i)).whole : 0;
      EXPECT_GE(whole, 1) << token(i);
      EXPECT_LE(whole, 2) << token(i);
      if (whole == 2) ++twice;
    }
    for (const auto& [t, c] : counts) EXPECT_EQ(c.damaged, 0) << t;
    EXPECT_LE(twice, 1);
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
  // The pass must have been cut short for the test to show anything.
  EXPECT_GT(cut_short, 0);
}

// Mail left waiting by a killed pass, from two neighbours, is delivered
// by the next pass of any run: a call to one of them or to another (the
// call fails), a slave run (its line not wired), a -s any run with nothing
// to call. Each job runs under its own neighbour's name.
TEST(KilledPass, MailLeftWaitingIsDeliveredByTheNextPassOfAnyRun) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  constexpr int kEach = 40;
  const std::vector<std::vector<std::string>> next_runs = {
      {"-r1", "-snodeb"}, {"-r1", "-shub"}, {"-r0"}, {"-r1", "-sany"}};
  int cut_short = 0;
  for (const std::vector<std::string>& next : next_runs) {
    SCOPED_TRACE(::testing::PrintToString(next));
    harness::TempDir tmp;
    e2e::NodeSetup setup;
    setup.nodename = "nodec";
    e2e::Node node(tmp / "c", setup);
    node.write_systems("nodea Any COM1 DIR 9600 g\nnodeb Any COM1 DIR 9600 g\nhub Any COM1 DIR 9600 g\n");
    for (int i = 0; i < kEach; ++i) {
      e2e::queue_received_mail(node, i, token(i), "nodea");
      e2e::queue_received_mail(node, i, token(kEach + i), "nodeb");
    }
    if (run_pass(node, 10, {"-r1", "-snodea"}) < 2 * kEach) ++cut_short;
    run_pass(node, 0, next);
    auto counts = e2e::count_mail(node.mailbox("user"));
    int twice = 0;
    std::string missing;
    for (int i = 0; i < 2 * kEach; ++i) {
      int whole = counts.count(token(i)) ? counts.at(token(i)).whole : 0;
      if (whole == 0) missing += " " + token(i);
      EXPECT_LE(whole, 2) << token(i);
      if (whole == 2) ++twice;
    }
    EXPECT_EQ(missing, "") << "never delivered";
    EXPECT_LE(twice, 1);
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
  EXPECT_GT(cut_short, 0);
}

}  // namespace
