// uuterm, the terminal on the line, over real wirings: what is typed
// reaches the far end key by key (the escape taken out), what the line
// sends is shown, and the escape ends the session.
#include <gtest/gtest.h>

#include "e2e/e2e_node.h"

namespace {

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  }
  harness::Result type(const std::string& com1, const std::string& keys, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{harness::bin("uuterm")};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::run(argv, node.env(com1, "fast:10"), 30, "", keys);
  }
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", e2e::NodeSetup{}};
};

// The far end is the line's echo on a listening port: what it counts is
// what reached it, and what it sends back is what the terminal shows.
TEST_F(Terminal, KeysReachTheLineAndTheEscapeEndsIt) {
  struct Case {
    const char* keys;
    const char* shown;    // the far end's echo, as the terminal shows it
    const char* echoed;   // what the far end counted
  } cases[] = {
      {"one\r~~two\r", "one\r~two\r", "echoed 9\n"},  // "~~" at a line's start sends one
      {"one\r~.two\r", "", "echoed 4\n"},            // "~." ends: "two" is never sent
      {"a~b\r", "a~b\r", "echoed 4\n"},             // a "~" inside a line is a key like any
  };
  for (const Case& c : cases) {
    std::string port_file = tmp / "echo.port";
    std::remove(port_file.c_str());
    harness::Env echo_env = node.env("listen:127.0.0.1:0", "fast:10");
    echo_env["PC_LISTEN_FILE"] = port_file;
    harness::Process echo({harness::bin("line_echo"), "2"}, echo_env);
    int port = harness::wait_for_port(port_file, 10);
    ASSERT_GT(port, 0);
    harness::Result r = type("tcp:127.0.0.1:" + std::to_string(port), c.keys);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.shown[0]) {
      EXPECT_EQ(r.out, c.shown) << c.keys;
    }
    harness::Result far = echo.wait(20);
    EXPECT_NE(far.out.find(c.echoed), std::string::npos) << c.keys << ": " << far.out;
  }
}

TEST_F(Terminal, TheEmulatedModemAnswersItsCommands) {
  harness::Result r = type("modem:", "AT\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out;
}

TEST_F(Terminal, ANeighbourGivesItsPortAndAnUnknownOneIsRefused) {
  node.write_systems("hub Any COM2 DIR 2400 g\n");
  harness::Env env = node.env("", "fast:10");
  env["COM2"] = "modem:";
  harness::Result r = harness::run({harness::bin("uuterm"), "hub"}, env, 30, "", "AT\r");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("on COM2 at 2400"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("OK"), std::string::npos) << r.out;
  harness::Result unknown = type("modem:", "", {"nobody"});
  EXPECT_EQ(unknown.status, 255);
  EXPECT_NE(unknown.err.find("no neighbour nobody"), std::string::npos) << unknown.err;
}

}  // namespace
