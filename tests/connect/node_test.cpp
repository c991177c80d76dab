// Whole runs of the node binary: a master run calling a slave run over
// loopback TCP, and slave runs against a scripted caller. Nothing either run
// writes (console, error output, log) may show the password.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "support/connect_peer.h"
#include "support/harness.h"
#include "support/node.h"
#include "support/packet_bytes.h"

namespace {

using connect_peer::expect;
using connect_peer::framed;
using connect_peer::hold;
using connect_peer::ScriptedPeer;
using connect_peer::send;

constexpr const char* kPassword = "Pa55w0rd";

// A node of these tests (support/node.h): it answers the login nuucp with
// kPassword, runs a fast clock, and has its systems file; env is the
// settings of its run, which a test may change before starting it.
struct Node : test_node::Node {
  harness::Env env;

  Node(const std::string& nodename, const std::string& com1, const std::string& systems)
      : test_node::Node("", setup_of(nodename)), env(test_node::Node::env(com1)) {
    write_systems(systems);
  }
  static test_node::NodeSetup setup_of(const std::string& nodename) {
    test_node::NodeSetup s;
    s.nodename = nodename;
    s.mailserv = "gateway";
    s.domain = "uucp";
    s.loginname = "nuucp";
    s.loginpass = kPassword;
    s.clock = "fast:50";
    return s;
  }
  // The port a run wired to listen on port 0 took, once it listens.
  int port() const { return listening_port(); }
};

bool have_node() { return harness::exists(harness::bin("uunode")); }

// Console, error output and both log files of a run.
std::string everything(const harness::Result& r, const Node& n) {
  return r.out + r.err + n.log() + n.syslog();
}

// Direct TCP line, and both sides behind emulated modems (the answering
// one quiet, so that its result lines do not reach the slave's login).
TEST(NodeRuns, MasterCallsSlaveAndBothAgreeOnG) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  struct Wiring {
    std::string slave_com1, master_com1, line;  // "PORT": where the slave listens
  };
  const Wiring wirings[] = {
      {"listen:127.0.0.1:0", "tcp:127.0.0.1:PORT", "slavey Any COM1 DIR 9600 g"},
      {"modem:listen=0,profile=E0Q1", "modem:", "slavey Any COM1 HAYES DT127.0.0.1:PORT g"},
  };
  auto with_port = [](std::string text, int port) {
    size_t at = text.find("PORT");
    return at == std::string::npos ? text : text.replace(at, 4, std::to_string(port));
  };
  for (const Wiring& w : wirings) {
    SCOPED_TRACE(w.slave_com1);
    Node slave("slavey", w.slave_com1, "master Any COM1 DIR 9600 g\n");
    harness::Process answering({harness::bin("uunode"), "-r0", "-x99"}, slave.env);
    int port = slave.port();
    ASSERT_GT(port, 0) << "the slave does not listen";
    Node master("master", with_port(w.master_com1, port),
                with_port(w.line, port) + " \"\" \"\" ogin:--ogin: nuucp ssword: " + kPassword + "\n");
    harness::Result calling = harness::run({harness::bin("uunode"), "-r1", "-sall", "-x99"},
                                           master.env, 50);
    harness::Result answered = answering.wait(50);
    EXPECT_EQ(calling.status, 0);
    EXPECT_EQ(answered.status, 0);
    std::string m = everything(calling, master), s = everything(answered, slave);
    for (const char* line : {"1st msg = Shere=slavey", "3rd msg = Pg", "Mstate = D", "Mstate = Y"})
      EXPECT_NE(m.find(line), std::string::npos) << line;
    for (const char* line : {"1st msg from remote = Smaster", "Sstate = R", "Sstate = Y"})
      EXPECT_NE(s.find(line), std::string::npos) << line;
    // The master's send texts are its login name and password.
    EXPECT_EQ(m.find(kPassword), std::string::npos);
    EXPECT_EQ(m.find("nuucp"), std::string::npos);
    EXPECT_EQ(s.find(kPassword), std::string::npos);
  }
}

TEST(NodeRuns, MasterDialsThroughTheEmulatedModem) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  connect_peer::Listener far_end;
  std::string number = "DT127.0.0.1:" + std::to_string(far_end.port());
  Node master("master", "modem:",
              "slavey Any COM1 HAYES " + number + " g ogin: nuucp ssword: " + kPassword + "\n");
  ScriptedPeer neighbour(far_end, {send("login:"), expect("nuucp\r"), send("Password:"),
                                   expect(std::string(kPassword) + "\r"),
                                   send(framed("Shere=slavey")), expect(framed("Smaster -N0307")),
                                   send(framed("ROK") + framed("Pg")), expect(framed("Ug"))});
  harness::Result calling = harness::run({harness::bin("uunode"), "-r1", "-sall", "-x99"},
                                         master.env, 50);
  neighbour.finish();
  EXPECT_EQ(neighbour.failure(), "");
  EXPECT_EQ(calling.status, 2);  // the neighbour says nothing after the protocol: the call fails there
  std::string m = everything(calling, master);
  for (const char* line : {"hayes: trying 2400", "sending ATZ", "hayes: got modem response",
                           "sending \\d\\dATX4\\c", "hayes: got CONNECT", "3rd msg = Pg"})
    EXPECT_NE(m.find(line), std::string::npos) << line;
  EXPECT_EQ(m.find(kPassword), std::string::npos);
  EXPECT_EQ(m.find("nuucp"), std::string::npos);
}

// The caller's side of a login with the configured pair.
std::vector<connect_peer::Step> logged_in(const std::string& password) {
  return {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"),
          send(password + "\r")};
}

// The caller's side up to the slave's offer: the login, the caller's "S"
// message, and "ROK" and "Pg" from the slave; then the steps that follow.
std::vector<connect_peer::Step> offered(const std::string& s_message,
                                        const std::vector<connect_peer::Step>& then) {
  std::vector<connect_peer::Step> steps = logged_in(kPassword);
  for (auto step : {expect(framed("Shere=slavey")), send(framed(s_message)), expect(framed("ROK") + framed("Pg"))})
    steps.push_back(step);
  steps.insert(steps.end(), then.begin(), then.end());
  return steps;
}

// A lone "U" chooses no protocol: the call fails, but it ends in order,
// with the closing exchange and the job pass.
TEST(NodeRuns, SlaveEndsACallWithNoLetterChosenInOrder) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  harness::Process answering({harness::bin("uunode"), "-r0", "-x99"}, slave.env);
  ScriptedPeer caller(slave.port(), offered("Smaster", {send(framed("U")), expect(framed("OOOOOO")),
                                                       send(framed("OOOOOO")), expect(framed("OOOOOO"))}));
  harness::Result r = answering.wait(30);
  caller.finish();
  EXPECT_EQ(caller.failure(), "");
  EXPECT_EQ(r.status, 2);
  std::string log = slave.log();
  size_t refused = log.find("setproto:You said I had it but I cant find it");
  EXPECT_NE(refused, std::string::npos);
  EXPECT_NE(log.find("Sstate = Y", refused), std::string::npos) << log;
  EXPECT_NE(log.find("dscandir: file = ", refused), std::string::npos) << log;  // the job pass
  EXPECT_EQ(everything(r, slave).find(kPassword), std::string::npos);
}

// A caller that hangs up before the packet link: the slave prompts no more
// and its run ends within seconds, after the job pass, with the status of
// what went wrong.
TEST(NodeRuns, SlaveRunEndsWhenTheCallerHangsUpBeforeTheLink) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  using connect_peer::hangup;
  struct Case {
    const char* name;
    std::vector<connect_peer::Step> steps;
    int status;
    const char* cause;
  };
  std::vector<connect_peer::Step> in_handshake = logged_in(kPassword);
  in_handshake.push_back(expect(framed("Shere=slavey")));
  in_handshake.push_back(hangup());
  const Case cases[] = {
      {"login", {send("\r"), expect("Login:"), hangup()}, 3, "login failed from 127.0.0.1: the caller hung up"},
      {"handshake", in_handshake, 2, "hung up in the start-up exchange"},
  };
  for (const Case& c : cases) {
    Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
    harness::Process answering({harness::bin("uunode"), "-r0", "-x5"}, slave.env);
    ScriptedPeer caller(slave.port(), c.steps);
    harness::Result r = answering.wait(10);
    caller.finish();
    EXPECT_EQ(caller.failure(), "") << c.name;
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_NE(slave.log().find(c.cause), std::string::npos) << c.name << "\n" << slave.log();
  }
}

// A caller that keeps the 'g' link busy with an ACK every 2 seconds and
// never moves data is cut off when no data moved for 300 seconds; a caller
// that drips its start-up message a byte at a time, at 40 seconds.
TEST(NodeRuns, SlaveCutsOffACallerThatHoldsTheLine) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  auto text = [](const proto_test::Bytes& b) { return std::string(b.begin(), b.end()); };
  std::vector<connect_peer::Step> keep_alive =
      offered("Smaster", {send(framed("Ug")), hold(0.1),
                          send(text(proto_test::init_packet(7)) + text(proto_test::init_packet(6)) +
                               text(proto_test::init_packet(5)))});
  // The node's clock runs 200 times faster: 0.01 s is 2 of its seconds.
  for (int i = 0; i < 500; ++i) {  // 1,000 seconds of the node's clock
    keep_alive.push_back(hold(0.01));
    keep_alive.push_back(send(text(proto_test::control_packet(4, 0))));
  }
  std::vector<connect_peer::Step> drip = logged_in(kPassword);
  drip.push_back(expect(framed("Shere=slavey")));
  drip.push_back(send(std::string("\0\x10", 2)));
  for (char c : std::string("Smaster -Q0 -x9")) {
    drip.push_back(hold(0.125));  // 25 seconds of the node's clock
    drip.push_back(send(std::string(1, c)));
  }
  struct Case {
    const char* name;
    std::vector<connect_peer::Step> steps;
    const char* cause;
  };
  const Case cases[] = {
      {"keep-alive", keep_alive, "'g' link lost: no data moved"},
      {"dripping", drip, "Call from (unknown): failed"},
  };
  for (const Case& c : cases) {
    Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
    slave.env["PC_CLOCK"] = "fast:200";
    harness::Process answering({harness::bin("uunode"), "-r0", "-x5"}, slave.env);
    ScriptedPeer caller(slave.port(), c.steps);
    harness::Result r = answering.wait(10);  // 2,000 seconds of the node's clock
    EXPECT_FALSE(r.timed_out) << c.name;
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_NE(slave.log().find(c.cause), std::string::npos) << c.name << "\n" << slave.log();
  }
}

// Killed in the middle of a call, the run leaves in LOGFILE every line it
// logged: the slave logged the caller's message before it offered "Pg".
// The caller's -x0 leaves the operator's level: the lines after it are
// logged too.
TEST(NodeRuns, ASlaveKilledDuringACallLeavesItsLinesInTheLog) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  harness::Process answering({harness::bin("uunode"), "-r0", "-x5"}, slave.env);
  ScriptedPeer caller(slave.port(), offered("Smaster -Q0 -x0", {send(framed("Ug"))}));
  EXPECT_TRUE(caller.played(20));
  answering.kill_now(9);
  caller.finish();
  EXPECT_EQ(caller.failure(), "");
  EXPECT_EQ(answering.wait(10).status, 128 + 9);
  EXPECT_NE(slave.log().find("Sstate = L\nlogin: login=nuucp\nSstate = I\n"
                             "debuglevel level = 5\n1st msg from remote = Smaster -Q0 -x0\n"
                             "rmt= master sys= master\n"),
            std::string::npos)
      << slave.log();
}

// A caller that asks for the highest level and then sends nothing but
// damaged packets of the largest size the node takes, until the link gives
// up on it: by default its level stops below the packet trace; with every
// level allowed, its trace stops at the budget of bytes (MAXTRACE) and the
// log says so. Either way LOGFILE grows by less than the budget and the
// few lines of the operator's own level.
TEST(NodeRuns, ACallersTraceCannotFloodTheLog) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  auto text = [](const proto_test::Bytes& b) { return std::string(b.begin(), b.end()); };
  std::string damaged;
  for (int i = 0; i < 300; ++i) {
    proto_test::Bytes packet = proto_test::data_packet(1 + i % 7, 0, proto_test::Bytes(256, 'x'), 256);
    packet[6 + i % 256] ^= 0x55;  // the data no longer matches its check value
    damaged += text(packet);
  }
  std::vector<connect_peer::Step> steps = offered(
      "Smaster -Q0 -x99", {send(framed("Ug")), hold(0.1),
                           send(text(proto_test::init_packet(7)) + text(proto_test::init_packet(6, 3, 3)) +
                                text(proto_test::init_packet(5))),
                           hold(0.2), send(damaged), hold(2)});
  struct Case {
    const char* maxdebug;
    const char* maxtrace;
    long bound;  // the most LOGFILE may grow
    bool cut;    // the log says the trace was cut
  } cases[] = {{"", "", 256 * 1024, false}, {"99", "20000", 20000 + 4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxdebug);
    Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
    slave.env["PC_CLOCK"] = "fast:200";
    if (c.maxdebug[0] != '\0') slave.env["MAXDEBUG"] = c.maxdebug;
    if (c.maxtrace[0] != '\0') slave.env["MAXTRACE"] = c.maxtrace;
    harness::Process answering({harness::bin("uunode"), "-r0"}, slave.env);
    ScriptedPeer caller(slave.port(), steps);
    harness::Result r = answering.wait(20);
    caller.finish();
    ASSERT_FALSE(r.timed_out);
    std::string log = harness::read_log(slave.spool("LOGFILE"));
    EXPECT_LT(static_cast<long>(log.size()), c.bound) << log.substr(0, 2000);
    EXPECT_EQ(log.find("log: the trace the caller asked for is cut at ") != std::string::npos, c.cut)
        << log.substr(0, 2000);
    if (!c.cut) {
      EXPECT_EQ(log.find("rec  packet"), std::string::npos) << "the packet trace";
    }
  }
}

// The pauses the log shows after refused answers, as (failures in a row,
// seconds).
std::vector<std::pair<int, int>> login_pauses(const std::string& log) {
  std::vector<std::pair<int, int>> pauses;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    int failures = 0, seconds = 0;
    if (sscanf(line.c_str(), "login: %d failed logins in a row from 127.0.0.1, a pause of %d s", &failures,
               &seconds) == 2)
      pauses.emplace_back(failures, seconds);
  }
  return pauses;
}

// A guesser who redials gets no fresh start: three runs of three wrong
// guesses each pause longer and longer after each guess, from 5 seconds
// doubling to 300, counted over the runs against the caller's address;
// the right password clears the count.
TEST(NodeRuns, FailedLoginsSlowTheNextRunsUntilARightOne) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  auto guesses = [](int count, const std::string& password) {
    std::vector<connect_peer::Step> steps;
    for (int i = 0; i < count; ++i)
      for (auto step : {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), send(password + "\r")})
        steps.push_back(step);
    return steps;
  };
  auto run = [&](const std::vector<connect_peer::Step>& steps) {
    // 200 times as fast: the pauses of the three runs, 1215 seconds, pass
    // in 6; an answer's 40 seconds are still 0.2 for the scripted caller.
    auto answering = slave.start({"-r0", "-x5"}, "listen:127.0.0.1:0", "fast:200");
    ScriptedPeer caller(slave.port(), steps);
    harness::Result r = answering->wait(30);
    caller.finish();
    return r;
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(guesses(3, "guess1")).status, 3);
  harness::Result right = run(guesses(1, kPassword));
  EXPECT_EQ(right.status, 2);  // logged in; the caller then says nothing
  EXPECT_NE(slave.log().find("login: login=nuucp\nSstate = I\n"), std::string::npos);
  // Two more wrong guesses, then silence: the count starts again from one.
  EXPECT_EQ(run(guesses(2, "guess1")).status, 3);

  std::vector<int> failures;
  for (auto [count, seconds] : login_pauses(slave.log())) {
    failures.push_back(count);
    EXPECT_EQ(seconds, std::min(5 << std::min(count - 1, 8), 300)) << count;
  }
  EXPECT_EQ(failures, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2})) << slave.log();
  EXPECT_EQ(slave.log().find("guess1"), std::string::npos);
}

TEST(NodeRuns, SlavePromptsAfterItsLongFirstWaitEvenToASilentCaller) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  slave.env["PC_CLOCK"] = "fast:5000";  // the 9999-second wait lasts 2 seconds
  harness::Process answering({harness::bin("uunode"), "-r0"}, slave.env);
  int port = slave.port();
  auto start = std::chrono::steady_clock::now();
  ScriptedPeer caller(port, {expect("Login:", 20)});
  std::string heard = caller.finish();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  answering.kill_now(9);
  EXPECT_EQ(caller.failure(), "");
  EXPECT_EQ(heard.substr(0, 6), "Login:");
  EXPECT_GT(waited, 1.5);
}

// Three failed logins end the run with its own status; at the highest
// debug level no output shows what the caller typed.
TEST(NodeRuns, ThreeFailedLoginsEndTheRunAndShowNothingTyped) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  harness::Process answering({harness::bin("uunode"), "-r0", "-x99"}, slave.env);
  const std::vector<std::pair<std::string, std::string>> tries = {
      {kPassword, "nuucp"}, {"nuucp", "Pa55w0r"}, {"intruder", kPassword}};
  std::vector<connect_peer::Step> steps;
  for (const auto& [name, password] : tries)
    for (auto step : {send("\r"), expect("Login:"), send(name + "\r"), expect("Password:"),
                      send(password + "\r")})
      steps.push_back(step);
  ScriptedPeer caller(slave.port(), steps);
  harness::Result r = answering.wait(30);
  caller.finish();
  EXPECT_EQ(caller.failure(), "");
  EXPECT_EQ(r.status, 3);
  std::string all = everything(r, slave);
  EXPECT_NE(all.find("LOGIN FAILED"), std::string::npos) << all;
  for (const char* typed : {"a55w0r", "intruder"}) EXPECT_EQ(all.find(typed), std::string::npos) << typed;
}

TEST(NodeRuns, SlaveWithoutAPasswordSetAcceptsNobody) {
  if (!have_node()) GTEST_SKIP() << "no node binary";
  Node slave("slavey", "listen:127.0.0.1:0", "master Any COM1 DIR 9600 g\n");
  slave.env["LOGINPASS"] = "";
  harness::Process answering({harness::bin("uunode"), "-r0"}, slave.env);
  std::vector<connect_peer::Step> steps = logged_in(kPassword);
  for (const auto& step : logged_in(kPassword)) steps.push_back(step);
  ScriptedPeer caller(slave.port(), steps);
  usleep(500000);
  std::string heard = caller.finish();
  answering.kill_now(9);
  EXPECT_EQ(caller.failure(), "");
  EXPECT_EQ(heard.substr(0, 30), "Login:Password:Login:Password:");
}

}  // namespace
