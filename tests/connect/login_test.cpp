// The slave login against a scripted caller over a real loopback line.
#include "connect/login.h"

#include "connect_fixture.h"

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
      {"line feed and NUL ends", {{"nuucp\n", std::string("Pa55w0rd\0", 9)}}},
      {"high bits cleared", {{"\xee\xf5\xf5\xe3\xf0\r", "Pa55w0rd\r"}}},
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
  std::string trace = log();
  EXPECT_NE(trace.find("login: login=nuucp\n"), std::string::npos);
  EXPECT_NE(trace.find("login: login=uucp\n"), std::string::npos);
  EXPECT_NE(trace.find("login: login=*********\n"), std::string::npos);
  EXPECT_EQ(trace.find("a55w0rd"), std::string::npos) << trace;
}

TEST_F(LoginTest, AnswersThatTimeOutCountAsEmptyAndAreNotShown) {
  // The name read times out on a partial answer, then the password read
  // (40 seconds each, 1.6 s here); the next attempt succeeds.
  std::vector<Step> steps = {send("\r"), expect("Login:"), send("Pa55"), hold(3.0)};
  for (const Step& s : caller({{"nuucp\r", "Pa55w0rd\r"}})) steps.push_back(s);
  ScriptedPeer peer(listener(), steps);
  line_open("COM1", "9600");
  EXPECT_EQ(login(), 'I');
  settle();
  peer.finish();
  EXPECT_EQ(peer.failure(), "");
  std::string trace = log();
  EXPECT_NE(trace.find("login: login=\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Pa55"), std::string::npos) << trace;
}

}  // namespace
}  // namespace connect_test
