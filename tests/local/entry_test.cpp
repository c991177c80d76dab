// The start of a run: settings, required names, the log files, options and
// the systems file, with their messages and exit statuses.
#include <stdlib.h>

#include <string>
#include <vector>

#include "local/entry.h"
#include "support/local_drive.h"

using harness::exists;
using harness::read_file;
using harness::write_file;
using ::testing::ExitedWithCode;

namespace {

const char* const kVariables[] = {"NAME",   "MAILDIR", "CONFDIR", "SPOOLDIR", "PUBDIR",
                                  "TEMPDIR", "DOMAIN", "NODENAME", "MAILSERV", "DEVICE",
                                  "SPEED",  "LOGINNAME", "LOGINPASS"};

constexpr int kMasterReturned = 40, kSlaveReturned = 41;

// In a death-test child: the environment given, the entry's first steps,
// then start_session; a return to the driver ends with a status that shows
// the role.
void start(const harness::Env& env, std::vector<std::string> args) {
  for (const char* v : kVariables) unsetenv(v);
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  read_settings();
  dos_chdir(settings.spooldir);
  args.insert(args.begin(), "uunode");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  start_session(static_cast<int>(argv.size()), argv.data());
  dos_exit(session.role == 1 ? kMasterReturned : kSlaveReturned);
}

const harness::Env kNames = {{"NAME", "Joe User"}, {"NODENAME", "pcnode"}};

class Startup : public DriveTest {
 protected:
  void make_node() {
    harness::make_dirs(host("usr/spool/uucp"));
    write_file(host("usr/lib/uucp/systems"), "");
  }
  std::string logfile() { return read_file(host("usr/spool/uucp/LOGFILE")); }
};

TEST_F(Startup, RequiredNamesAreCheckedFirst) {
  EXPECT_EXIT(start({}, {}), ExitedWithCode(255), "^Please set your NAME environment variable\\.$");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());
  EXPECT_EXIT(start({{"NAME", "joe"}, {"NODENAME", ""}}, {}), ExitedWithCode(255),
              "^Please set your NODENAME environment variable\\.$");
  EXPECT_EXIT(start({{"NODENAME", "pcnode"}}, {"-x9"}), ExitedWithCode(255), "NAME environment");
}

TEST_F(Startup, MasterRunOpensTheLogsAndTheSystemsFile) {
  make_node();
  EXPECT_EXIT(start(kNames, {}), ExitedWithCode(kMasterReturned), "^$");
  EXPECT_EXIT(start(kNames, {"-x2"}), ExitedWithCode(kMasterReturned), "^$");
  EXPECT_EQ(logfile(), "Calling any, debuglevel=1\r\nCalling any, debuglevel=2\r\n");
  EXPECT_TRUE(exists(host("usr/spool/uucp/SYSLOG")));
  EXPECT_EQ(read_file(host("usr/spool/uucp/SYSLOG")), "");
}

TEST_F(Startup, OptionsLastOneWins) {
  make_node();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* log;
  } cases[] = {
      {{"-sabcdefghij"}, kMasterReturned, "Calling abcdefg, debuglevel=1\r\n"},
      {{"-s"}, kMasterReturned, "Calling , debuglevel=1\r\n"},
      {{"-x3", "-x0"}, kMasterReturned, ""},
      {{"x5", "-q", "-", "-x 2"}, kMasterReturned, "Calling any, debuglevel=2\r\n"},
      {{"-r1", "-r"}, kSlaveReturned, ""},
      {{"-r2"}, kSlaveReturned, ""},
      {{"-r0", "-r+1", "-x-1"}, kMasterReturned, ""},
  };
  for (const auto& c : cases) {
    write_file(host("usr/spool/uucp/LOGFILE"), "");
    EXPECT_EXIT(start(kNames, c.args), ExitedWithCode(c.status), "") << c.args[0];
    EXPECT_EQ(logfile(), c.log) << c.args[0];
  }
}

TEST_F(Startup, FilesThatCannotBeOpened) {
  EXPECT_EXIT(start(kNames, {"-x0"}), ExitedWithCode(0),
              "^Can't open: \"\\\\usr\\\\spool\\\\uucp\\\\LOGFILE\"\n$");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());

  // Directories are made along '/' up to the spool directory's parent only.
  EXPECT_EXIT(start({{"NAME", "j"}, {"NODENAME", "n"}, {"SPOOLDIR", "/var/sp/uucp"}}, {}), ExitedWithCode(0),
              "^Can't open: \"/var/sp/uucp\\\\LOGFILE\"\n$");
  EXPECT_TRUE(exists(host("var/sp")));
  EXPECT_FALSE(exists(host("var/sp/uucp")));

  // A joined path over 63 characters is refused like an unopenable file.
  std::string deep = "\\" + std::string(60, 'd');
  harness::make_dirs(host(deep.substr(1)));
  EXPECT_EXIT(start({{"NAME", "j"}, {"NODENAME", "n"}, {"SPOOLDIR", deep}}, {}), ExitedWithCode(0),
              "^Can't open: \"\\\\d{60}\\\\LOGFILE\"\n$");
  EXPECT_EQ(harness::list_dir(host(deep.substr(1))).size(), 0u);

  // Master role without a systems file: status 255, nothing on the error output.
  harness::make_dirs(host("usr/spool/uucp"));
  EXPECT_EXIT(start(kNames, {}), ExitedWithCode(255), "^$");
  EXPECT_EQ(logfile(), "Calling any, debuglevel=1\r\n");
  EXPECT_EXIT(start(kNames, {"-r0"}), ExitedWithCode(kSlaveReturned), "^$");
}

TEST(Settings, EnvironmentOrDefaults) {
  for (const char* v : kVariables) unsetenv(v);
  setenv("TEMPDIR", "", 1);
  setenv("SPEED", "2400", 1);
  read_settings();
  EXPECT_STREQ(settings.tempdir, "");
  EXPECT_STREQ(settings.speed, "2400");
  EXPECT_STREQ(settings.spooldir, "\\usr\\spool\\uucp");
  EXPECT_STREQ(settings.confdir, "\\usr\\lib\\uucp");
  EXPECT_STREQ(settings.maildir, "\\usr\\mail");
  EXPECT_STREQ(settings.pubdir, "\\usr\\spool\\uupublic");
  EXPECT_STREQ(settings.device, "COM1");
  EXPECT_STREQ(settings.name, "");
  EXPECT_STREQ(settings.loginpass, "");
  unsetenv("TEMPDIR");
  unsetenv("SPEED");
}

TEST(JoinPath, RefusesWhatDoesNotFit) {
  char path[kJoinedPathSize];
  std::string dir(55, 'd');
  EXPECT_EQ(join_path(path, dir.c_str(), "LOGFILE"), 0);  // 63 characters
  EXPECT_EQ(std::string(path), dir + "\\LOGFILE");
  EXPECT_EQ(join_path(path, (dir + "d").c_str(), "LOGFILE"), -1);
  EXPECT_STREQ(path, "");
}

}  // namespace
