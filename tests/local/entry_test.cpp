// The start of a run: settings, required names, the log files, options and
// the systems file, with their messages and exit statuses.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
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
                                  "SPEED",  "LOGINNAME", "LOGINPASS", "MAXDEBUG", "MAXTRACE"};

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
  std::string logfile() { return harness::read_log(host("usr/spool/uucp/LOGFILE")); }
};

TEST_F(Startup, RequiredNamesAreCheckedFirst) {
  EXPECT_EXIT(start({}, {}), ExitedWithCode(255), "^Please set your NAME environment variable\\.\n$");
  EXPECT_TRUE(harness::list_dir(drive.path()).empty());
  EXPECT_EXIT(start({{"NAME", "joe"}, {"NODENAME", ""}}, {}), ExitedWithCode(255),
              "^Please set your NODENAME environment variable\\.\n$");
  EXPECT_EXIT(start({{"NODENAME", "pcnode"}}, {"-x9"}), ExitedWithCode(255), "NAME environment");
}

TEST_F(Startup, MasterRunOpensTheLogsAndTheSystemsFile) {
  make_node();
  EXPECT_EXIT(start(kNames, {}), ExitedWithCode(kMasterReturned), "^$");
  EXPECT_EXIT(start(kNames, {"-x2"}), ExitedWithCode(kMasterReturned), "^$");
  // Each run starts with a dated line naming its role and whom it calls.
  std::regex run_line("Run \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d: master, calling any\r\n");
  EXPECT_TRUE(std::regex_match(logfile(), std::regex("(" + std::string("Run [-0-9: ]+: master, calling any\r\n") +
                                                      "Calling any, debuglevel=[12]\r\n){2}")))
      << logfile();
  EXPECT_TRUE(std::regex_search(logfile(), run_line));
  EXPECT_TRUE(exists(host("usr/spool/uucp/SYSLOG")));
  EXPECT_EQ(read_file(host("usr/spool/uucp/SYSLOG")), "");
  write_file(host("usr/spool/uucp/LOGFILE"), "");
  EXPECT_EXIT(start(kNames, {"-r0"}), ExitedWithCode(kSlaveReturned), "^$");
  EXPECT_TRUE(std::regex_match(logfile(), std::regex("Run [-0-9: ]+: slave, answering a caller on COM1\r\n")))
      << logfile();
}

// Options as Unix programs take them: the value attached or in the next
// argument, the last one wins; a mistyped one is a usage error.
TEST_F(Startup, Options) {
  make_node();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* calling;  // the "Calling" line of the log, "" for none
  } cases[] = {
      {{"-sgateway-north"}, kMasterReturned, "Calling gateway-north, debuglevel=1\r\n"},
      {{"-sabcdefghijklmnopqrstuvwxyz"}, kMasterReturned, "Calling abcdefghijklmnopqrs, debuglevel=1\r\n"},
      {{"-s", "taylor", "-x", "2"}, kMasterReturned, "Calling taylor, debuglevel=2\r\n"},
      {{"-x3", "-x0"}, kMasterReturned, ""},
      {{"-x", "4", "-x1"}, kMasterReturned, "Calling any, debuglevel=1\r\n"},
      {{"-r1", "-r"}, kSlaveReturned, ""},
      {{"-r", "0"}, kSlaveReturned, ""},
      {{"-r", "-x0"}, kSlaveReturned, ""},
      {{"-r2"}, kSlaveReturned, ""},
      {{"-r0", "-r+1", "-x-1"}, kMasterReturned, ""},
      {{"-s"}, 64, ""},
      {{"-q"}, 64, ""},
      {{"x5"}, 64, ""},
      {{"-xhigh"}, 64, ""},
      {{"--", "taylor"}, 64, ""},
  };
  for (const auto& c : cases) {
    write_file(host("usr/spool/uucp/LOGFILE"), "");
    EXPECT_EXIT(start(kNames, c.args), ExitedWithCode(c.status), c.status == 64 ? "^uunode: .*\nusage: uunode" : "")
        << c.args[0];
    std::string log = logfile();
    std::smatch m;
    std::string calling = std::regex_search(log, m, std::regex("Calling [^\r]*\r\n")) ? m.str() : "";
    EXPECT_EQ(calling, c.calling) << c.args[0];
  }
  EXPECT_EXIT(start({}, {"--help"}), ExitedWithCode(0), "^$");
}

TEST_F(Startup, FirstRunMakesTheDirectories) {
  EXPECT_EXIT(start(kNames, {"-x0"}), ExitedWithCode(255), "^uunode: no systems file \\\\usr\\\\lib\\\\uucp\\\\systems \\(/");
  for (const char* dir : {"usr/spool/uucp", "usr/spool/uupublic", "usr/mail", "tmp", "usr/lib/uucp"})
    EXPECT_TRUE(exists(host(dir))) << dir;

  // One that cannot be made (a file is in the way, or is the directory
  // itself) is named, with the others and each one's cause, in one message.
  harness::TempDir other;
  write_file(host("blocked"), "");
  EXPECT_EXIT(start({{"NAME", "j"}, {"NODENAME", "n"}, {"SPOOLDIR", "\\blocked\\spool"}, {"TEMPDIR", "\\blocked"}},
                    {}),
              ExitedWithCode(255),
              "^uunode: can't make the directories SPOOLDIR \\\\blocked\\\\spool \\(/[^)]*/blocked/spool\\): Not a "
              "directory, TEMPDIR \\\\blocked \\(/[^)]*\\): [A-Z][a-z ]+\n$");
}

TEST_F(Startup, FilesThatCannotBeOpened) {
  // A joined path over 63 characters is refused like an unopenable file.
  std::string deep = "\\" + std::string(60, 'd');
  harness::make_dirs(host(deep.substr(1)));
  EXPECT_EXIT(start({{"NAME", "j"}, {"NODENAME", "n"}, {"SPOOLDIR", deep}}, {}), ExitedWithCode(255),
              "^Can't open: \"\\\\d{60}\\\\LOGFILE \\(/.*\\)\"\n$");
  EXPECT_EQ(harness::list_dir(host(deep.substr(1))).size(), 0u);

  // Master role without a systems file: status 255 and the file named.
  harness::make_dirs(host("usr/spool/uucp"));
  EXPECT_EXIT(start(kNames, {}), ExitedWithCode(255), "^uunode: no systems file .*systems\\)");
  EXPECT_NE(logfile().find("Calling any, debuglevel=1\r\n"), std::string::npos);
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
  EXPECT_STREQ(settings.maxdebug, "");
  unsetenv("TEMPDIR");
  unsetenv("SPEED");
}

// The mail domain is the node's own name in the UUCP pseudo domain unless
// DOMAIN says otherwise (set but empty is the empty text, as for any
// setting). Each case reads the settings once, in a child of its own.
TEST(Settings, DomainFollowsTheNodeName) {
  struct Case {
    const char* nodename;
    const char* domain;  // nullptr: not set
    const char* expected;
  } cases[] = {
      {"pcnode", nullptr, "pcnode\\.uucp"},
      {"pcnode", "example.org", "example\\.org"},
      {"pcnode", "", ""},
      {nullptr, nullptr, "uucp"},
  };
  for (const auto& c : cases) {
    auto show_domain = [&] {
      for (const char* v : kVariables) unsetenv(v);
      if (c.nodename != nullptr) setenv("NODENAME", c.nodename, 1);
      if (c.domain != nullptr) setenv("DOMAIN", c.domain, 1);
      read_settings();
      std::fprintf(stderr, "[%s]", settings.domain);
      _exit(0);  // no exit hooks: the leak check would count the first run's settings
    };
    EXPECT_EXIT(show_domain(), ExitedWithCode(0), std::string("^\\[") + c.expected + "\\]$")
        << (c.domain ? c.domain : "(unset)");
  }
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
