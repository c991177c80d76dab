// Master runs of the built node without a neighbour: which states the top
// level passes for each selection, and that the job pass runs after every
// run that gets past the start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "support/connect_peer.h"
#include "support/transfer_trace.h"
#include "support/transfer_node.h"

using transfer_node::Node;
using transfer_trace::letters;

TEST(MasterRun, StatesForEachSelection) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
  struct Case {
    const char* systems;
    const char* wanted;
    const char* states;
    const char* job;  // a job of the last system considered
    bool wired;       // COM1 wired to a port where nothing listens
    int status;       // 2: the call made failed; 255: its port is not wired
    bool runs = true;  // false: the job is no neighbour's and waits
  } cases[] = {
      {"", "-sany", "I", "x_a.001", false, 0, false},
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\n", "-sany", "IGIGI", "x_b.001", false, 0},
      // A named system listed third: the lines before and after it pass G
      // and Y; the line itself is called, and the call fails at once (G):
      // its connection is refused.
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\nc Any COM1 DIR 9600 g\nd Any COM1 DIR 9600 g\n", "-sc",
       "IGYIGYISGYIGYI", "x_d.001", true, 2},
      // Every line with all: a refused call goes on to the next at once.
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\n", "-sall", "ISGYISGYI", "x_b.001", true, 2},
      // The same on a port that is not wired: the calls end there.
      {"a Any COM1 DIR 9600 g\nb Any COM1 DIR 9600 g\nc Any COM1 DIR 9600 g\nd Any COM1 DIR 9600 g\n", "-sc",
       "IGYIGYIS", "x_c.001", false, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted + std::string(" ") + c.systems);
    Node node("pcnode");
    node.write_systems(c.systems);
    // A job waiting from an earlier call: the job pass takes it whatever
    // happened in the run.
    harness::write_file(node.spool(c.job), "U uucp a\nC nothing\n");
    harness::ClosedPort nobody;
    std::string com1 = c.wired ? "tcp:127.0.0.1:" + std::to_string(nobody.port()) : "";
    harness::Result run = node.start({"-r1", c.wanted, "-x5"}, com1)->wait(50);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(letters(node.log(), "Mstate = "), c.states);
    EXPECT_NE(harness::exists(node.spool(c.job)), c.runs) << "the job pass did not run as it should";
  }
}

// A slave run on a port that is not wired, or that cannot be wired, ends at
// once with a message naming the port and why, and the bad-setting status;
// one whose line's connection is refused, with the failed-call status.
TEST(SlaveRun, APortNotWiredEndsTheRunAtOnceSayingWhy) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
  harness::ClosedPort taken;  // bound: a listener cannot have it
  std::string held = std::to_string(taken.port());
  struct Case {
    std::string com1, device, said;
    int status = 255;
  } cases[] = {
      {"", "COM1", "COM1 is not wired"},
      {"listen:" + held, "COM1", "COM1: cannot wire the port to \"listen:" + held + "\": address already in use"},
      {"listen:127.0.0.1:0", "COM2", "COM2 is not wired"},
      {"listen:127.0.0.1:0", "COM3", "COM3 is not wired"},
      {"tcp:127.0.0.1:" + held, "COM1", "uunode: no caller can come on COM1: tcp:127.0.0.1:" + held + ": connection refused", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1 + " " + c.device);
    Node node("pcnode");
    harness::Env env = node.env(c.com1);
    env["DEVICE"] = c.device;
    harness::Result run = harness::Process({harness::bin("uunode"), "-r0"}, env).wait(10);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
}

// A caller on a pty, or through the emulated modem, that hangs up at the
// login prompt: carrier drops, the slave prompts no more and its run ends
// within seconds with the login-failed status.
TEST(SlaveRun, ACallerThatHangsUpAtTheLoginOverAPtyOrTheModemEndsTheRun) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
  for (bool over_modem : {false, true}) {
    SCOPED_TRACE(over_modem ? "modem" : "pty");
    Node node("pcnode");
    std::string link = node.spool("ttyline");
    harness::Process slave({harness::bin("uunode"), "-r0", "-x5"},
                           node.env(over_modem ? "modem:listen=127.0.0.1:0,profile=E0Q1" : "pty:" + link));
    int fd = -1;
    if (over_modem) {
      int port = node.listening_port();
      ASSERT_GT(port, 0);
      fd = connect_peer::dial(port, 2000);
    } else {
      for (int i = 0; i < 500 && !harness::exists(link); ++i) ::usleep(10000);
      fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ASSERT_GE(fd, 0);
    std::string heard;
    for (int i = 0; i < 100 && heard.find("Login:") == std::string::npos; ++i) {
      if (::write(fd, "\r", 1) != 1) break;
      pollfd p{fd, POLLIN, 0};
      char buf[64];
      ssize_t n = ::poll(&p, 1, 100) == 1 ? ::read(fd, buf, sizeof buf) : 0;
      if (n > 0) heard.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(heard.find("Login:"), std::string::npos) << heard;
    ::close(fd);
    harness::Result r = slave.wait(10);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(node.log().find("hung up"), std::string::npos) << node.log();
  }
}

// A link lost inside the transfer level (the neighbour answers the opening,
// then closes the link before any work is exchanged) aborts the run at
// once: no "HY", no end-of-call exchange, the following systems line is not
// considered; the job pass still runs.
TEST(MasterRun, TransferAbortEndsTheRunWithoutHangingUp) {
  if (!transfer_node::node_built()) GTEST_SKIP() << "uunode is not built yet";
  using connect_peer::expect;
  using connect_peer::framed;
  using connect_peer::send;
  connect_peer::Listener line;
  Node node("alpha");
  node.write_systems("beta Any COM1 DIR 9600 g\ngamma Any COM1 DIR 9600 g\n");
  harness::write_file(node.spool("x_beta.001"), "U uucp beta\nC nothing\n");
  const std::string kInitA("\x10\x09\x6f\xaa\x3b\xf7", 6), kInitB("\x10\x09\x79\xaa\x31\xeb", 6),
      kInitC("\x10\x09\x7f\xaa\x2b\xf7", 6), kClose("\x10\x09\xa2\xaa\x08\x09", 6);
  connect_peer::ScriptedPeer beta(line, {send(framed("Shere=beta")), expect(framed("Salpha -N0307")),
                                         send(framed("ROK") + framed("Pg")), expect(framed("Ug")),
                                         send(kInitA + kInitB + kInitC + kClose), connect_peer::hold(1)});
  harness::Result run =
      node.start({"-r1", "-sall", "-x5"}, "tcp:127.0.0.1:" + std::to_string(line.port()))->wait(50);
  std::string heard = beta.finish();
  EXPECT_EQ(beta.failure(), "");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 2);  // the call broke off
  std::string log = node.log();
  EXPECT_EQ(letters(log, "Mstate = "), "ISPD") << log;
  EXPECT_NE(log.find("Call to beta: failed: the transfers with beta broke off, sent 0 files"), std::string::npos)
      << log;
  // "H" found no answer: the failure value ends the transfer level.
  EXPECT_EQ(letters(log, "Top level state (master mode) "), "IBQ0") << log;
  EXPECT_EQ(log.find("gamma"), std::string::npos) << log;
  EXPECT_EQ(heard.find("OOOOOO"), std::string::npos);
  EXPECT_EQ(heard.find("HY"), std::string::npos);
  EXPECT_FALSE(harness::exists(node.spool("x_beta.001"))) << "the job pass did not run";
}
