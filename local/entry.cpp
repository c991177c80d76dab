// The start of a run: settings from the environment, the required names
// checked, LOGFILE and SYSLOG opened, options parsed and, in the master
// role, the systems file opened.
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/options.h"
#include "local/status.h"

namespace {

// Defaults of the two settings that have no fixed value: the UUCP pseudo
// domain (after the node's own name), and the neighbour name
// conventionally given to the mail server.
constexpr const char* kPseudoDomain = "uucp";
constexpr const char* kDefaultMailServer = "gateway";

// DOMAIN unset: the node's own name in the UUCP pseudo domain,
// "pcnode.uucp" (plain "uucp" names no host at all).
const char* default_domain(const char* nodename) {
  if (nodename[0] == '\0') return kPseudoDomain;
  size_t n = std::strlen(nodename) + 1 + std::strlen(kPseudoDomain) + 1;
  char* domain = new char[n];  // kept for the whole run
  std::snprintf(domain, n, "%s.%s", nodename, kPseudoDomain);
  return domain;
}

void refuse_start(const char* format, const char* text, int status) {
  dos_fprintf(dos_stderr(), format, text);
  dos_exit(status);
}

constexpr const char kUsage[] =
    "usage: uunode [-r ROLE] [-s SYSTEM] [-x LEVEL]\n"
    "       uunode COMMAND [ARGUMENT...]   one of the node's commands, installed\n"
    "                  off PATH beside another UUCP: uucp, uux, uuto, uupick,\n"
    "                  uumail, uuq, uucheck, uuterm (each takes --help)\n"
    "  -r1        master role (the default): call the neighbours of the systems file\n"
    "  -r0, -r    slave role: answer one caller on the line\n"
    "  -s SYSTEM  whom to call: any (those with work queued, the default), all,\n"
    "             or one neighbour's name\n"
    "  -x LEVEL   debug level: 1 (the default) logs calls and files, 0 nothing,\n"
    "             5 every state; higher levels trace the protocol\n"
    "  --help     this text\n"
    "Exit status: 0 every call ended in order (or there was nothing to do),\n"
    "1 internal error, 2 a call failed, 3 the caller did not log in,\n"
    "4 a neighbour was busy with another run (its work waits), 64 usage error,\n"
    "255 a setting, file or directory is wrong or missing.\n";

// A joined path that did not fit its room is refused like a file that
// cannot be opened; the message shows the path in full, and where it is on
// the host.
DosFile* open_log(char* path, const char* directory, const char* file) {
  DosFile* f = path[0] ? open_stream(path, "a", 't') : nullptr;
  if (!f) {
    char joined[2 * kJoinedPathSize + 256];
    std::snprintf(joined, sizeof joined, "%s\\%s", directory, file);
    char shown[sizeof joined + 256];
    path_for_user(shown, sizeof shown, joined);
    refuse_start("Can't open: \"%s\"\n", shown, kExitBadSetting);
  }
  return f;
}

// Decimal value as the C library's atoi reads it on a 16-bit machine:
// leading blanks, an optional sign, digits; no digits gives 0.
int16_t option_number(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = static_cast<uint16_t>(value * 10 + (*text - '0'));
  return static_cast<int16_t>(negative ? -value : value);
}

}  // namespace

void read_options(int argc, char** argv) {
  session.role = 1;
  session.debuglevel = 1;
  std::snprintf(session.wanted_system, sizeof session.wanted_system, "%s", "any");
  OptionScan scan = option_scan(argc, argv, "uunode");
  for (;;) {
    int letter = next_option(&scan, "r#s:x#");
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) dos_exit(status);
    switch (letter) {
      case 'r': session.role = option_number(scan.value); break;
      case 's': std::snprintf(session.wanted_system, sizeof session.wanted_system, "%s", scan.value); break;
      case 'x': session.debuglevel = option_number(scan.value); break;
      default:
        if (scan.index >= argc) return;
        dos_fprintf(dos_stderr(), "uunode: unexpected argument %s\n", argv[scan.index]);
        show_usage(kUsage, false);
        dos_exit(kExitUsage);
    }
  }
}

namespace {

// The kind of lock the spool's file system offers, for the whole run. A
// spool that offers none stops the program: it does not run unlocked.
int choose_spool_locks(const char* program) {
  char why[512];
  if (choose_locks(settings.spooldir, why, sizeof why) == 0) return 0;
  char shown[256];
  path_for_user(shown, sizeof shown, settings.spooldir);
  dos_fprintf(dos_stderr(), "%s: no kind of lock works in SPOOLDIR %s (%s); it does not run unlocked\n", program,
              shown, why);
  return -1;
}

}  // namespace

int make_node_directories(const char* program, bool* spool_made) {
  struct Needed {
    const char* variable;
    const char* path;
  } const needed[] = {{"SPOOLDIR", settings.spooldir}, {"PUBDIR", settings.pubdir},
                      {"MAILDIR", settings.maildir},   {"TEMPDIR", settings.tempdir},
                      {"CONFDIR", settings.confdir}};
  char missing[1024] = "";
  if (spool_made != nullptr) *spool_made = false;
  for (const Needed& n : needed) {
    if (n.path[0] == '\0') continue;  // the current directory
    char before[kSavedDirSize];
    bool was_there = dos_getcwd(before, sizeof before) == 0 && dos_chdir(n.path) == 0;
    if (was_there) dos_chdir(before);
    if (!was_there && make_directory(n.path) == 0) {
      if (n.path == settings.spooldir && spool_made != nullptr) *spool_made = true;
      continue;
    }
    if (was_there) continue;
    char shown[256];
    path_for_user(shown, sizeof shown, n.path);
    size_t used = std::strlen(missing);
    std::snprintf(missing + used, sizeof missing - used, "%s%s %s: %s", used ? ", " : "", n.variable, shown,
                  failure_text());
  }
  if (missing[0] != '\0') {
    dos_fprintf(dos_stderr(), "%s: can't make the directories %s\n", program, missing);
    return -1;
  }
  return choose_spool_locks(program);
}

namespace {

// The spool directory is made current once it exists (main could not make
// it current before it was made).
void prepare_directories() {
  bool spool_made = false;
  if (make_node_directories("uunode", &spool_made) != 0) dos_exit(kExitBadSetting);
  if (spool_made) dos_chdir(settings.spooldir);
}

// The run's first line in the log: when it started, its role and whom it
// calls.
void log_run_start() {
  char when[32];
  local_time_text(when, sizeof when);
  if (session.role == 1)
    logmsg(kLogCall, "Run %s: master, calling %s", when, session.wanted_system);
  else
    logmsg(kLogCall, "Run %s: slave, answering a caller on %s", when, settings.device);
}

}  // namespace

const char* setting_or_default(const char* variable, const char* fallback) {
  const char* value = dos_getenv(variable);
  if (!value) return fallback;
  size_t n = std::strlen(value);
  char* copy = new char[n + 1];  // kept for the whole run
  std::memcpy(copy, value, n + 1);
  return copy;
}

void read_settings() {
  settings.name = setting_or_default("NAME", "");
  settings.maildir = setting_or_default("MAILDIR", "\\usr\\mail");
  settings.confdir = setting_or_default("CONFDIR", "\\usr\\lib\\uucp");
  settings.spooldir = setting_or_default("SPOOLDIR", "\\usr\\spool\\uucp");
  settings.pubdir = setting_or_default("PUBDIR", "\\usr\\spool\\uupublic");
  settings.tempdir = setting_or_default("TEMPDIR", "\\tmp");
  settings.nodename = setting_or_default("NODENAME", "");
  settings.domain = dos_getenv("DOMAIN") ? setting_or_default("DOMAIN", "") : default_domain(settings.nodename);
  settings.mailserv = setting_or_default("MAILSERV", kDefaultMailServer);
  settings.device = setting_or_default("DEVICE", "COM1");
  settings.speed = setting_or_default("SPEED", "9600");
  settings.loginname = setting_or_default("LOGINNAME", "");
  settings.loginpass = setting_or_default("LOGINPASS", "");
  settings.maxdebug = setting_or_default("MAXDEBUG", "");
  settings.maxtrace = setting_or_default("MAXTRACE", "");
  settings.gwindow = setting_or_default("GWINDOW", "");
  settings.gpacket = setting_or_default("GPACKET", "");
  keep_links_out_of_own_dirs();
}

void keep_links_out_of_own_dirs() {
  const char* const own[] = {settings.spooldir, settings.pubdir, settings.maildir};
  dos_keep_links_out(own, 3);
}

int join_path(char* destination, const char* directory, const char* file) {
  int n = std::snprintf(destination, kJoinedPathSize, "%s\\%s", directory, file);
  if (n >= 0 && n < kJoinedPathSize) return 0;
  destination[0] = '\0';
  return -1;
}

void start_session(int argc, char** argv) {
  read_options(argc, argv);
  if (!settings.name[0]) refuse_start("Please set your %s environment variable.\n", "NAME", kExitBadSetting);
  if (!settings.nodename[0]) refuse_start("Please set your %s environment variable.\n", "NODENAME", kExitBadSetting);
  prepare_directories();
  join_path(log_path, settings.spooldir, "LOGFILE");
  join_path(syslog_path, settings.spooldir, "SYSLOG");
  join_path(systems_path, settings.confdir, "systems");
  session.log_stream = open_log(log_path, settings.spooldir, "LOGFILE");
  session.syslog_stream = open_log(syslog_path, settings.spooldir, "SYSLOG");
  session.xfer_handle = -1;
  session.work_stream = nullptr;
  session.call = {settings.device, settings.speed, ""};
  log_run_start();
  if (session.role != 1) return;
  logmsg(kLogCall, "Calling %s, debuglevel=%d", session.wanted_system, session.debuglevel);
  // An over-long systems path is refused like an unopenable systems file.
  session.systems_stream = systems_path[0] ? open_stream(systems_path, "r", 't') : nullptr;
  if (!session.systems_stream) {
    char shown[256];
    path_for_user(shown, sizeof shown, systems_path[0] ? systems_path : settings.confdir);
    refuse_start("uunode: no systems file %s: it names the neighbours to call\n", shown, kExitBadSetting);
  }
}
