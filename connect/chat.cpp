// Chat scripts and the Hayes dialler: the expect window, the escapes of a
// send text, the login script of a systems line and the modem dialogue.
#include "connect/chat.h"

#include <cstdio>
#include <cstring>

#include "connect/systems.h"
#include "local/calls.h"
#include "local/entry.h"
#include "line/line.h"
#include "local/log.h"

bool call_line_open = false;

namespace {

constexpr int kCharTimeout = 30;     // each character of an expected text
constexpr int kModemTimeout = 2;     // each answer of the modem
constexpr int kConnectTimeout = 40;  // each character after the dial command
constexpr int kSpeedSelect = 4;      // characters after "CONNECT "
constexpr const char* kNothing = "\"\"";

void write_byte(char c) { line_write(&c, 1); }

// A speed the line can be set to: 1 to 5 decimal digits, value 2 to 65535,
// followed by nothing or by non-digits (the carriage return after a modem's
// "CONNECT 300"). Anything else leaves the line at its speed; the digits are
// copied into out (6 bytes).
bool take_line_speed(const char* text, char* out) {
  int digits = 0;
  long value = 0;
  while (text[digits] >= '0' && text[digits] <= '9') {
    if (digits == 5) return false;
    value = value * 10 + (text[digits] - '0');
    out[digits] = text[digits];
    ++digits;
  }
  out[digits] = '\0';
  return digits > 0 && value >= 2 && value <= 65535;
}

void change_speed(const char* text) {
  char speed[6];
  if (take_line_speed(text, speed)) line_set_speed(speed);
}

// \z: the speed runs to the next backslash (consumed) or the end of the
// text. Returns the position where sending goes on.
const char* speed_escape(const char* p) {
  char number[8];
  int n = 0;
  while (*p && *p != '\\') {
    if (n < static_cast<int>(sizeof number) - 1) number[n++] = *p;
    ++p;
  }
  number[n] = '\0';
  change_speed(number);
  return *p == '\\' ? p + 1 : p;
}

// 0, or -1 when the systems line names a port that is not wired (the line
// has said which).
int open_call_line(const char* speed) {
  if (line_open(session.call.device, speed) != 0) return -1;
  call_line_open = true;
  return 0;
}

void close_call_line() {
  line_close();
  call_line_open = false;
}

bool window_has(const char* window, int length, const char* wanted) {
  if (wanted[0] == '\0') return length > 0;
  return strstr(window, wanted) != nullptr;
}

}  // namespace

void mask_text(char* out, int size, const char* text) {
  int n = 0;
  for (; text[n] && n < size - 1; ++n) out[n] = '*';
  out[n] = '\0';
}

void mask_expect_field(char* out, int size, const char* field) {
  int n = 0;
  bool in_send = false;
  for (const char* p = field; *p && n < size - 1; ++p) {
    if (*p == '-') in_send = !in_send;
    out[n++] = (*p != '-' && in_send) ? '*' : *p;
  }
  out[n] = '\0';
}

int expect_string(const char* wanted, int seconds) {
  logmsg(kLogCall, "wanted %s", wanted);
  if (strcmp(wanted, kNothing) == 0) return 0;
  char window[kExpectWindow + 1] = {};
  int length = 0;
  while (!window_has(window, length, wanted)) {
    uint8_t c = 0;
    if (line_read(&c, 1, static_cast<int16_t>(seconds)) < 1) return -1;
    c &= 0x7f;
    if (c == 0) continue;
    window[length++] = static_cast<char>(c);
    window[length] = '\0';
    if (length == kExpectWindow) return -1;
  }
  return 0;
}

bool send_escaped(const char* text) {
  bool no_return = false;
  for (const char* p = text; *p;) {
    char c = *p++;
    if (c != '\\') {
      write_byte(c);
      continue;
    }
    if (*p == '\0') break;  // a final lone backslash sends nothing
    char letter = *p++;
    switch (letter | 0x20) {
      case 'b': write_byte('\b'); break;
      case 'c': no_return = true; break;
      case 'd': line_delay(2); break;
      case 'm':
      case 'r': write_byte('\r'); break;
      case 'n': write_byte('\n'); break;
      case 's': write_byte(' '); break;
      case 't': write_byte('\t'); break;
      case 'z': p = speed_escape(p); break;
      default: write_byte(letter); break;
    }
  }
  return no_return;
}

void send_string(const char* text, bool secret) {
  char shown[kSysLineSize];
  if (secret) mask_text(shown, sizeof shown, text);
  logmsg(kLogDialogue, "sending %s", secret ? shown : text);
  if (strcmp(text, "EOT") == 0) {
    static const char kEot[4] = {0x04, 0x0d, 0x04, 0x0d};
    line_write(kEot, 4);
    return;
  }
  if (strcmp(text, kNothing) == 0) text = "";
  if (text[0] != '\0' && send_escaped(text)) return;
  write_byte('\r');
}

int send_expect(const char* text, const char* wanted, int seconds) {
  send_string(text, false);
  return expect_string(wanted, seconds);
}

namespace {

// One expect field with its alternates. An alternate send with no expected
// text after it (ogin:-x) has nothing left to wait for: after sending it the
// field fails like one without alternates.
bool play_expect_field(char* field) {
  for (;;) {
    char* rest = strchr(field, '-');
    if (rest) *rest++ = '\0';
    bool came = expect_string(field, kCharTimeout) == 0;
    logmsg(kLogReply, "got %s", came ? "that" : "?");
    if (came) {
      logmsg(kLogCall, "got that");
      return true;
    }
    if (rest == nullptr) break;
    char* next = strchr(rest, '-');
    if (next) *next++ = '\0';
    logmsg(kLogCall, "send alternate");
    send_string(rest, true);
    if (next == nullptr) break;
    field = next;
  }
  logmsg(kLogCall, "LOGIN FAILED");
  call_failed("login failed: no \"%s\" from %s", field, session.remote_name);
  return false;
}

// Fields 6, 8, ... are expected, 7, 9, ... sent. A last expect field with
// no send field after it is waited for and ends the script.
char play_script() {
  char shown[kSysLineSize];
  for (int i = 6; i < sysline.count; i += 2) {
    mask_expect_field(shown, sizeof shown, sysline.fields[i]);
    logmsg(kLogDialogue, "callup: expect %d of %d  \"%s\"", i, sysline.count, shown);
    if (!play_expect_field(sysline.fields[i])) return 'Y';
    if (i + 1 >= sysline.count) break;
    mask_text(shown, sizeof shown, sysline.fields[i + 1]);
    logmsg(kLogDialogue, "callup: send %d of %d  \"%s\"", i + 1, sysline.count, shown);
    line_delay(1);
    send_string(sysline.fields[i + 1], true);
  }
  return 'P';
}

// The modem's answer to the dial command: "CONNECT " (true), or one of the
// answers of a call that did not go through, which ends the wait at once
// and names the cause of the failed call.
bool wait_for_connect() {
  static const char* const kFailures[] = {"NO CARRIER", "BUSY", "NO DIALTONE", "NO DIAL TONE", "NO ANSWER", "ERROR"};
  char window[kExpectWindow + 1] = {};
  int length = 0;
  logmsg(kLogCall, "wanted %s", "CONNECT ");
  while (strstr(window, "CONNECT ") == nullptr) {
    for (const char* failure : kFailures) {
      const char* at = strstr(window, failure);
      if (at != nullptr && strchr(at, '\r') != nullptr) {
        call_failed("the modem said %s dialling %s", failure, session.remote_name);
        return false;
      }
    }
    uint8_t c = 0;
    if (line_read(&c, 1, kConnectTimeout) < 1 || length == kExpectWindow) {
      call_failed("no answer from the modem after dialling %s", session.remote_name);
      return false;
    }
    c &= 0x7f;
    if (c != 0) window[length++] = static_cast<char>(c);
  }
  return true;
}

// ATZ until "OK", with "+++" between two tries in case the modem is still
// in data mode.
bool wake_modem() {
  if (send_expect("ATZ", "OK", kModemTimeout) == 0) return true;
  send_expect("\\d+++\\d", "OK", kModemTimeout);
  return send_expect("ATZ", "OK", kModemTimeout) == 0;
}

}  // namespace

// A dial that fails closes its line again (the modem hangs up on DTR), so
// the next systems line opens a closed port and no port state is lost.
int dial() {
  const char* dialer = sysline.fields[3];
  if (strcmp(dialer, "HAYES") != 0) {
    logmsg(kLogCall, "dial: unsupported dialer %s", dialer);
    call_failed("unsupported dialer %s in the systems line of %s", dialer, session.remote_name);
    return -1;
  }
  logmsg(kLogSteps, "calling host %s", session.remote_name);
  if (open_call_line("2400") != 0) return -1;
  logmsg(kLogCall, "hayes: trying 2400");
  bool awake = wake_modem();
  if (!awake) {
    logmsg(kLogCall, "hayes: trying 1200");
    line_set_speed("1200");
    awake = wake_modem();
  }
  if (!awake) {
    call_failed("no answer from the modem on %s", session.call.device);
    close_call_line();
    return -1;
  }
  logmsg(kLogCall, "hayes: got modem response");
  send_string("\\d\\dATX4\\c", false);
  send_string(session.call.dial_string, false);
  if (!wait_for_connect()) {
    close_call_line();
    return -1;
  }
  logmsg(kLogSteps, "hayes: got CONNECT");
  char selected[kSpeedSelect + 1] = {};
  if (line_read(selected, kSpeedSelect, kSpeedSelect) >= kSpeedSelect) {  // more may wait behind them
    logmsg(kLogSteps, "hayes: speed select %s", selected);
    change_speed(selected);
  }
  return 0;
}

namespace {

// A direct line whose connection could not be made (refused, no route, no
// such host) is a call that failed now: the login chat would only wait out
// its time-outs on the dead line.
int open_direct_line() {
  if (open_call_line(session.call.speed) != 0) return -1;
  const char* why = line_connect_failure();
  if (why == nullptr) return 0;
  logmsg(kLogCall, "callup: %s", why);
  call_failed("no connection to %s: %s", session.remote_name, why);
  close_call_line();
  return -1;
}

}  // namespace

// A port that is not wired ends the calls at once ('A'): no systems line
// can be called on it.
char callup() {
  logmsg(kLogCall, "calling host %s", session.remote_name);
  bool direct = strcmp(sysline.fields[3], "DIR") == 0;
  if ((direct ? open_direct_line() : dial()) != 0) return line_refused() ? 'A' : 'G';
  return play_script();
}
