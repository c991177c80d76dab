// uucheck: the node's configuration read back to the user.
//
//   uucheck
//
// Every setting with its value (secrets shown only as set or not) and what
// it means, then every line of the systems file with what the node makes
// of it. Each problem is named where it is: a setting that points at
// something missing, a port wired to something that is not there, a
// systems line by its number. Nothing is changed, no port is opened and no
// call is placed, so it is safe to run while the node is at work.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connect/chat.h"
#include "connect/conversation.h"
#include "connect/systems.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/options.h"
#include "local/status.h"
#include "transfer/owners.h"

namespace {

constexpr const char kUsage[] =
    "usage: uucheck [--help]\n"
    "  Shows every setting and every line of the systems file with what the node\n"
    "  makes of it, and names each problem: a setting that points at something\n"
    "  missing, a malformed systems line (by its number). Changes nothing.\n"
    "  --help    this text\n"
    "Exit status: 0 no problem found, 255 a problem was named, 64 usage error.\n";

constexpr int kShownSize = 600;
constexpr int kFixedFields = 6;  // name, time, device, dialler, speed, protocol
constexpr int kMaxNeighbours = 512;

int problems = 0;

void problem(const char* format, const char* a, const char* b = "") {
  ++problems;
  dos_fprintf(dos_stdout(), "    problem: ");
  dos_fprintf(dos_stdout(), format, a, b);
  dos_fputc('\n', dos_stdout());
}

void note(const char* text) { dos_fprintf(dos_stdout(), "    %s\n", text); }

// --- settings ----------------------------------------------------------------

void show(const char* variable, const char* value, const char* meaning) {
  dos_fprintf(dos_stdout(), "  %-10s %-26s %s\n", variable, value[0] ? value : "(not set)", meaning);
}

bool is_dos_directory(const char* path) {
  char saved[kSavedDirSize];
  if (dos_getcwd(saved, sizeof saved) != 0) return false;
  bool there = dos_chdir(path) == 0;
  if (there) dos_chdir(saved);
  return there;
}

void check_directory(const char* variable, const char* path, const char* meaning) {
  show(variable, path, meaning);
  char shown[kShownSize];
  path_for_user(shown, sizeof shown, path);
  char host[kShownSize];
  if (dos_host_path(path, host, sizeof host) != 0) {
    problem("%s cannot be mapped onto the host: %s", variable, shown);
    return;
  }
  HostPathKind kind = dos_host_path_kind(host);
  if (kind == HostPathKind::none) {
    char text[kShownSize + 64];
    std::snprintf(text, sizeof text, "%s: not there yet; the first run makes it", host);
    note(text);
  } else if (kind != HostPathKind::directory || !is_dos_directory(path)) {
    problem("%s is not a directory: %s", variable, shown);
  }
}

bool is_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

void check_number(const char* variable, const char* value, const char* meaning) {
  show(variable, value, meaning);
  if (value[0] != '\0' && !is_digits(value)) problem("%s is not a number: \"%s\"", variable, value);
}

void check_host_thing(const char* variable, const char* what, const char* path, HostPathKind wanted) {
  HostPathKind kind = dos_host_path_kind(path);
  if (kind == wanted || (wanted == HostPathKind::device && kind == HostPathKind::other)) return;
  char text[kShownSize];
  std::snprintf(text, sizeof text, "%s %s", what, path);
  problem(kind == HostPathKind::none ? "%s: no %s" : "%s: %s is not what it should be", variable, text);
}

// What a COM port is wired to, in words, with what it points at checked.
// Nothing is opened: a tcp: or listen: end is checked for its form only.
void check_port(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') {
    show(variable, "", "no such port on this PC");
    return;
  }
  struct Kind {
    const char* prefix;
    const char* meaning;
  } const kinds[] = {
      {"tty:", "a host serial device"},          {"tcp:", "a TCP call to HOST:PORT when the node dials"},
      {"listen:", "one incoming TCP caller"},    {"pty:", "a new pseudo-terminal, its other side at PATH"},
      {"stdio", "the program's standard input and output"},
      {"modem:", "an emulated Hayes modem that dials over TCP"},
  };
  for (const Kind& kind : kinds) {
    size_t n = std::strlen(kind.prefix);
    if (std::strncmp(value, kind.prefix, n) != 0) continue;
    show(variable, value, kind.meaning);
    const char* rest = value + n;
    if (std::strcmp(kind.prefix, "tty:") == 0) check_host_thing(variable, "device", rest, HostPathKind::device);
    if (std::strcmp(kind.prefix, "tcp:") == 0) {
      const char* colon = std::strrchr(rest, ':');
      if (colon == nullptr || colon == rest || !is_digits(colon + 1)) problem("%s: \"%s\" is not HOST:PORT", variable, rest);
    }
    if (std::strcmp(kind.prefix, "listen:") == 0) {
      const char* colon = std::strrchr(rest, ':');
      if (!is_digits(colon ? colon + 1 : rest)) problem("%s: \"%s\" is not [HOST:]PORT", variable, rest);
    }
    if (std::strcmp(kind.prefix, "modem:") == 0) {
      const char* book = std::strstr(rest, "phonebook=");
      if (book != nullptr) {
        char path[kShownSize];
        std::snprintf(path, sizeof path, "%s", book + std::strlen("phonebook="));
        path[std::strcspn(path, ",")] = '\0';
        check_host_thing(variable, "phone book", path, HostPathKind::file);
      }
    }
    if (std::strcmp(kind.prefix, "stdio") == 0 && rest[0] != '\0') problem("%s: \"%s\" is not a wiring", variable, value);
    return;
  }
  show(variable, value, "");
  problem("%s: \"%s\" is no wiring (tty:, tcp:, listen:, pty:, stdio or modem:)", variable, value);
}

// The kind of lock runs on the spool take (the probe makes a file of its
// own and removes it again); where there is none, no run starts.
void check_locks() {
  if (!is_dos_directory(settings.spooldir)) return;
  char why[512];
  if (choose_locks(settings.spooldir, why, sizeof why) != 0) {
    show("locks", "none", "how runs on one spool keep out of each other's way");
    problem("no kind of lock works in SPOOLDIR (%s): neither the node nor a command starts%s", why);
    return;
  }
  show("locks", lock_kind_name(lock_kind()), "how runs on one spool keep out of each other's way");
  if (lock_kind() != LockKind::open_file)
    note("the spool's file system takes no open-file locks (docs/company.md: which locks where)");
}

void check_settings() {
  dos_fprintf(dos_stdout(), "Settings\n");
  show("NAME", settings.name, "your login name: the sender of mail and files");
  if (!settings.name[0]) problem("%s is not set: no run starts without it", "NAME");
  show("NODENAME", settings.nodename, "this node's UUCP name, as its neighbours know it");
  if (!settings.nodename[0]) problem("%s is not set: no run starts without it", "NODENAME");
  show("DOMAIN", settings.domain, "the mail domain of this node");
  show("MAILSERV", settings.mailserv, "the neighbour that takes mail for other places");
  check_directory("SPOOLDIR", settings.spooldir, "the spool: queued work, received jobs, LOGFILE");
  check_locks();
  check_directory("PUBDIR", settings.pubdir, "the public directory: files sent to ~/");
  check_directory("MAILDIR", settings.maildir, "the mailboxes");
  check_directory("TEMPDIR", settings.tempdir, "temporary files");
  check_directory("CONFDIR", settings.confdir, "the systems file");
  show("DEVICE", settings.device, "the port a caller is answered on");
  show("SPEED", settings.speed, "its speed");
  check_port("COM1");
  check_port("COM2");
  show("LOGINNAME", settings.loginname, "the login a caller must give");
  show("LOGINPASS", settings.loginpass[0] ? "(set, not shown)" : "", "its password");
  if (settings.loginname[0] && !settings.loginpass[0]) problem("%s is set but LOGINPASS is not: no caller can log in", "LOGINNAME");
  check_number("MAXDEBUG", settings.maxdebug, "the highest debug level a caller may ask for");
  check_number("GWINDOW", settings.gwindow, "the 'g' window the node offers (1-7)");
  check_number("GPACKET", settings.gpacket, "the 'g' packet size it offers (32-4096)");
}

// --- the systems file ---------------------------------------------------------

char neighbours[kMaxNeighbours][kNeighbourNameSize];
int neighbour_lines[kMaxNeighbours];
int neighbour_count = 0;

// Two lines whose neighbours' spool files cannot be told apart (by the rule
// the node refuses such a systems file by) would share their queued work.
void check_name(const char* name, int line_number) {
  for (int i = 0; i < neighbour_count; ++i) {
    if (!neighbours_indistinct(neighbours[i], name)) continue;
    char lines[64], names[2 * kNeighbourNameSize + 8];
    std::snprintf(lines, sizeof lines, "%d and %d", neighbour_lines[i], line_number);
    if (std::strcmp(neighbours[i], name) == 0)
      std::snprintf(names, sizeof names, "\"%s\"", name);
    else
      std::snprintf(names, sizeof names, "\"%s\" and \"%s\"", neighbours[i], name);
    problem("lines %s name neighbours that spool names cannot tell apart (%s)", lines, names);
    return;
  }
  if (neighbour_count == kMaxNeighbours) return;
  std::snprintf(neighbours[neighbour_count], sizeof neighbours[0], "%s", name);
  neighbour_lines[neighbour_count++] = line_number;
}

// A conversation lock that is no file (a directory made in its place, say)
// can never be taken: every call with the neighbour fails.
void check_conversation_lock(const char* name, const char* where) {
  char path[kJoinedPathSize], host[kShownSize];
  if (neighbour_lock_path(path, name) != 0 || dos_host_path(path, host, sizeof host) != 0) return;
  HostPathKind kind = dos_host_path_kind(host);
  if (kind == HostPathKind::none || kind == HostPathKind::file) return;
  char shown[kShownSize];
  path_for_user(shown, sizeof shown, path);
  problem("%s: the conversation lock %s is not a file: no call with the neighbour until it is removed", where, shown);
}

void show_chat(char** fields, int count) {
  char text[kShownSize] = "";
  size_t used = 0;
  for (int i = kFixedFields; i < count && used < sizeof text; ++i) {
    char shown[kSysLineSize];
    if (i % 2 == 0) mask_expect_field(shown, sizeof shown, fields[i]);
    else mask_text(shown, sizeof shown, fields[i]);
    used += static_cast<size_t>(std::snprintf(text + used, sizeof text - used, "%s %s",
                                              i % 2 == 0 ? (i > kFixedFields ? "," : "") : ", send", shown));
  }
  dos_fprintf(dos_stdout(), "    login chat (expect, send, ...):%s\n", count > kFixedFields ? text : " none");
}

void check_line(char* line, int line_number) {
  char* fields[kSysMaxFields + 1];
  int count = split_words(line, fields, kSysMaxFields + 1);
  if (count == 0) return;  // a blank line
  char where[32];
  std::snprintf(where, sizeof where, "line %d", line_number);
  if (fields[0][0] == '#') return;
  if (count < kFixedFields) {
    char got[16];
    std::snprintf(got, sizeof got, "%d", count);
    dos_fprintf(dos_stdout(), "  %s: %s ...\n", where, fields[0]);
    problem("%s is malformed: %s fields, and a systems line needs 6 (name, time, device, "
            "dialler, speed or number, protocol) before its login chat", where, got);
    return;
  }
  if (count > kSysMaxFields) {
    dos_fprintf(dos_stdout(), "  %s: %s ...\n", where, fields[0]);
    problem("%s is malformed: more than 60 fields%s", where, "");
    return;
  }
  bool direct = std::strcmp(fields[3], "DIR") == 0;
  dos_fprintf(dos_stdout(), "  %s: %s, on %s, %s %s, protocol %s\n", where, fields[0], fields[2],
              direct ? "a direct line at" : "the Hayes dialler dialling", fields[4], fields[5]);
  check_name(fields[0], line_number);
  check_conversation_lock(fields[0], where);
  int port = 0;
  if (std::sscanf(fields[2], "COM%d", &port) != 1 || port < 1 || port > 2) {
    problem("%s: the device \"%s\" is no serial port (COM1 or COM2)", where, fields[2]);
  } else {
    const char* wiring = std::getenv(port == 1 ? "COM1" : "COM2");
    if (wiring == nullptr || wiring[0] == '\0') problem("%s: %s is not wired (set it to tty:, tcp:, modem:, ...)", where, fields[2]);
  }
  if (!direct && std::strcmp(fields[3], "HAYES") != 0)
    problem("%s: the dialler \"%s\" is neither DIR nor HAYES", where, fields[3]);
  if (direct && !is_digits(fields[4])) problem("%s: the speed \"%s\" of a direct line is not a number", where, fields[4]);
  if (fields[5][0] != 'g') problem("%s: the protocol \"%s\" is not 'g', the only one the node speaks", where, fields[5]);
  show_chat(fields, count);
}

void check_systems() {
  char path[kJoinedPathSize];
  char shown[kShownSize];
  bool joined = join_path(path, settings.confdir, "systems") == 0;
  path_for_user(shown, sizeof shown, joined ? path : settings.confdir);
  dos_fprintf(dos_stdout(), "Systems file %s\n", shown);
  DosFile* file = joined ? open_stream(path, "r", 't') : nullptr;
  if (file == nullptr) {
    problem("the systems file cannot be read (%s): the node calls nobody and answers nobody", shown);
    return;
  }
  char line[kSysLineSize];
  bool cut = false;
  int number = 0;
  for (SysPiece piece; (piece = read_systems_piece(file, line, &cut)) != SysPiece::end;) {
    if (piece == SysPiece::rest) {
      char where[16];
      std::snprintf(where, sizeof where, "%d", number);
      problem("line %s is malformed: longer than 511 characters%s", where, "");
      continue;
    }
    check_line(line, ++number);
  }
  dos_fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  OptionScan scan = option_scan(argc, argv, "uucheck");
  for (int letter; (letter = next_option(&scan, "")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
  }
  if (scan.index < argc) return usage_error("uucheck", "no arguments are taken", kUsage);
  check_settings();
  check_systems();
  if (problems == 0) {
    dos_fprintf(dos_stdout(), "No problem found.\n");
    return kExitOk;
  }
  dos_fprintf(dos_stdout(), "%d problem%s found.\n", problems, problems == 1 ? "" : "s");
  return kExitBadSetting;
}
