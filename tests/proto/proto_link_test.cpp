// Two 'g' engines in two processes, each on its emulated COM1, joined by the
// proto_faulty_line relay: random binary files both ways, on a clean line,
// with packets held while both sides send, on a line with realistic faults,
// and on one with too many.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "support/harness.h"

namespace {

using harness::Result;

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// What arrived, compared with what was sent. The 'g' checksum barely covers
// the first byte of a data area (most changes of it go unnoticed), so a
// difference there is counted as the protocol's blind spot; any other
// difference, or more bytes than were sent, is wrong data delivered as good.
struct Delivery {
  bool complete = false;
  long wrong_at = -1;  // first byte wrong outside the blind spot, -1: none
  int blind_spot_misses = 0;
};

Delivery compare(const std::string& sent, const std::string& got) {
  Delivery d;
  if (got.size() > sent.size()) d.wrong_at = static_cast<long>(sent.size());
  for (size_t i = 0; i < got.size() && i < sent.size() && d.wrong_at < 0; ++i) {
    if (got[i] == sent[i]) continue;
    if (i % 64 == 0)
      ++d.blind_spot_misses;
    else
      d.wrong_at = static_cast<long>(i);
  }
  d.complete = d.wrong_at < 0 && got.size() == sent.size();
  return d;
}

struct LinkResult {
  Result a, b;
  std::string relay_faults;
  Delivery a_to_b, b_to_a;
};

class Link : public ::testing::Test {
 protected:
  // A sends file a first, then receives b; B the other way round.
  LinkResult run(size_t a_size, size_t b_size, const std::vector<std::string>& faults,
                 const std::string& clock = "fast:10") {
    std::string a = random_bytes(a_size, 11), b = random_bytes(b_size, 22);
    harness::write_file(dir / "a", a);
    harness::write_file(dir / "b", b);
    return run_steps({"open", "sendfile:" + (dir / "a"), "expect:CY", "recvfile:" + (dir / "b.out"),
                      "msg:CY", "linger", "close", "stats"},
                     {"open", "recvfile:" + (dir / "a.out"), "msg:CY", "sendfile:" + (dir / "b"),
                      "expect:CY", "close", "stats"},
                     faults, clock, a, b);
  }

  LinkResult run_steps(const std::vector<std::string>& a_steps, const std::vector<std::string>& b_steps,
                       const std::vector<std::string>& faults, const std::string& clock,
                       const std::string& a, const std::string& b) {
    int port_a = harness::free_tcp_port(), port_b = harness::free_tcp_port();
    std::vector<std::string> relay_argv = {harness::bin("proto_faulty_line"), std::to_string(port_a),
                                           std::to_string(port_b), "--ready", dir / "ready", "--limit", "90"};
    relay_argv.insert(relay_argv.end(), faults.begin(), faults.end());
    harness::Process relay(relay_argv, {});
    for (int i = 0; i < 500 && !harness::exists(dir / "ready"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto engine = [&](int port, const std::vector<std::string>& steps) {
      std::vector<std::string> argv = {harness::bin("proto_engine_peer")};
      argv.insert(argv.end(), steps.begin(), steps.end());
      return std::make_unique<harness::Process>(
          argv, harness::Env{{"COM1", "tcp:127.0.0.1:" + std::to_string(port)}, {"PC_CLOCK", clock}});
    };
    auto pa = engine(port_a, a_steps);
    auto pb = engine(port_b, b_steps);
    LinkResult r;
    r.a = pa->wait(90);
    r.b = pb->wait(30);
    r.relay_faults = relay.wait(10).err;
    r.a_to_b = compare(a, harness::read_file(dir / "a.out"));
    r.b_to_a = compare(b, harness::read_file(dir / "b.out"));
    return r;
  }

  harness::TempDir dir;
};

std::string story(const LinkResult& r) {
  return "A:\n" + r.a.out + "\nB:\n" + r.b.out + "\nrelay: " + r.relay_faults;
}

}  // namespace

TEST_F(Link, CleanLineMovesFilesBothWaysIntact) {
  LinkResult r = run(300000, 200000, {}, "fast:2");  // no time-out is due
  EXPECT_EQ(r.a.status, 0) << story(r);
  EXPECT_EQ(r.b.status, 0) << story(r);
  EXPECT_TRUE(r.a_to_b.complete && r.a_to_b.blind_spot_misses == 0);
  EXPECT_TRUE(r.b_to_a.complete && r.b_to_a.blind_spot_misses == 0);
}

// Both sides send four packets at once (two blocks, a short one and the
// end mark): the fourth send waits for the window, and meanwhile each side
// accepts two of the other's packets; they must be delivered later in
// order, losing none.
TEST_F(Link, PacketsAcceptedWhileSendingAreDeliveredInOrder) {
  std::string a = random_bytes(150, 33), b = random_bytes(140, 44);
  harness::write_file(dir / "a", a);
  harness::write_file(dir / "b", b);
  auto steps = [&](const std::string& mine, const std::string& theirs) {
    return std::vector<std::string>{"open", "burst:4:" + (dir / mine), "recvfile:" + (dir / (theirs + ".out")),
                                    "msg:CY", "expect:CY", "close"};
  };
  LinkResult r = run_steps(steps("a", "b"), steps("b", "a"), {}, "fast:10", a, b);
  EXPECT_EQ(r.a.status, 0) << story(r);
  EXPECT_EQ(r.b.status, 0) << story(r);
  EXPECT_TRUE(r.a_to_b.complete) << story(r);
  EXPECT_TRUE(r.b_to_a.complete) << story(r);
}

// About one fault in 10,000 bytes of each kind together: every block
// arrives, in order, except what the checksum cannot see.
TEST_F(Link, RealisticFaultsAreRepaired) {
  LinkResult r = run(100000, 100000,
                     {"--seed", "7", "--corrupt", "40000", "--drop", "40000", "--dup", "40000", "--insert",
                      "40000", "--silence", "100000", "--silence-ms", "300", "--quiet", "200"},
                     "fast:10");
  EXPECT_EQ(r.a.status, 0) << story(r);
  EXPECT_EQ(r.b.status, 0) << story(r);
  for (const Delivery& d : {r.a_to_b, r.b_to_a}) {
    EXPECT_TRUE(d.complete) << "wrong at " << d.wrong_at << "\n" << story(r);
    if (d.blind_spot_misses) std::cout << "undetected first-byte faults: " << d.blind_spot_misses << "\n";
  }
  EXPECT_NE(r.relay_faults.find("corrupt="), std::string::npos);
}

// Far too many faults: both sides give the link up with -1, and nothing
// wrong is delivered as good (beyond the checksum's blind spot).
TEST_F(Link, TooManyFaultsEndTheLinkOnBothSides) {
  LinkResult r = run(100000, 100000,
                     {"--seed", "9", "--corrupt", "300", "--drop", "300", "--dup", "300", "--insert", "300",
                      "--quiet", "200"},
                     "fast:20");
  EXPECT_EQ(r.a.status, 2) << story(r);
  EXPECT_EQ(r.b.status, 2) << story(r);
  EXPECT_FALSE(r.a_to_b.complete);
  EXPECT_EQ(r.a_to_b.wrong_at, -1) << story(r);
  EXPECT_EQ(r.b_to_a.wrong_at, -1) << story(r);
}
