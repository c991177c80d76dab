// Slave login: a line from the caller, then "Login:" and "Password:", three
// attempts at most, and before each a pause that grows with the failures
// in a row on the line or for the login name, over runs (login_pause.h).
#include "connect/login.h"

#include <cstring>

#include "connect/handshake.h"
#include "connect/login_pause.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/log.h"

namespace {

constexpr int16_t kFirstWait = 9999;  // the caller's first line: wait long
constexpr int16_t kAnswerWait = kMessageTimeout;

// A caller may try three times in a run.
constexpr int kLoginAttempts = 3;

// An answer that did not come in time counts as the empty text. Its
// length in bytes (the password's may hold a NUL), -1 when it did not come.
int read_answer(char* answer, MsgMode mode) {
  int length = hrecv(answer, mode, kAnswerWait);
  if (length < 0) answer[0] = '\0';
  return length;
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

// A password that was given (a line that came whole) and refused counts
// as a failure, also when the caller hangs up right after it; it is noted
// before anything else happens, so a caller cannot escape it by hanging up
// or redialling. A prompt that got no answer in time is no guess.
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
  bool right = password_length >= 0 && accepted(name, password, password_length);
  bool own_name = settings.loginname[0] != '\0' && strcmp(name, settings.loginname) == 0;
  bool guessed = password_length >= 0;
  if (guessed && note_login(settings.device, own_name ? settings.loginname : nullptr, right) != 0)
    logmsg(kLogCall, "login: the record of failed logins cannot be written: %s", strerror(dos_errno()));
  if (right) return Attempt::accepted;
  return line_hung_up() ? Attempt::hung_up : Attempt::refused;
}

// The pause the failures in a row on this line, or for the login name, ask
// for before the next prompt. The caller's line meanwhile waits in the
// line's buffer.
void pause_before_prompt(int attempt) {
  int failures = 0;
  int seconds = login_pause(settings.device, settings.loginname, attempt > 1, &failures);
  if (seconds <= 0) return;
  logmsg(kLogCall, "login: %d failed logins in a row, the next prompt in %d s", failures, seconds);
  line_delay(static_cast<int16_t>(seconds));
}

}  // namespace

char login() {
  for (int attempt = 1; attempt <= kLoginAttempts; ++attempt) {
    pause_before_prompt(attempt);
    Attempt result = attempt_login(attempt);
    if (result == Attempt::accepted) return 'I';
    if (result == Attempt::hung_up) {
      logmsg(kLogCall, "login: the caller hung up");
      return 'A';
    }
    logmsg(kLogCall, "login: attempt %d of %d failed", attempt, kLoginAttempts);
  }
  logmsg(kLogCall, "LOGIN FAILED: hanging up");
  return 'A';
}
