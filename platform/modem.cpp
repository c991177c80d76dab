// "modem:OPTIONS": an emulated Hayes modem between the port and TCP, so the
// HAYES dialler works without hardware. Options, separated by commas:
//   phonebook=PATH        numbers to dial: lines "NUMBER HOST:PORT" ('#'
//                         starts a comment line)
//   listen=[HOST:]PORT    take incoming TCP calls: "RING", then auto-answer
//                         with "CONNECT <speed>" (host 127.0.0.1 by default)
//   profile=COMMANDS      the stored profile: settings applied at power-on
//                         and at every ATZ, e.g. "E0Q1" for a modem that
//                         answers a slave run without echo or results
// In command mode it takes AT command lines ended by CR: Z (reset, hangs
// up), E0/E1 echo, V0/V1 result words or digits, Q0/Q1 quiet, X0-X4 result
// set, H hang up, O back online, A answer, D dial, S registers, &x and the
// speaker and volume settings (accepted). D dials the rest of the line: a
// number of the phone book (T, P, W, ',', '-', brackets and blanks are
// dialling marks and ignored), or HOST:PORT itself, as written. Results:
// "CONNECT <speed>" with the port's current speed, "BUSY" when the far end
// refuses the call,
// "NO CARRIER" when it cannot be reached or hangs up. "+++" with a second of
// silence before and after returns to command mode with the call kept;
// lowering DTR hangs up.
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pc_wire.h"

namespace pcemu {

namespace {

enum class Result { ok, connect, ring, no_carrier, error, busy };

struct ResultCode {
  Result result;
  int number;
  const char* words;
};
constexpr ResultCode kResults[] = {
    {Result::ok, 0, "OK"},          {Result::connect, 1, "CONNECT"}, {Result::ring, 2, "RING"},
    {Result::no_carrier, 3, "NO CARRIER"}, {Result::error, 4, "ERROR"}, {Result::busy, 7, "BUSY"},
};

constexpr int64_t kEscapeGuardMs = 1000;  // S12 = 50 fiftieths
constexpr int kDialTimeoutMs = 10000;     // real time to reach the far end
constexpr size_t kCommandSize = 128;
constexpr size_t kTextSize = 256;
constexpr uint8_t kCr = 0x0D, kLf = 0x0A, kBackspace = 0x08;

// The TCP side of a call.
class Call : public StreamEnd {
 public:
  using StreamEnd::attach;
  using StreamEnd::attached;
  using StreamEnd::detach;
  using StreamEnd::forget_caller;
  using StreamEnd::note_caller;
  int take() { return in_.pop(); }
  bool lost() {
    bool was = lost_;
    lost_ = false;
    return was;
  }

 private:
  // Carrier is lost when the far end stops sending.
  void input_ended() override { peer_gone(); }
  void peer_gone() override {
    detach();
    lost_ = true;
  }
  bool lost_ = false;
};

struct ModemSettings {
  bool echo = true, words = true, quiet = false;
  int result_set = 4;
  uint8_t s_registers[32] = {};
};

class ModemEnd : public LineEnd {
 public:
  bool configure(const char* options);
  void pump() override;
  void send_queued() override { call_.send_queued(); }
  int take_byte() override;
  bool put_byte(uint8_t byte) override;
  size_t output_queued() const override { return call_.output_queued(); }
  int poll_set(pollfd* fds, int max) override;
  // DCD follows the carrier: it stays up in command mode while a call is
  // kept after an escape, and drops when the call ends.
  uint8_t modem_lines() override { return kLineCts | kLineDsr | (call_.attached() ? kLineDcd : 0); }
  // The caller of a call the modem answered (one it dialled has none).
  const char* caller() const override { return call_.caller(); }
  void set_format(uint16_t divisor, uint8_t) override { speed_ = standard_speed(divisor); }
  void set_control(bool dtr, bool) override {
    dtr_.set(dtr);
    if (dtr_.hangup_due()) hang_up();
  }
  ~ModemEnd() override { host_close(listener_); }

 private:
  void command_byte(uint8_t byte);
  void data_byte(uint8_t byte);
  void run_command_line();
  bool run_command(const char*& p);
  void dial(const char* text);
  void answer();
  void hang_up();
  void reset_settings();
  void go_online() {
    online_ = true;
    escape_pluses_ = 0;
    last_data_ms_ = clock_millis();
  }
  // answered: a call that came in, whose caller is known by its address.
  void connected(int fd, bool answered) {
    call_.attach(fd, fd);
    if (answered)
      call_.note_caller(fd);
    else
      call_.forget_caller();
    go_online();
    report(Result::connect);
  }
  void report(Result r);
  void say(const char* text);
  bool look_up(const char* number, char* host_port, size_t size) const;

  ModemSettings settings_;
  ByteQueue to_port_;  // echo and results, ahead of call data
  Call call_;
  DtrWatch dtr_;
  bool online_ = false;
  long speed_ = 2400;
  char command_[kCommandSize] = {};
  size_t command_len_ = 0;
  bool command_too_long_ = false;
  int escape_pluses_ = 0;
  int64_t last_data_ms_ = 0;
  int listener_ = -1;
  char phonebook_[kTextSize] = {};
  char profile_[kCommandSize] = {};
  bool applying_profile_ = false;
};

bool option(const char* item, const char* name, const char** value) {
  size_t n = std::strlen(name);
  if (std::strncmp(item, name, n) != 0 || item[n] != '=') return false;
  *value = item + n + 1;
  return true;
}

bool ModemEnd::configure(const char* options) {
  char copy[kTextSize * 2];
  std::snprintf(copy, sizeof copy, "%s", options);
  char* saveptr = nullptr;
  for (char* item = strtok_r(copy, ",", &saveptr); item; item = strtok_r(nullptr, ",", &saveptr)) {
    const char* value = nullptr;
    if (option(item, "phonebook", &value)) {
      std::snprintf(phonebook_, sizeof phonebook_, "%s", value);
    } else if (option(item, "profile", &value)) {
      std::snprintf(profile_, sizeof profile_, "%s", value);
    } else if (option(item, "listen", &value)) {
      char host[kTextSize], port[32];
      if (!split_host_port(value, "127.0.0.1", host, sizeof host, port, sizeof port)) return false;
      listener_ = listen_tcp(host, port);
      if (listener_ < 0) return false;
    } else {
      return false;
    }
  }
  reset_settings();
  return true;
}

// Only settings belong in a profile: it stops at anything else, silently.
void ModemEnd::reset_settings() {
  settings_ = ModemSettings{};
  applying_profile_ = true;
  const char* p = profile_;
  while (*p && std::strchr("DdAaOoZzHh", *p) == nullptr && run_command(p)) {
  }
  applying_profile_ = false;
}

void ModemEnd::say(const char* text) {
  if (applying_profile_) return;
  for (const char* c = text; *c; ++c) to_port_.push(static_cast<uint8_t>(*c));
}

void ModemEnd::report(Result r) {
  if (settings_.quiet) return;
  if (settings_.result_set < 3 && r == Result::busy) r = Result::no_carrier;
  for (const ResultCode& code : kResults) {
    if (code.result != r) continue;
    char line[64];
    if (!settings_.words) {
      std::snprintf(line, sizeof line, "%d\r", code.number);
    } else if (r == Result::connect && settings_.result_set > 0) {
      std::snprintf(line, sizeof line, "\r\n%s %ld\r\n", code.words, speed_);
    } else {
      std::snprintf(line, sizeof line, "\r\n%s\r\n", code.words);
    }
    say(line);
  }
}

void ModemEnd::hang_up() {
  call_.detach();
  online_ = false;
  escape_pluses_ = 0;
}

int ModemEnd::take_byte() {
  int b = to_port_.pop();
  if (b < 0 && online_) b = call_.take();
  return b;
}

bool ModemEnd::put_byte(uint8_t byte) {
  if (online_) {
    if (!call_.put_byte(byte)) return false;
    data_byte(byte);
  } else {
    command_byte(byte);
  }
  return true;
}

// Counts the pluses of an escape: each must follow a guard time of
// silence, or another plus; the silence after the third is checked in pump.
void ModemEnd::data_byte(uint8_t byte) {
  int64_t now = clock_millis();
  bool plus = byte == '+';
  if (plus && escape_pluses_ == 0 && now - last_data_ms_ >= kEscapeGuardMs) {
    escape_pluses_ = 1;
  } else if (plus && escape_pluses_ > 0 && escape_pluses_ < 3) {
    ++escape_pluses_;
  } else {
    escape_pluses_ = 0;
  }
  last_data_ms_ = now;
}

void ModemEnd::command_byte(uint8_t byte) {
  if (settings_.echo) to_port_.push(byte);
  if (byte == kCr) {
    run_command_line();
    return;
  }
  if (byte == kBackspace) {
    if (command_len_ > 0) --command_len_;
    return;
  }
  if (byte == kLf) return;
  if (command_len_ + 1 < kCommandSize) {
    command_[command_len_++] = static_cast<char>(byte);
  } else {
    command_too_long_ = true;
  }
}

void ModemEnd::run_command_line() {
  command_[command_len_] = '\0';
  bool too_long = command_too_long_;
  command_len_ = 0;
  command_too_long_ = false;
  const char* p = command_;
  while (*p == ' ') ++p;
  if (strncasecmp(p, "AT", 2) != 0) return;  // not a command: ignored
  if (too_long) return report(Result::error);
  p += 2;
  while (*p) {
    if (!run_command(p)) return;  // the command reported its own result
  }
  report(Result::ok);
}

int number_at(const char*& p) {
  int n = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) n = n * 10 + (*p++ - '0');
  return n;
}

// Runs one command at p and moves p past it. False when the line ends
// here with a result of its own (a dial, an error).
bool ModemEnd::run_command(const char*& p) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
  switch (letter) {
    case ' ': return true;
    case 'Z':
      number_at(p);
      hang_up();
      reset_settings();
      return true;
    case 'E': settings_.echo = number_at(p) != 0; return true;
    case 'V': settings_.words = number_at(p) != 0; return true;
    case 'Q': settings_.quiet = number_at(p) != 0; return true;
    case 'X': {
      int n = number_at(p);
      if (n > 4) break;
      settings_.result_set = n;
      return true;
    }
    case 'H': number_at(p); hang_up(); return true;
    case 'M': case 'L': number_at(p); return true;
    case '&': if (*p) ++p; number_at(p); return true;
    case 'S': {
      int reg = number_at(p);
      if (reg >= 32) break;
      if (*p == '=') {
        ++p;
        settings_.s_registers[reg] = static_cast<uint8_t>(number_at(p));
      } else if (*p == '?') {
        ++p;
        char text[16];
        std::snprintf(text, sizeof text, "\r\n%03d\r\n", settings_.s_registers[reg]);
        say(text);
      }
      return true;
    }
    case 'O':
      number_at(p);
      if (!call_.attached()) break;
      go_online();
      report(Result::connect);
      return false;
    case 'A': answer(); return false;
    case 'D': dial(p); return false;
    default: break;
  }
  report(Result::error);
  return false;
}

// A number without its dialling marks (T, P, W, ',', blanks, '-' and
// brackets), up to a ';'.
void strip_dialling_marks(const char* text, char* number, size_t size) {
  size_t n = 0;
  for (const char* c = text; *c && *c != ';' && n + 1 < size; ++c) {
    if (std::strchr("TtPpWw, -()", *c) == nullptr) number[n++] = *c;
  }
  number[n] = '\0';
}

// Numbers of the phone book are compared as dialled: without their marks,
// so "555-1234" in the book is found when 5551234 is dialled, and back.
bool ModemEnd::look_up(const char* number, char* host_port, size_t size) const {
  if (phonebook_[0] == '\0') return false;
  FILE* book = host_fopen(phonebook_, "r");
  if (book == nullptr) return false;
  char line[kTextSize], name[kTextSize], target[kTextSize], bare[kTextSize];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, book)) {
    if (line[0] == '#' || std::sscanf(line, "%255s %255s", name, target) != 2) continue;
    strip_dialling_marks(name, bare, sizeof bare);
    if (std::strcmp(bare, number) == 0) {
      std::snprintf(host_port, size, "%s", target);
      found = true;
    }
  }
  std::fclose(book);
  return found;
}

// A HOST:PORT to dial directly: the text has a ':' and, once blanks and a
// tone or pulse mark before it are passed, is dialled as written (a host
// name may hold the letters that are marks in a phone number). A mark is
// one only before a digit, a '[' or a blank, so "DTlocalhost:5400" is the
// host "Tlocalhost"; "DT localhost:5400" and "Dlocalhost:5400" dial
// localhost.
bool host_and_port(const char* text, char* target, size_t size) {
  if (std::strchr(text, ':') == nullptr) return false;
  const char* p = text;
  while (*p == ' ') ++p;
  if (*p && std::strchr("TtPp", *p) && (std::isdigit(static_cast<unsigned char>(p[1])) || p[1] == '[' || p[1] == ' '))
    ++p;
  while (*p == ' ') ++p;
  size_t n = 0;
  while (p[n] && p[n] != ';' && p[n] != ' ' && n + 1 < size) {
    target[n] = p[n];
    ++n;
  }
  target[n] = '\0';
  return n > 0;
}

void ModemEnd::dial(const char* text) {
  hang_up();
  char target[kTextSize], host[kTextSize], port[32];
  if (!host_and_port(text, target, sizeof target)) {
    char number[kCommandSize];
    strip_dialling_marks(text, number, sizeof number);
    if (!look_up(number, target, sizeof target)) std::snprintf(target, sizeof target, "%s", number);
  }
  if (!split_host_port(target, nullptr, host, sizeof host, port, sizeof port)) return report(Result::no_carrier);
  int error = 0;
  int fd = connect_tcp(host, port, kDialTimeoutMs, &error);
  if (fd < 0) return report(error == ECONNREFUSED ? Result::busy : Result::no_carrier);
  connected(fd, false);
}

void ModemEnd::answer() {
  int fd = accept_tcp(listener_);
  if (fd < 0) return report(Result::no_carrier);
  hang_up();
  connected(fd, true);
}

void ModemEnd::pump() {
  if (dtr_.hangup_due()) hang_up();
  call_.pump();
  if (call_.lost() && online_) {  // a call kept in command mode goes quietly
    online_ = false;
    report(Result::no_carrier);
  }
  if (online_ && escape_pluses_ == 3 && clock_millis() - last_data_ms_ >= kEscapeGuardMs) {
    online_ = false;  // the call stays up; ATO goes back to it
    escape_pluses_ = 0;
    report(Result::ok);
  }
  // Auto-answer while the computer is ready (DTR high) and no call is up.
  if (listener_ >= 0 && dtr_.high() && !call_.attached()) {
    int fd = accept_tcp(listener_);
    if (fd >= 0) {
      report(Result::ring);
      connected(fd, true);
    }
  }
}

int ModemEnd::poll_set(pollfd* fds, int max) {
  int n = call_.poll_set(fds, max);
  if (listener_ >= 0 && dtr_.high() && !call_.attached() && n < max) fds[n++] = {listener_, POLLIN, 0};
  return n;
}

}  // namespace

LineEnd* make_modem_end(const char* options) {
  ModemEnd* modem = new ModemEnd;
  if (modem->configure(options)) return modem;
  delete modem;
  return nullptr;
}

}  // namespace pcemu
