// Two 'g' engines in two processes, each on its emulated COM1 over a real
// TCP line through the proto_faulty_line relay: random binary files both
// ways. (The engine's behaviour under faults is tested on the in-memory
// wire, proto_faults_test.cpp; this test is about the line under it.)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "support/harness.h"

namespace {

using harness::Result;

struct LinkResult {
  Result a, b;
  std::string relay_faults;
  bool a_to_b = false, b_to_a = false;  // arrived intact
};

class Link : public ::testing::Test {
 protected:
  // A sends file a first, then receives b; B the other way round.
  LinkResult run(size_t a_size, size_t b_size, const std::vector<std::string>& faults,
                 const std::string& clock = "fast:10") {
    std::string a = harness::random_bytes(a_size, 11), b = harness::random_bytes(b_size, 22);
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
    std::vector<std::string> relay_argv = {harness::bin("proto_faulty_line"), "0", "0", "--ready", dir / "ready",
                                           "--limit", "90"};
    relay_argv.insert(relay_argv.end(), faults.begin(), faults.end());
    std::filesystem::remove(dir / "ready");
    harness::Process relay(relay_argv, {});
    std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
    if (ports.empty()) return {};
    int port_a = ports[0], port_b = ports[1];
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
    r.a_to_b = harness::read_file(dir / "a.out") == a;
    r.b_to_a = harness::read_file(dir / "b.out") == b;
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
  EXPECT_TRUE(r.a_to_b);
  EXPECT_TRUE(r.b_to_a);
}

// The line cut in the middle of a file, over real TCP ends: both engines
// see carrier lost and end the link at once, long before any time-out on
// the fast clock could (their reads would otherwise wait out 300 clock
// seconds, 30 s here), and nothing is confirmed.
TEST_F(Link, ACutLineEndsBothSidesAtOnce) {
  harness::write_file(dir / "a", harness::random_bytes(300000, 5));
  harness::Process relay({harness::bin("proto_faulty_line"), "0", "0", "--ready", dir / "ready", "--limit", "60",
                          "--hold-at", "60000", "--hold", dir / "held"},
                         {});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  ASSERT_EQ(ports.size(), 2u);
  auto engine = [&](int port, const std::vector<std::string>& steps) {
    std::vector<std::string> argv = {harness::bin("proto_engine_peer")};
    argv.insert(argv.end(), steps.begin(), steps.end());
    return std::make_unique<harness::Process>(
        argv, harness::Env{{"COM1", "tcp:127.0.0.1:" + std::to_string(port)}, {"PC_CLOCK", "fast:10"}});
  };
  auto sender = engine(ports[0], {"open", "sendfile:" + (dir / "a"), "expect:CY", "close"});
  auto receiver = engine(ports[1], {"open", "recvfile:" + (dir / "a.out"), "msg:CY", "close"});
  for (int i = 0; i < 2000 && !harness::exists(dir / "held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(harness::exists(dir / "held"));
  relay.kill_now(SIGKILL);
  auto cut = std::chrono::steady_clock::now();
  harness::Result a = sender->wait(20), b = receiver->wait(20);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
  EXPECT_EQ(a.status, 2) << a.out;
  EXPECT_EQ(b.status, 2) << b.out;
  EXPECT_LT(seconds, 5.0) << "A:\n" << a.out << "\nB:\n" << b.out;
  EXPECT_NE(b.out.find("recvfile -1"), std::string::npos) << b.out;
  EXPECT_EQ(b.out.find("send 0"), std::string::npos) << "confirmed a cut file\n" << b.out;
}
