// The start of a run: settings from the environment, the required names
// checked, LOGFILE and SYSLOG opened, options parsed and, in the master
// role, the systems file opened.
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"
#include "local/status.h"

namespace {

// Defaults of the two settings that have no fixed value: the UUCP pseudo
// domain, and the neighbour name conventionally given to the mail server.
constexpr const char* kDefaultDomain = "uucp";
constexpr const char* kDefaultMailServer = "gateway";

void refuse_start(const char* format, const char* text, int status) {
  dos_fprintf(dos_stderr(), format, text);
  dos_exit(status);
}

// A joined path that did not fit its room is refused like a file that
// cannot be opened; the message shows the path in full.
DosFile* open_log(char* path, const char* directory, const char* file) {
  DosFile* f = path[0] ? open_stream(path, "a", 't') : nullptr;
  if (!f) {
    char shown[2 * kJoinedPathSize + 256];
    std::snprintf(shown, sizeof shown, "%s\\%s", directory, file);
    refuse_start("Can't open: \"%s\"\n", shown, 0);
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

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') continue;
    const char* value = arg[1] ? arg + 2 : arg + 1;
    switch (arg[1]) {
      case 'r': session.role = option_number(value); break;
      case 's': std::snprintf(session.wanted_system, sizeof session.wanted_system, "%s", value); break;
      case 'x': session.debuglevel = option_number(value); break;
      default: break;
    }
  }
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
  settings.domain = setting_or_default("DOMAIN", kDefaultDomain);
  settings.nodename = setting_or_default("NODENAME", "");
  settings.mailserv = setting_or_default("MAILSERV", kDefaultMailServer);
  settings.device = setting_or_default("DEVICE", "COM1");
  settings.speed = setting_or_default("SPEED", "9600");
  settings.loginname = setting_or_default("LOGINNAME", "");
  settings.loginpass = setting_or_default("LOGINPASS", "");
}

int join_path(char* destination, const char* directory, const char* file) {
  int n = std::snprintf(destination, kJoinedPathSize, "%s\\%s", directory, file);
  if (n >= 0 && n < kJoinedPathSize) return 0;
  destination[0] = '\0';
  return -1;
}

void start_session(int argc, char** argv) {
  if (!settings.name[0]) refuse_start("Please set your %s environment variable.", "NAME", kExitBadSetting);
  if (!settings.nodename[0]) refuse_start("Please set your %s environment variable.", "NODENAME", kExitBadSetting);
  join_path(log_path, settings.spooldir, "LOGFILE");
  join_path(syslog_path, settings.spooldir, "SYSLOG");
  join_path(systems_path, settings.confdir, "systems");
  session.log_stream = open_log(log_path, settings.spooldir, "LOGFILE");
  session.syslog_stream = open_log(syslog_path, settings.spooldir, "SYSLOG");
  session.role = 1;
  session.debuglevel = 1;
  session.xfer_handle = -1;
  session.work_stream = nullptr;
  session.call = {settings.device, settings.speed, ""};
  std::snprintf(session.wanted_system, sizeof session.wanted_system, "%s", "any");
  parse_options(argc, argv);
  if (session.role != 1) return;
  logmsg(kLogCall, "Calling %s, debuglevel=%d", session.wanted_system, session.debuglevel);
  // An over-long systems path is refused like an unopenable systems file.
  session.systems_stream = systems_path[0] ? open_stream(systems_path, "r", 't') : nullptr;
  if (!session.systems_stream) dos_exit(kExitBadSetting);
}
