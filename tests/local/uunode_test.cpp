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
  EXPECT_EQ(r.err, "Please set your NAME environment variable.");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());

  r = run(names, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Can't open: \"\\usr\\spool\\uucp\\LOGFILE\"\n");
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
  EXPECT_EQ(r.out.rfind("Calling any, debuglevel=1\n", 0), 0u) << r.out;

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
