// Taylor UUCP calling this node, as a real neighbour calls: over TCP to a
// node that answers each call with a run of its own (as under inetd or the
// systemd socket), its chat script with its own time-outs on the real
// clock. Its calls must get in: one right after another, and one after a
// guesser's wrong passwords on the same line or another.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/e2e_calls.h"
#include "support/connect_peer.h"

namespace {

using e2e::Taylor;

// The node answering calls on a loopback port: each call a slave run of its
// own with the connection as its line (COM1=stdio).
class Answering {
 public:
  Answering(const e2e::Node& node, int calls, const std::string& clock = "")
      : port_file_(node.root() + "/answer.port") {
    unlink(port_file_.c_str());
    process_ = std::make_unique<harness::Process>(
        std::vector<std::string>{harness::bin("e2e_serve"), "-n", std::to_string(calls), port_file_, "120",
                                 harness::bin("uunode"), "-r0", "-x4"},
        node.env("stdio", clock));
    port_ = harness::wait_for_port(port_file_, 30);
  }
  int port() const { return port_; }
  harness::Result wait(double seconds) { return process_->wait(seconds); }

 private:
  std::string port_file_;
  std::unique_ptr<harness::Process> process_;
  int port_ = -1;
};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A guesser's calls from the loopback address `from`: so many wrong
// passwords given with the login name `name`, three a call (the node hangs
// up after the third), each call answered by a run of the node on a fast
// clock, whose pauses after each wrong answer pass in a moment.
void guess(const e2e::Node& node, int guesses, const std::string& name, const std::string& from) {
  using connect_peer::expect;
  using connect_peer::send;
  int calls = (guesses + 2) / 3;
  Answering answering(node, calls, "fast:200");
  ASSERT_GT(answering.port(), 0);
  for (int call = 0, left = guesses; call < calls; ++call) {
    std::vector<connect_peer::Step> steps;
    for (int i = 0; i < 3 && left > 0; ++i, --left)
      // Generous real-time bounds: on a loaded machine a run may take seconds
      // to start.
      for (auto step : {send("\r"), expect("Login:", 30), send(name + "\r"), expect("Password:", 30),
                        send("guess" + std::to_string(left) + "\r")})
        steps.push_back(step);
    steps.push_back(expect("Login incorrect", 30));
    connect_peer::ScriptedPeer guesser(answering.port(), steps, from);
    guesser.played(90);
    guesser.finish();
    EXPECT_EQ(guesser.failure(), "") << from << " call " << call << "\n" << node.log();
  }
  EXPECT_EQ(answering.wait(30).status, 3) << node.log();
}

class TaylorCallsIn : public e2e::NeighbourTest {};

// Whatever a guesser did before, on the same line (here: from the same
// address) or another, and whether it gave the login name or not, the
// neighbour's next call gets its prompt at once and its right password in,
// within its chat script's own time-outs (on the real clock). The failures
// counted against the guesser's address stay; the neighbour's right login
// clears those of its own.
TEST_F(TaylorCallsIn, TheNeighboursNextCallGetsInWhateverAGuesserDid) {
  struct Case {
    int guesses;
    const char* name;
    const char* from;
  };
  const Case cases[] = {
      {3, "Utaylor", "127.0.0.1"}, {3, "guest", "127.0.0.1"}, {7, "Utaylor", "127.0.0.1"},
      {7, "guest", "127.0.0.1"},   {3, "Utaylor", "127.0.0.2"}, {7, "Utaylor", "127.0.0.2"},
      {7, "guest", "127.0.0.2"},
  };
  int round = 0;
  for (const Case& c : cases) {
    std::string label = std::to_string(c.guesses) + " guesses as " + c.name + " from " + c.from;
    e2e::Node here(tmp / ("pc" + std::to_string(++round)), e2e::NodeSetup{});
    here.write_systems(kSystems);
    guess(here, c.guesses, c.name, c.from);
    std::string record = harness::read_file(here.spool("uulogins.rec"));
    EXPECT_NE(record.find(std::string("A ") + c.from + " " + std::to_string(c.guesses) + " "), std::string::npos)
        << label << ": " << record;

    Answering answering(here, 1);
    auto start = std::chrono::steady_clock::now();
    harness::Result called = taylor->call(answering.port(), 30);
    double took = seconds_since(start);
    answering.wait(20);
    EXPECT_EQ(called.status, 0) << label << "\n" << e2e::call_logs(here, *taylor);
    EXPECT_LT(took, 10) << label;
    EXPECT_NE(here.log().find("Call from taylor: ok"), std::string::npos) << label << "\n" << here.log();
    record = harness::read_file(here.spool("uulogins.rec"));
    bool same = std::string(c.from) == "127.0.0.1";
    EXPECT_EQ(record.find("A 127.0.0.1 "), std::string::npos) << label << record;
    EXPECT_EQ(record.find("A 127.0.0.2 ") != std::string::npos, !same) << label << record;
  }
}

// A chat script that sends several carriage returns before the prompt:
// those that come after the first are typed ahead of the prompt and are no
// answers to it, so the login takes the first attempt and counts no
// failure.
TEST_F(TaylorCallsIn, CarriageReturnsAheadOfThePromptAreNotCounted) {
  e2e::TaylorSetup ts;
  ts.chat = "\"\" \\r\\r\\r\\c ogin:-\\r-ogin: \\L word: \\P";
  taylor = std::make_unique<Taylor>(tmp / "taylor-cr", ts);
  Answering answering(*node, 1);
  harness::Result called = taylor->call(answering.port(), 60);
  answering.wait(20);
  EXPECT_EQ(called.status, 0) << diagnostics();
  EXPECT_NE(node->log().find("login: login=Utaylor\n"), std::string::npos) << node->log();
  EXPECT_EQ(node->log().find("login: attempt"), std::string::npos) << node->log();
  EXPECT_EQ(harness::read_file(node->spool("uulogins.rec")), "");
}

// A neighbour calling with a wrong password learns it within seconds: the
// node waits out the pause after the refusal, sees no second try, says so
// and hangs up; its summary names the cause and the caller's address.
TEST_F(TaylorCallsIn, AWrongPasswordEndsBothSidesWithinSeconds) {
  e2e::TaylorSetup ts;
  ts.call_password = "not-tpass";
  taylor = std::make_unique<Taylor>(tmp / "taylor-wrong", ts);
  Answering answering(*node, 1);
  auto start = std::chrono::steady_clock::now();
  harness::Result called = taylor->call(answering.port(), 60);
  double caller_took = seconds_since(start);
  harness::Result served = answering.wait(20);
  double node_took = seconds_since(start);
  EXPECT_NE(called.status, 0) << diagnostics();
  EXPECT_LT(caller_took, 10) << diagnostics();
  EXPECT_LT(node_took, 10) << diagnostics();
  EXPECT_EQ(served.status, 3);
  EXPECT_NE(node->log().find("Call from (unknown): failed: login failed from 127.0.0.1: wrong password for Utaylor,"),
            std::string::npos)
      << node->log();
  EXPECT_EQ(node->log().find("not-tpass"), std::string::npos);
}

// The answering run lets go of the neighbour's lock as soon as the call is
// over, so a call that follows at once is answered, not refused with RLCK.
TEST_F(TaylorCallsIn, ASecondCallRightAfterTheFirstIsAnswered) {
  ASSERT_EQ(taylor->queue_mail("user", "Subject: one\n\nfirst\n").status, 0);
  Answering answering(*node, 2);
  ASSERT_GT(answering.port(), 0);
  harness::Result first = taylor->call(answering.port(), 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  harness::Result second = taylor->call(answering.port(), 60);
  harness::Result served = answering.wait(30);
  EXPECT_EQ(first.status, 0) << diagnostics();
  EXPECT_EQ(second.status, 0) << diagnostics();
  EXPECT_EQ(served.status, 0) << diagnostics();
  EXPECT_EQ(count_of(node->log(), "Call from taylor: ok"), 2) << diagnostics();
  EXPECT_EQ(taylor->log().find("LCK"), std::string::npos) << diagnostics();
}

}  // namespace
