// What each COM port is wired to, from the machine's settings COM1 and COM2:
//   tty:PATH              a host serial device (raw; speed, framing, DTR/RTS)
//   tcp:HOST:PORT         a TCP call, placed when the driver raises DTR
//   listen:[HOST:]PORT    one incoming TCP caller (host 127.0.0.1 by default)
//   pty:PATH              a new pseudo-terminal, its other side linked at PATH
//   stdio                 the process's own standard input and output
//   modem:OPTIONS         an emulated Hayes modem that dials over TCP
// A port that is not set (or set to something else) is not wired: the
// firmware does not list it, and the driver finds no port there.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc_wire.h"

namespace pcemu {

namespace {

struct Kind {
  const char* prefix;
  LineEnd* (*make)(const char* rest);
};

LineEnd* make_stdio(const char* rest) { return *rest == '\0' ? make_stdio_end() : nullptr; }

constexpr Kind kKinds[] = {
    {"tty:", make_tty_end},       {"tcp:", make_tcp_end}, {"listen:", make_listen_end},
    {"pty:", make_pty_end},       {"stdio", make_stdio},  {"modem:", make_modem_end},
};

// Says why, once, on the error output: the run that needs the port ends
// on it (the line refuses to open a port that is not wired).
void complain(const char* setting, const char* value, const char* why) {
  char line[600];
  int n = std::snprintf(line, sizeof line, "%s: cannot wire the port to \"%s\": %s\n", setting, value, why);
  if (n > 0) host_write_all(2, line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

// The host's reason, as a message says it ("address already in use").
void complain_of_host(const char* setting, const char* value, int error) {
  char why[128];
  std::snprintf(why, sizeof why, "%s", error != 0 ? std::strerror(error) : "the end cannot be made");
  why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  complain(setting, value, why);
}

LineEnd* make_end(const char* setting) {
  const char* value = std::getenv(setting);
  if (value == nullptr || *value == '\0') return nullptr;
  for (const Kind& kind : kKinds) {
    size_t n = std::strlen(kind.prefix);
    if (std::strncmp(value, kind.prefix, n) != 0) continue;
    host_clear_error();  // the reason below is this end's own
    LineEnd* end = kind.make(value + n);
    if (end == nullptr) complain_of_host(setting, value, host_last_error());
    return end;
  }
  complain(setting, value, "no such kind of wiring");
  return nullptr;
}

void drop_ends() {
  for (LineEnd*& end : wiring.ends) {
    delete end;
    end = nullptr;
  }
}

// The last bytes written still go out; then each end is taken down (a pty's
// link removed, a terminal's mode restored, connections closed).
void end_of_program() {
  flush_at_exit();
  drop_ends();
}

}  // namespace

Wiring wiring;

void read_wiring() {
  if (wiring.read) return;
  wiring.read = true;
  wiring.ends[0] = make_end("COM1");
  wiring.ends[1] = make_end("COM2");
  if (!wiring.ends[0] && !wiring.ends[1]) return;
  // A peer that hangs up must leave the line silent, not end the program.
  host_ignore_sigpipe();
  static bool hooked = false;
  if (!hooked) dos_atexit(end_of_program);
  hooked = true;
}

void rewire() {
  drop_ends();
  wiring.read = false;
  read_wiring();
}

}  // namespace pcemu
