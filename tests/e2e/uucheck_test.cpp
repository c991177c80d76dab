// uucheck on a real node directory: every systems line and setting is
// shown, and each problem is named where it is, by line number.
#include <gtest/gtest.h>

#include "e2e/e2e_node.h"

namespace {

// Runs the built uucheck against a node directory made afresh for each test and judges it by its
// exit status and the text it prints. A test first writes the systems file and whatever spool
// state it needs, then calls check() with the wiring of COM1, since the program reads its
// configuration when it starts. Where the node is not built, SetUp skips the test before its body
// runs.
class ConfigCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  }
  harness::Result check(const std::string& com1) const {
    harness::Env env = node.env(com1);
    return harness::run({harness::bin("uucheck")}, env, 30);
  }
  harness::TempDir tmp;
  // Declared after tmp because its directory lies inside it: tmp must exist first and be removed
  // last.
  e2e::Node node{tmp / "pc", e2e::NodeSetup{}};
};

TEST_F(ConfigCheck, AGoodConfigurationHasNoProblem) {
  node.write_systems("hub Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Upcnode ssword: secret\n\n");
  harness::Result r = check("tcp:127.0.0.1:5400");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("line 1: hub, on COM1, a direct line at 9600, protocol g"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("No problem found."), std::string::npos) << r.out;
  // The password stands only in the login chat of the systems line, so finding it here means the
  // chat was printed.
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << "a chat send text is shown: " << r.out;
}

TEST_F(ConfigCheck, EachProblemIsNamedWhereItIs) {
  // The order of these lines matters: the expected messages name them by number, from 1 for the
  // first hub to 7 for hub2.
  node.write_systems(
      "hub Any COM1 DIR 9600 g\n"
      "broken Any COM1\n"
      "far Any COM2 DIR 9600 g\n"
      "modem Any COM1 PHONE 5551234 g\n"
      "hubby Any COM1 DIR 9600 g\n"
      "hubby Any COM1 DIR 2400 g\n"
      "hub2 Any COM1 DIR 2400 g\n");
  harness::make_dirs(node.spool("locks/far.LCK"));  // made where the lock file belongs
  harness::Result r = check("tty:/nonexistent/ttyS9");
  EXPECT_EQ(r.status, 255) << r.out;
  // The last two texts are the two ends of one message; between them stands the host path, which
  // changes with the temporary directory.
  const char* expected[] = {
      "problem: line 2 is malformed: 3 fields",
      "problem: line 3: COM2 is not wired",
      "problem: line 4: the dialler \"PHONE\" is neither DIR nor HAYES",
      "problem: lines 5 and 6 name neighbours that spool names cannot tell apart (\"hubby\")",
      "problem: lines 1 and 7 name neighbours that spool names cannot tell apart (\"hub\" and \"hub2\")",
      "problem: COM1: no device /nonexistent/ttyS9",
      "problem: line 3: the conversation lock \\usr\\spool\\uucp\\locks\\far.LCK (",
      "locks/far.LCK) is not a file: no call with the neighbour until it is removed",
  };
  for (const char* text : expected) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

// The kind of lock runs take on the spool's file system is shown; where
// there is none it is a problem: no run starts.
TEST_F(ConfigCheck, TheLocksOfTheSpoolAreShown) {
  node.write_systems("hub Any COM1 DIR 9600 g\n");
  // The spool starts empty, so a probe file left by the check would show in the listing below.
  harness::make_dirs(node.spool());
  struct Case {
    test_node::HostLocks locks;
    const char* shown;
    int status;
  } cases[] = {{test_node::HostLocks::all, "locks      open-file locks", 0},
               {test_node::HostLocks::no_record_locks, "locks      BSD locks", 0},
               {test_node::HostLocks::none, "locks      lock files holding a process id", 0},
               {test_node::HostLocks::none_without_links, "problem: no kind of lock works in SPOOLDIR (", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(test_node::host_locks_name(c.locks));
    test_node::give_host_locks(c.locks);
    harness::Result r = check("tcp:127.0.0.1:5400");
    // Put back before the expectations, so the next case or test does not inherit the restricted
    // locks.
    test_node::give_host_locks(test_node::HostLocks::all);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(harness::list_dir(node.spool()), std::vector<std::string>{}) << "uucheck changes nothing";
  }
}

TEST_F(ConfigCheck, AMissingSystemsFileIsAProblem) {
  harness::Result r = check("");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("the systems file cannot be read"), std::string::npos) << r.out;
}

}  // namespace
