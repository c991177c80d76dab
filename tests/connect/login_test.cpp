// The slave login against a scripted caller over a real loopback line.
#include "connect/login.h"

#include "connect/login_pause.h"
#include "connect_fixture.h"
#include <filesystem>

#include "local/calls.h"
#include "platform/clock.h"

namespace connect_test {
namespace {

using connect_peer::send;

constexpr const char* kRefused = "\r\nLogin incorrect\r\n";

class LoginTest : public ConnectTest {
 protected:
  void SetUp() override {
    ConnectTest::SetUp();
    session.role = 0;
    settings.loginname = "nuucp";
    settings.loginpass = "Pa55w0rd";
    // The spool is the current directory of a run: the record of failed
    // logins goes there, one of each test's own.
    dos_chdir(dir.path().c_str());
  }
  void TearDown() override {
    ConnectTest::TearDown();
    dos_chdir(std::filesystem::temp_directory_path().c_str());
  }
  // One login against the steps: its result, the emulated seconds it took,
  // what the caller heard and the cause the call's summary would give.
  struct Run {
    char result;
    int32_t seconds;
    std::string heard, failure, cause;
  };
  Run login_with(const std::vector<Step>& steps) {
    ScriptedPeer peer(listener(), steps);
    line_open("COM1", "9600");
    begin_call();
    int32_t start = clock_seconds();
    Run r{login(), 0, "", "", ""};
    r.seconds = clock_seconds() - start;
    settle();
    r.heard = peer.finish();
    r.failure = peer.failure();
    r.cause = call_tally.cause;
    call_tally.begun = false;
    return r;
  }
  std::string record() { return harness::read_file(dir / "uulogins.rec"); }
};

struct Attempt {
  std::string name, password;  // as the caller types them, line ends included
};

// Each attempt: a line to wake the slave, then the answers to its prompts.
std::vector<Step> caller(const std::vector<Attempt>& attempts) {
  std::vector<Step> steps;
  for (const Attempt& a : attempts) {
    steps.push_back(send("\r"));
    steps.push_back(expect("Login:"));
    steps.push_back(send(a.name));
    steps.push_back(expect("Password:"));
    steps.push_back(send(a.password));
  }
  return steps;
}

TEST_F(LoginTest, PromptsUntilTheConfiguredPairIsGiven) {
  const Attempt right{"nuucp\r", "Pa55w0rd\r"};
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
  };
  const Case cases[] = {
      {"first try", {right}},
      {"line feed ends", {{"nuucp\n", "Pa55w0rd\n"}}},
      {"NUL ends the name", {{std::string("nuucp\0", 6), "Pa55w0rd\r"}}},
      {"high bits of the name cleared", {{"\xee\xf5\xf5\xe3\xf0\r", "Pa55w0rd\r"}}},
      {"password with its top bits set, then right", {{"nuucp\r", "\xd0\xe1\xb5\xb5\xf7\xb0\xf2\xe4\r"}, right}},
      {"password, NUL and more, then right", {{"nuucp\r", std::string("Pa55w0rd\0more\r", 14)}, right}},
      {"wrong password, then right", {{"nuucp\r", "pa55w0rd\r"}, right}},
      {"wrong name, then right", {{"uucp\r", "Pa55w0rd\r"}, right}},
      {"password typed as the name", {{"xPa55w0rd\r", "nuucp\r"}, right}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "uulogins.rec");
    Run r = login_with(caller(c.attempts));
    EXPECT_EQ(r.result, 'I') << c.name;
    std::string prompts;
    for (size_t i = 0; i < c.attempts.size(); ++i) prompts += "Login:Password:";
    EXPECT_EQ(r.heard, prompts) << c.name;  // nothing else: no reply to a wrong try
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(record(), "") << c.name;  // the right login cleared the line's failure
  }
  // Only the configured name is shown; other names by their length.
  std::string trace = log();
  EXPECT_NE(trace.find("login: login=nuucp\n"), std::string::npos);
  EXPECT_NE(trace.find("login: unknown login name (4 characters)\nlogin: attempt 1 of 3 failed\n"),
            std::string::npos);
  EXPECT_NE(trace.find("login: unknown login name (9 characters)\n"), std::string::npos);
  EXPECT_EQ(trace.find("more"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("uucp\n"), trace.find("nuucp\n") + 1) << trace;
  EXPECT_EQ(trace.find("a55w0rd"), std::string::npos) << trace;
}

// Three refused answers: a pause after each, the last before the node
// says so and hangs up. The summary says which refusal it was; nothing the
// caller typed is in the log.
TEST_F(LoginTest, GivesUpAfterThreeRefusalsAndSaysSo) {
  session.debuglevel = 99;
  Run r = login_with(caller({{"Pa55w0rd\r", "nuucp\r"}, {"guest\r", "Pa55w0rd\r"}, {"nuucp\r", "Pa55w0r\r"}}));
  EXPECT_EQ(r.result, 'A');
  EXPECT_GE(r.seconds, 5 + 10 + 20 - 3);
  EXPECT_EQ(r.heard, std::string("Login:Password:Login:Password:Login:Password:") + kRefused);
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.cause, "login failed: wrong password for nuucp");
  std::string trace = log();
  EXPECT_NE(trace.find("login: attempt 3 of 3 failed\nlogin: 3 failed logins in a row from COM1, a pause of 20 s\n"
                       "LOGIN FAILED: hanging up\n"),
            std::string::npos)
      << trace;
  for (const char* typed : {"a55w0r", "guest"}) EXPECT_EQ(trace.find(typed), std::string::npos) << trace;
}

// A caller whose chat script sends its password once and then waits for
// the start-up message is not kept: after the pause, a caller that sends
// no line to try again is told, and hung up on, within seconds.
TEST_F(LoginTest, ACallerThatDoesNotTryAgainIsToldAndHungUpOnInSeconds) {
  struct Case {
    const char* name;
    Attempt attempt;
    const char* cause;
  };
  const Case cases[] = {
      {"wrong password", {"nuucp\r", "secret\r"}, "login failed: wrong password for nuucp"},
      {"unknown name", {"root\r", "Pa55w0rd\r"}, "login failed: unknown login name"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir / "uulogins.rec");
    Run r = login_with(caller({c.attempt}));
    EXPECT_EQ(r.result, 'A') << c.name;
    EXPECT_GE(r.seconds, 5 + 2) << c.name;  // the pause, then the wait for its line
    EXPECT_LE(r.seconds, 5 + 3 + 1) << c.name;
    EXPECT_EQ(r.heard, std::string("Login:Password:") + kRefused) << c.name;
    EXPECT_EQ(r.cause, c.cause) << c.name;
  }
}

// What the caller sent before it could see a prompt answers nothing: the
// carriage returns of a chat script that retried, a line typed during the
// pause. An empty line at a prompt is shown the prompt again. None of them
// counts as a failure.
TEST_F(LoginTest, InputAheadOfAPromptAndEmptyLinesAreNoAnswers) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string heard;
    std::string record;  // the failures on record afterwards
  };
  const Case cases[] = {
      {"retries before the first prompt",
       {send("\r\r\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), send("Pa55w0rd\r")},
       "Login:Password:", ""},
      {"a retry that crossed the prompt",
       {send("\r"), expect("Login:"), send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"),
        send("\r"), expect("Password:"), send("Pa55w0rd\r")},
       "Login:Login:Password:Password:", ""},
      {"typed during the pause",
       {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), send("wrong\r"), hold(0.02),
        send("nuucp\rPa55w0rd\r\r"), expect("Login:", 20), send("nuucp\r"), expect("Password:"),
        send("Pa55w0rd\r")},
       "Login:Password:Login:Password:", ""},
  };
  for (const Case& c : cases) {
    Run r = login_with(c.steps);
    EXPECT_EQ(r.result, 'I') << c.name;
    EXPECT_EQ(r.heard, c.heard) << c.name;
    EXPECT_EQ(r.failure, "") << c.name;
    EXPECT_EQ(record(), c.record) << c.name;
  }
  EXPECT_EQ(log().find("unknown login name (0 characters)"), std::string::npos) << log();
}

// A caller that hangs up is prompted no more, wherever it went: the login
// ends within seconds, not at its long waits.
TEST_F(LoginTest, EndsWhenTheCallerHangsUp) {
  using connect_peer::hangup;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string prompts;
    int seconds;  // the most the login may take
    const char* cause;
  };
  const Case cases[] = {
      // A moment of carrier first (10 seconds of the node's clock), so that
      // the line has shown it before it drops.
      {"before its first line", {hold(0.2), hangup()}, "", 15, "login failed: the caller hung up"},
      {"at the login prompt", {send("\r"), expect("Login:"), hangup()}, "Login:", 2,
       "login failed: the caller hung up"},
      {"at the password prompt",
       {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), hangup()},
       "Login:Password:", 2, "login failed: the caller hung up"},
      {"in the pause after a refusal",
       {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), send("wrong\r"), hangup()},
       "Login:Password:", 2, "login failed: wrong password for nuucp"},
  };
  for (const Case& c : cases) {
    Run r = login_with(c.steps);
    EXPECT_EQ(r.result, 'A') << c.name;
    EXPECT_LE(r.seconds, c.seconds) << c.name;
    EXPECT_EQ(r.heard, c.prompts) << c.name;
    EXPECT_EQ(r.cause, c.cause) << c.name;
  }
  EXPECT_NE(log().find("login: the caller hung up\n"), std::string::npos) << log();
}

// A prompt that gets no whole answer in time ends the login: it is no
// guess, and nothing of a partial answer is shown.
TEST_F(LoginTest, APromptWithoutAnAnswerEndsTheLogin) {
  Run r = login_with({send("\r"), expect("Login:"), send("Pa55")});
  EXPECT_EQ(r.result, 'A');
  EXPECT_GE(r.seconds, 40);
  EXPECT_LE(r.seconds, 42);
  EXPECT_EQ(r.heard, "Login:");
  EXPECT_EQ(r.cause, "login failed: no answer to the prompt");
  EXPECT_EQ(record(), "");
  EXPECT_NE(log().find("login: no answer to the prompt: hanging up\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Pa55"), std::string::npos) << log();
}

// Failures count against where they came from. Those of other sources (an
// address, another line, a login name as earlier versions kept them) do
// not slow this line's caller; this line's own pause, when a run left it
// unfinished, holds the verdict until it is over (and the right login then
// clears it); one from a clock far ahead of this one is over.
TEST_F(LoginTest, OnlyTheLinesOwnUnfinishedPauseHoldsTheVerdict) {
  // "@N" in a line is the time N seconds from now.
  auto seed = [&](std::string text) {
    int32_t now = clock_seconds();
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      size_t end = text.find_first_of(" \n", at);
      text.replace(at, end - at, std::to_string(now + std::stol(text.substr(at + 1, end - at - 1))));
    }
    harness::write_file(dir / "uulogins.rec", text);
    return text;
  };
  struct Case {
    const char* name;
    std::string record;
    int least, most;     // the seconds the login takes
    bool untouched;      // the record stays as it was (else the line's entry goes)
  };
  const Case cases[] = {
      // Nothing of this line on record: the right login leaves the record.
      {"others' failures", "A 10.0.0.9 7 @0\nL COM2 7 @0 0\nN nuucp 7 @0\n", 0, 1, true},
      {"the line's pause, 8 s left", "L COM1 2 @-2\n", 7, 9, false},
      {"the line's pause, waited out by its run", "L COM1 7 @-2 1\n", 0, 1, false},
      {"a pause from a clock far ahead", "L COM1 7 @900 0\n", 0, 1, false},
  };
  for (const Case& c : cases) {
    std::string seeded = seed(c.record);
    Run r = login_with(caller({{"nuucp\r", "Pa55w0rd\r"}}));
    EXPECT_EQ(r.result, 'I') << c.name;
    EXPECT_GE(r.seconds, c.least) << c.name;
    EXPECT_LE(r.seconds, c.most) << c.name;
    EXPECT_EQ(record(), c.untouched ? seeded : "") << c.name;
  }
}

TEST(LoginSource, AnAddressCountsAndAnIpv6CallerByItsNetwork) {
  struct Case {
    const char* address;
    char kind;
    const char* key;
  };
  const Case cases[] = {
      {nullptr, 'L', "COM1"},
      {"", 'L', "COM1"},
      {"192.0.2.7", 'A', "192.0.2.7"},
      {"2001:db8:1:2:3:4:5:6", 'A', "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", 'A', "2001:db8:1:2::/64"},
      {"2001:db8::7", 'A', "2001:db8:0:0::/64"},
      {"::1", 'A', "0:0:0:0::/64"},
      {"64:ff9b::192.0.2.7", 'A', "64:ff9b:0:0::/64"},
      {"not:an::address:at:all:really:no", 'A', "not:an::address:at:all:really:no"},
  };
  for (const Case& c : cases) {
    LoginSource s = login_source("COM1", c.address);
    EXPECT_EQ(s.kind, c.kind) << (c.address ? c.address : "none");
    EXPECT_STREQ(s.key, c.key) << (c.address ? c.address : "none");
    EXPECT_STREQ(s.shown, c.address && c.address[0] ? c.address : "COM1");
  }
}

}  // namespace
}  // namespace connect_test
