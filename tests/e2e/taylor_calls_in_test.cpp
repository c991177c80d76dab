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
    port_ = harness::wait_for_port(port_file_, 10);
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

class TaylorCallsIn : public e2e::NeighbourTest {};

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
