// The slave login against a scripted caller over a real loopback line.
#include "connect/login.h"

#include "connect_fixture.h"
#include <filesystem>

#include "platform/clock.h"

namespace connect_test {
namespace {

using connect_peer::send;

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
    ScriptedPeer peer(listener(), caller(c.attempts));
    line_open("COM1", "9600");
    EXPECT_EQ(login(), 'I') << c.name;
    settle();
    std::string prompts;
    for (size_t i = 0; i < c.attempts.size(); ++i) prompts += "Login:Password:";
    EXPECT_EQ(peer.finish(), prompts) << c.name;  // nothing else: no reply to a wrong try
    EXPECT_EQ(peer.failure(), "") << c.name;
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

// Three failed attempts, two pauses of some seconds between them, then the
// slave gives up: nothing the caller typed is in the log.
TEST_F(LoginTest, GivesUpAfterThreeFailedAttempts) {
  session.debuglevel = 99;
  ScriptedPeer peer(listener(), caller({{"Pa55w0rd\r", "nuucp\r"},
                                        {"nuucp\r", "Pa55w0r\r"},
                                        {"guest\r", "Pa55w0rd\r"}}));
  line_open("COM1", "9600");
  int32_t start = clock_seconds();
  EXPECT_EQ(login(), 'A');
  EXPECT_GE(clock_seconds() - start, 10);
  settle();
  EXPECT_EQ(peer.finish(), "Login:Password:Login:Password:Login:Password:");
  EXPECT_EQ(peer.failure(), "");
  std::string trace = log();
  EXPECT_NE(trace.find("login: attempt 3 of 3 failed\nLOGIN FAILED: hanging up\n"), std::string::npos)
      << trace;
  for (const char* typed : {"a55w0r", "guest"}) EXPECT_EQ(trace.find(typed), std::string::npos) << trace;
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
  };
  const Case cases[] = {
      // A moment of carrier first (10 seconds of the node's clock), so that
      // the line has shown it before it drops.
      {"before its first line", {hold(0.2), hangup()}, "", 15},
      {"at the login prompt", {send("\r"), expect("Login:"), hangup()}, "Login:", 2},
      {"at the password prompt",
       {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), hangup()},
       "Login:Password:", 2},
      {"after a failed attempt",
       {send("\r"), expect("Login:"), send("nuucp\r"), expect("Password:"), send("wrong\r"), hangup()},
       "Login:Password:", 7},  // the pause after the failed attempt
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(listener(), c.steps);
    line_open("COM1", "9600");
    int32_t start = clock_seconds();
    EXPECT_EQ(login(), 'A') << c.name;
    EXPECT_LE(clock_seconds() - start, c.seconds) << c.name;
    EXPECT_TRUE(line_hung_up()) << c.name;
    settle();
    EXPECT_EQ(peer.finish(), c.prompts) << c.name;
  }
  EXPECT_NE(log().find("login: the caller hung up\n"), std::string::npos) << log();
}

TEST_F(LoginTest, AnswersThatTimeOutCountAsEmptyAndAreNotShown) {
  // The name read times out on a partial answer, then the password read
  // (40 seconds each); after its pause the slave waits 40 seconds for the
  // caller's line, which does not come, and prompts again. The next
  // attempt succeeds.
  ScriptedPeer peer(listener(), {send("\r"), expect("Login:"), send("Pa55"), expect("Password:"),
                                 expect("Login:"), send("nuucp\r"), expect("Password:"),
                                 send("Pa55w0rd\r")});
  line_open("COM1", "9600");
  EXPECT_EQ(login(), 'I');
  settle();
  peer.finish();
  EXPECT_EQ(peer.failure(), "");
  std::string trace = log();
  EXPECT_NE(trace.find("login: unknown login name (0 characters)\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Pa55"), std::string::npos) << trace;
}

}  // namespace
}  // namespace connect_test
