// Reliability between two nodes of this system: many calls in a row over a
// line that corrupts, drops and adds bytes, and calls cut short by killing
// either side. Mail queued on either side must arrive exactly once and whole
// or still wait in its sender's spool; nothing may be left that nothing will
// ever read.
//
// What the protocol itself cannot tell apart: the receiver has a file whole
// and has sent "CY", but the sender never reads it (the line dies, or the
// sender is killed, in between), keeps its copy and sends it again in the
// next call. The sender stops at the first "CY" it misses, and a mail's data
// file goes before its execute file, so:
// - a data file sent again was not followed by its execute file: its job has
//   not run, and the second copy only writes the same spool file again;
// - an execute file sent again finds its job run and its data file used: the
//   job pass leaves it unrun (duplicate_job_test.cpp), it delivers nothing.
// So no mail arrives twice through the protocol. One duplicate remains, of
// the node's own making: a node killed in its job pass after a mail went
// into the mailbox and before the job's files were removed runs that job
// again in its next pass. Only the test that kills nodes allows it, once
// for each kill.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "e2e/e2e_pair.h"

namespace {

using e2e::Line;
using e2e::NodePair;

bool tools_present() { return e2e::node_built() && harness::exists(harness::bin("proto_faulty_line")); }

struct Ledger {
  std::vector<std::string> from_a, from_b;  // tokens of the mails each side queued

  void queue(NodePair& pair, int round) {
    std::string ta = "a" + std::to_string(round), tb = "b" + std::to_string(round);
    ASSERT_EQ(pair.a.send_mail({"nodeb!user"}, e2e::test_mail(ta)).status, 0);
    ASSERT_EQ(pair.b.send_mail({"nodea!user"}, e2e::test_mail(tb)).status, 0);
    from_a.push_back(ta);
    from_b.push_back(tb);
  }
};

// Every mail arrived whole at most `most` times, or still waits at its
// sender; none arrived damaged. Returns how many arrived more than once.
int check_mail(const NodePair& pair, const Ledger& ledger, int most) {
  int duplicates = 0;
  auto check_side = [&](const std::vector<std::string>& tokens, const e2e::Node& sender,
                        const e2e::Node& receiver) {
    auto counts = e2e::count_mail(receiver.mailbox("user"));
    for (auto& [token, c] : counts) EXPECT_EQ(c.damaged, 0) << "damaged mail " << token;
    for (const std::string& t : tokens) {
      int whole = counts.count(t) ? counts.at(t).whole : 0;
      EXPECT_LE(whole, most) << t;
      if (whole > 1) ++duplicates;
      if (whole == 0) {
        EXPECT_TRUE(e2e::waits_in_spool(sender, t)) << "lost: " << t;
      }
    }
  };
  check_side(ledger.from_a, pair.a, pair.b);
  check_side(ledger.from_b, pair.b, pair.a);
  return duplicates;
}

// Clean calls until both spools are empty (each call moves both ways).
void drain(const NodePair& pair) {
  for (int i = 0; i < 3 && !(pair.a.work_files().empty() && pair.b.work_files().empty()); ++i)
    e2e::call_over_line(pair.a, pair.b, Line{});
}

void expect_nothing_left(const NodePair& pair) {
  EXPECT_TRUE(e2e::orphans(pair.a).empty()) << ::testing::PrintToString(e2e::orphans(pair.a));
  EXPECT_TRUE(e2e::orphans(pair.b).empty()) << ::testing::PrintToString(e2e::orphans(pair.b));
  EXPECT_TRUE(pair.a.work_files().empty()) << ::testing::PrintToString(pair.a.work_files());
  EXPECT_TRUE(pair.b.work_files().empty()) << ::testing::PrintToString(pair.b.work_files());
}

TEST(Reliability, FiftyCallsOverANoisyLine) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  harness::TempDir tmp;
  NodePair pair(tmp.path());
  Ledger ledger;
  int faults = 0;
  for (int round = 0; round < 50; ++round) {
    ledger.queue(pair, round);
    // About one fault in every few calls: 1 byte in 10,000 for each kind,
    // where the 'g' checksum's blind spots stay rare.
    faults += e2e::call_over_line(pair.a, pair.b, Line{1000u + static_cast<unsigned>(round), 10000, 10000, 10000})
                  .faults;
  }
  std::printf("50 calls: the line corrupted, dropped or added %d bytes\n", faults);
  EXPECT_GT(faults, 5);
  EXPECT_EQ(check_mail(pair, ledger, 1), 0);
  drain(pair);
  EXPECT_EQ(check_mail(pair, ledger, 1), 0);
  for (const std::string& t : ledger.from_a) EXPECT_FALSE(e2e::waits_in_spool(pair.a, t)) << t;
  for (const std::string& t : ledger.from_b) EXPECT_FALSE(e2e::waits_in_spool(pair.b, t)) << t;
  expect_nothing_left(pair);
}

// One kill per seed, each its own test on its own pair of nodes: the point
// of the kill is a byte count drawn from the seed within the bytes of a
// clean call, the side killed alternates. A kill may leave one mail
// delivered twice (a node killed in its job pass), never more.
class KilledSide : public ::testing::TestWithParam<unsigned> {};

TEST_P(KilledSide, LosesNothing) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  unsigned seed = GetParam();
  harness::TempDir tmp;
  NodePair pair(tmp.path());
  Ledger ledger;
  ledger.queue(pair, 100);
  long call_bytes = e2e::call_over_line(pair.a, pair.b, Line{}).bytes;
  ASSERT_GT(call_bytes, 0);
  ledger.queue(pair, static_cast<int>(seed));
  std::mt19937 draw(seed);
  e2e::Kill kill{std::uniform_int_distribution<long>(1, call_bytes)(draw), seed % 2 == 1};
  // A faster clock still: the side left alone ends its link when the line
  // hangs up, or at the latest when no data has moved for 300 seconds.
  Line line;
  line.clock = "fast:200";
  bool killed = e2e::call_over_line(pair.a, pair.b, line, kill).killed;
  SCOPED_TRACE("seed " + std::to_string(seed) + (kill.caller ? ": caller" : ": answerer") + " killed after " +
               std::to_string(kill.after_bytes) + " bytes of " + std::to_string(call_bytes) +
               (killed ? "" : " (the call ended before)"));
  std::printf("seed %u: %s killed after %ld of %ld bytes%s\n", seed, kill.caller ? "caller" : "answerer",
              kill.after_bytes, call_bytes, killed ? "" : " (the call ended before)");
  e2e::call_over_line(pair.a, pair.b, Line{});  // and calling again
  EXPECT_LE(check_mail(pair, ledger, 2), 1);
  drain(pair);
  EXPECT_LE(check_mail(pair, ledger, 2), 1);
  expect_nothing_left(pair);
}

INSTANTIATE_TEST_SUITE_P(Reliability, KilledSide, ::testing::Range(1u, 21u));

// The line dies while a mail is on its way. Between two nodes of this
// kind a job goes as one E command (its data with the command line), and
// the line dies with the data half received: the job must not run (its
// execute file is written only once the data is whole); the sender has no
// "CY" for it, the next call goes on with the rest, and the mail arrives
// once, whole, to every recipient.
TEST(Reliability, AJobCutShortOnTheLineIsNotRun) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  harness::TempDir tmp;
  NodePair pair(tmp.path(), "64");
  const std::string far = "farfaraway";
  ASSERT_EQ(pair.a.send_mail({"nodeb!user", "nodeb!" + far}, e2e::test_mail("cut")).status, 0);
  // A packet in about 20 ms: time to cut between two. After the cut both
  // sides see the line hang up and end the link; the fast clock bounds the
  // waits of the calls that follow.
  Line slow;
  slow.bps = 38400;
  slow.clock = "fast:50";
  e2e::call_over_line(pair.a, pair.b, slow, {}, [&](harness::Process& relay) {
    for (int i = 0; i < 2000; ++i) {
      // The data of the job half received, as a partial among the
      // receiver's incoming files.
      for (const std::string& name : harness::list_dir(pair.b.spool("incoming")))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".dat" &&
            !harness::read_file(pair.b.spool("incoming/" + name)).empty())
          return relay.kill_now(SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(pair.b.mailbox("user"), "");
  EXPECT_TRUE(harness::list_dir(pair.b.root() + "/usr/mail").size() <= 0u)
      << ::testing::PrintToString(harness::list_dir(pair.b.root() + "/usr/mail"));
  drain(pair);
  for (const std::string& who : {std::string("user"), far}) {
    auto counts = e2e::count_mail(pair.b.mailbox(who));
    EXPECT_EQ(counts["cut"].whole, 1) << who;
    EXPECT_EQ(counts["cut"].damaged, 0) << who;
  }
  expect_nothing_left(pair);
}

}  // namespace
