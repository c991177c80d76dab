// The node program's own start and end: messages and exit statuses seen
// from outside.
#include <string>

#include "support/harness.h"
#include <gtest/gtest.h>

using harness::read_file;

namespace {

class NodeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::exists(harness::bin("uunode"))) GTEST_SKIP() << "uunode not built";
  }
  harness::Result run(harness::Env env, const std::vector<std::string>& args, const std::string& cwd = "") {
    env["PC_DRIVE_ROOT"] = drive.path();
    std::vector<std::string> argv{harness::bin("uunode")};
    argv.insert(argv.end(), args.begin(), args.end());
    return harness::run(argv, env, 30, cwd);
  }
  void make_node() {
    harness::make_dirs(drive / "usr/spool/uucp");
    harness::write_file(drive / "usr/lib/uucp/systems", "");
  }
  harness::TempDir drive;
  const harness::Env names{{"NAME", "Joe"}, {"NODENAME", "pcnode"}};
};

TEST_F(NodeProgram, StartUpFailures) {
  auto r = run({}, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Please set your NAME environment variable.\n");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());

  // A first run makes its directories; the systems file it cannot make.
  r = run(names, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "uunode: no systems file \\usr\\lib\\uucp\\systems (" + drive.path() +
                       "/usr/lib/uucp/systems): it names the neighbours to call\n");
  EXPECT_TRUE(harness::exists(drive / "usr/spool/uucp/LOGFILE"));

  // A neighbour that no systems line has.
  harness::write_file(drive / "usr/lib/uucp/systems", "hub Any COM1 DIR 9600 g\n");
  r = run(names, {"-s", "taylor"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("uunode: no neighbour taylor in the systems file \\usr\\lib\\uucp\\systems ("), std::string::npos)
      << r.err;
  // One whose line is malformed (too few fields): the line is named.
  harness::write_file(drive / "usr/lib/uucp/systems", "hub Any COM1 DIR 9600 g\n\nbroken Any COM1 9600\n");
  r = run(names, {"-s", "broken"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("uunode: line 3 of the systems file \\usr\\lib\\uucp\\systems ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("), for broken, is malformed: it has 4 fields, a line needs 6 to 60"), std::string::npos)
      << r.err;
  // Calling any or all, the line passed over is named and the run fails.
  harness::write_file(drive / "usr/lib/uucp/systems", "\nbroken Any COM1 9600\n");
  for (const char* whom : {"any", "all"}) {
    r = run(names, {"-s", whom});
    EXPECT_EQ(r.status, 255) << whom;
    EXPECT_NE(r.out.find("line 2 of the systems file \\usr\\lib\\uucp\\systems ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("), for broken, is malformed: it has 4 fields, a line needs 6 to 60 (name, time, device, "
                         "type, speed, protocol, then the chat): not called"),
              std::string::npos)
        << r.out;
  }
  harness::write_file(drive / "usr/lib/uucp/systems", "hub Any COM1 DIR 9600 g\n");

  // A port without wiring: said on the error output and in the call's
  // summary, a setting to correct.
  r = run(names, {"-s", "hub"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("COM1 is not wired\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Call to hub: failed: COM1 is not wired, sent 0 files"), std::string::npos) << r.out;
}

TEST_F(NodeProgram, HelpAndUsageErrors) {
  auto r = run({}, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: uunode [-r ROLE] [-s SYSTEM] [-x LEVEL]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0 every call ended in order"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());  // nothing is made, nobody is called
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-q"}, "uunode: unknown option -q\n"},
      {{"-s"}, "uunode: option -s needs a value\n"},
      {{"-x", "many"}, "uunode: unexpected argument many\n"},
      {{"-xmany"}, "uunode: option -xmany takes a number\n"},
      {{"taylor"}, "uunode: unexpected argument taylor\n"},
  };
  for (const auto& c : cases) {
    r = run(names, c.args);
    EXPECT_EQ(r.status, 64) << c.args[0];
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: uunode"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(NodeProgram, OrderlyRunAndTheSavedDirectory) {
  make_node();
  auto r = run(names, {"-x3", "-x0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(drive / "usr/spool/uucp/LOGFILE"), "");
  EXPECT_TRUE(harness::exists(drive / "usr/spool/uucp/SYSLOG"));

  r = run(names, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": master, calling any\nCalling any, debuglevel=1\n"), std::string::npos) << r.out;

  // A current directory that does not fit the 79 characters kept for it
  // cannot be made current again: status 255 after an orderly run.
  std::string deep = drive / std::string(40, 'a') + "/" + std::string(40, 'b');
  harness::make_dirs(deep);
  r = run(names, {"-x0"}, deep);
  EXPECT_EQ(r.status, 255) << r.err;
  r = run(names, {"-x0"}, drive / std::string(40, 'a'));
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
