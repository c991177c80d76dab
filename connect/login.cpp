// Slave login: a line from the caller, then "Login:" and "Password:", three
// attempts at most, a pause after each one that failed.
#include "connect/login.h"

#include <cstring>

#include "connect/handshake.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/log.h"

namespace {

constexpr int16_t kFirstWait = 9999;  // the caller's first line: wait long
constexpr int16_t kAnswerWait = kMessageTimeout;

// A caller may try three times; after each failed attempt it waits a few
// seconds for the next prompt, so that guessing passwords is slow.
constexpr int kLoginAttempts = 3;
constexpr int16_t kFailurePause = 5;

// An answer that did not come in time counts as the empty text. Its
// length in bytes (the password's may hold a NUL), 0 when it did not come.
int read_answer(char* answer, MsgMode mode) {
  int length = hrecv(answer, mode, kAnswerWait);
  if (length >= 0) return length;
  answer[0] = '\0';
  return 0;
}

// The password is the whole line as typed, compared in all eight bits: a
// text that agrees with it in seven bits, or up to a NUL, is another text.
bool accepted(const char* name, const char* password, int password_length) {
  size_t expected = strlen(settings.loginpass);
  bool whole = password_length < kMessageSize && static_cast<size_t>(password_length) == expected;
  return settings.loginname[0] != '\0' && expected > 0 && strcmp(name, settings.loginname) == 0 && whole &&
         memcmp(password, settings.loginpass, expected) == 0;
}

// Only the configured login name is logged. Anything else the caller typed
// there may be a password given at the wrong prompt, or a near miss of it:
// of such a name only its length is shown.
void log_login_name(const char* name) {
  if (settings.loginname[0] != '\0' && strcmp(name, settings.loginname) == 0)
    logmsg(kLogCall, "login: login=%s", name);
  else
    logmsg(kLogCall, "login: unknown login name (%d characters)", static_cast<int>(strlen(name)));
}

// One attempt: the caller's line, the two prompts and their answers. The
// caller may take long for its first line (a modem that answers, a person at
// a terminal); a caller that failed once is prompted again after the usual
// answer wait, so that a silent caller does not hold the line for hours.
// The password is never logged or shown, whether it came or not. A caller
// that hung up is prompted no more.
enum class Attempt { accepted, refused, hung_up };

Attempt attempt_login(int attempt) {
  char name[kMessageSize];
  char password[kMessageSize];
  hrecv(name, MsgMode::raw, attempt == 1 ? kFirstWait : kAnswerWait);
  if (line_hung_up()) return Attempt::hung_up;
  hsend("Login:", MsgMode::raw);
  read_answer(name, MsgMode::raw);
  if (line_hung_up()) return Attempt::hung_up;
  log_login_name(name);
  hsend("Password:", MsgMode::raw);
  int password_length = read_answer(password, MsgMode::exact);
  if (accepted(name, password, password_length)) return Attempt::accepted;
  return line_hung_up() ? Attempt::hung_up : Attempt::refused;
}

}  // namespace

char login() {
  for (int attempt = 1; attempt <= kLoginAttempts; ++attempt) {
    Attempt result = attempt_login(attempt);
    if (result == Attempt::accepted) return 'I';
    if (result == Attempt::hung_up) {
      logmsg(kLogCall, "login: the caller hung up");
      return 'A';
    }
    logmsg(kLogCall, "login: attempt %d of %d failed", attempt, kLoginAttempts);
    if (attempt < kLoginAttempts) line_delay(kFailurePause);
  }
  logmsg(kLogCall, "LOGIN FAILED: hanging up");
  return 'A';
}
