// uuterm: a terminal on the node's serial line, for talking to a modem or a
// neighbour by hand (dial, see its login prompt, log in) before writing
// the chat script of its systems line.
//
//   uuterm [-l DEVICE] [-s SPEED] [NEIGHBOUR]
//
// The port is wired as the node wires it (COM1/COM2: a modem, a tty, TCP, a
// pty), and is held by this command alone while it runs, as a call holds it.
// What is typed goes to the line key by key; what the line sends is shown
// as it comes. "~." at the start of a line ends it ("~~" sends one "~").
// When the input is not a terminal and ends, what the line still sends is
// shown until it has been quiet for two seconds.
#include <cstdio>
#include <cstring>

#include "connect/systems.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/options.h"
#include "local/status.h"

namespace {

constexpr const char kUsage[] =
    "usage: uuterm [-l DEVICE] [-s SPEED] [NEIGHBOUR]\n"
    "  A terminal on the serial line: what you type goes to the line, what the\n"
    "  line sends is shown. Type ~. at the start of a line to end (~~ sends ~).\n"
    "  NEIGHBOUR  the port and speed of its systems line\n"
    "  -l DEVICE  the port (COM1 or COM2; default DEVICE, else COM1)\n"
    "  -s SPEED   its speed (default SPEED, else 9600)\n"
    "  --help     this text\n"
    "Exit status: 0 ended by ~. or at the end of the input, 2 the line hung up,\n"
    "64 usage error, 255 the port is not wired or the neighbour is unknown.\n";

constexpr int kQuietSeconds = 2;  // after the end of the input
constexpr int kKeyWaitMs = 20;    // the line is served at least this often
constexpr int kBufferSize = 256;

// The port and speed of the neighbour's systems line: 0, or -1 when no
// line names it.
int take_neighbour_line(const char* neighbour, char* device, char* speed, int size) {
  char path[kJoinedPathSize];
  DosFile* file = join_path(path, settings.confdir, "systems") == 0 ? open_stream(path, "r", 't') : nullptr;
  if (file == nullptr) return -1;
  char line[kSysLineSize];
  bool cut = false;
  int found = -1;
  for (SysPiece piece; found != 0 && (piece = read_systems_piece(file, line, &cut)) != SysPiece::end;) {
    char* fields[kSysMaxFields];
    if (piece != SysPiece::line || split_words(line, fields, kSysMaxFields) < 5) continue;
    if (std::strcmp(fields[0], neighbour) != 0) continue;
    std::snprintf(device, static_cast<size_t>(size), "%s", fields[2]);
    if (std::strcmp(fields[3], "DIR") == 0) std::snprintf(speed, static_cast<size_t>(size), "%s", fields[4]);
    else dos_fprintf(dos_stderr(), "uuterm: %s is dialled: type AT%s\r\n", neighbour, fields[4]);
    found = 0;
  }
  dos_fclose(file);
  return found;
}

// What is typed, with the escape at the start of a line taken out. Returns
// true when "~." ended the session.
struct Keys {
  bool line_start = true;
  bool tilde = false;  // a "~" at the start of a line, waiting for the next key

  bool send(const char* keys, int n) {
    char out[2 * kBufferSize];
    int used = 0;
    for (int i = 0; i < n; ++i) {
      char c = keys[i];
      if (tilde) {
        tilde = false;
        if (c == '.') {
          flush(out, used);
          return true;
        }
        if (c != '~') out[used++] = '~';
      } else if (line_start && c == '~') {
        tilde = true;
        continue;
      }
      out[used++] = c;
      line_start = c == '\r' || c == '\n';
    }
    flush(out, used);
    return false;
  }
  static void flush(const char* out, int used) {
    if (used > 0) line_write(out, static_cast<int16_t>(used));
  }
};

// Shows what waits on the line; the number of bytes shown.
int show_line() {
  char buf[kBufferSize];
  int waiting = line_read(buf, 0, 0);
  if (waiting <= 0) return 0;
  int16_t n = static_cast<int16_t>(waiting < kBufferSize ? waiting : kBufferSize);
  line_read(buf, n, 0);
  dos_fwrite(buf, 1, static_cast<size_t>(n), dos_stdout());
  dos_fflush(dos_stdout());
  return n;
}

// After the end of the input: the line until it has been quiet a while.
void drain_line() {
  for (;;) {
    char c;
    if (line_read(&c, 1, kQuietSeconds) < 1) return;
    dos_fwrite(&c, 1, 1, dos_stdout());
    show_line();
    if (line_hung_up()) return;
  }
}

int talk() {
  Keys keys;
  char typed[kBufferSize];
  for (;;) {
    int shown = show_line();
    if (line_hung_up()) {
      dos_fprintf(dos_stderr(), "\r\nuuterm: the line hung up\r\n");
      return kExitCallFailed;
    }
    int n = dos_console_read(typed, sizeof typed, shown > 0 ? 0 : kKeyWaitMs);
    if (n < 0) {
      drain_line();
      return kExitOk;
    }
    if (keys.send(typed, n)) return kExitOk;
  }
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  char device[kXferTextSize];
  char speed[kXferTextSize];
  std::snprintf(device, sizeof device, "%s", settings.device);
  std::snprintf(speed, sizeof speed, "%s", settings.speed);
  bool device_given = false, speed_given = false;
  OptionScan scan = option_scan(argc, argv, "uuterm");
  for (int letter; (letter = next_option(&scan, "l:s:")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    char* into = letter == 'l' ? device : speed;
    (letter == 'l' ? device_given : speed_given) = true;
    std::snprintf(into, kXferTextSize, "%s", scan.value);
  }
  if (scan.index + 1 < argc) return usage_error("uuterm", "one neighbour at most", kUsage);
  if (scan.index < argc) {
    char their_device[kXferTextSize] = "", their_speed[kXferTextSize] = "";
    if (take_neighbour_line(argv[scan.index], their_device, their_speed, kXferTextSize) != 0) {
      dos_fprintf(dos_stderr(), "uuterm: no neighbour %s in the systems file\n", argv[scan.index]);
      return kExitBadSetting;
    }
    if (!device_given) std::snprintf(device, sizeof device, "%s", their_device);
    if (!speed_given && their_speed[0]) std::snprintf(speed, sizeof speed, "%s", their_speed);
  }
  if (line_open(device, speed) != 0) return kExitBadSetting;
  dos_fprintf(dos_stderr(), "uuterm: on %s at %s; type ~. at the start of a line to end\r\n", device, speed);
  dos_console_keys(true);
  int status = talk();
  dos_console_keys(false);
  line_close();
  dos_fprintf(dos_stderr(), "\r\nuuterm: ended\r\n");
  return status;
}
