// Slave login: a line from the caller, then "Login:" and "Password:", three
// attempts at most. The prompt comes as soon as the caller's line, whatever
// failed before; the cost of a wrong answer is a pause on the line right
// after it (login_pause.h), and after the last attempt, or when the caller
// does not try again, the node says so and hangs up, so that each further
// guess costs a new call.
#include "connect/login.h"

#include <cstdio>
#include <cstring>

#include "connect/handshake.h"
#include "connect/login_pause.h"
#include "line/line.h"
#include "local/calls.h"
#include "local/entry.h"
#include "local/log.h"
#include "platform/clock.h"

namespace {

constexpr int16_t kFirstWait = 9999;  // the caller's first line: wait long
constexpr int16_t kAnswerWait = kMessageTimeout;
// After a refused answer and its pause, a caller that tries again sends a
// line, as it did for the first prompt (one typed during the pause is
// there already). One that sends none within this has given up (a chat
// script sends its password once and waits for the start-up message), and
// the login ends in seconds instead of at the answer wait.
constexpr int16_t kRetryLineWait = 3;
constexpr int16_t kFarewellDrain = 2;
constexpr int kLoginAttempts = 3;
// Empty lines at a prompt are a caller's retries (a chat script that sent
// a carriage return before it saw the prompt), not answers: the prompt is
// shown again, this many times at most.
constexpr int kEmptyAnswers = 5;

// given: the caller's line or answer came; the others end an attempt.
enum class Outcome { given, accepted, refused, gave_up, no_answer, hung_up };

// One login's state.
struct Dialogue {
  LoginSource source;
  bool has_address;       // the line knows the caller's address
  int failures;           // failures in a row on record for the source
  int refused_here;       // answers refused in this run
  char cause[64];         // the last refusal, for the call's summary
};

// The password is the whole line as typed, compared in all eight bits: a
// text that agrees with it in seven bits, or up to a NUL, is another text.
bool accepted(const char* name, const char* password, int password_length) {
  size_t expected = strlen(settings.loginpass);
  bool whole = password_length < kMessageSize && static_cast<size_t>(password_length) == expected;
  return settings.loginname[0] != '\0' && expected > 0 && strcmp(name, settings.loginname) == 0 && whole &&
         memcmp(password, settings.loginpass, expected) == 0;
}

bool is_own_name(const char* name) { return settings.loginname[0] != '\0' && strcmp(name, settings.loginname) == 0; }

// Only the configured login name is logged. Anything else the caller typed
// there may be a password given at the wrong prompt, or a near miss of it:
// of such a name only its length is shown.
void log_login_name(const char* name) {
  if (is_own_name(name))
    logmsg(kLogCall, "login: login=%s", name);
  else
    logmsg(kLogCall, "login: unknown login name (%d characters)", static_cast<int>(strlen(name)));
}

// Waits, serving the line, for the seconds given; false once the caller
// has hung up (it is waited for no more).
bool wait_on_line(int seconds) {
  for (int32_t end = clock_seconds() + seconds; clock_seconds() < end;) {
    if (line_hung_up()) return false;
    line_delay(1);
  }
  return !line_hung_up();
}

// The caller's line that asks for the first prompt of an attempt: long
// awaited for the first, briefly after a refusal.
Outcome caller_line(int attempt) {
  char line[kMessageSize];
  if (attempt > 1 && line_wait(kRetryLineWait) < 1) return line_hung_up() ? Outcome::hung_up : Outcome::gave_up;
  hrecv(line, MsgMode::raw, attempt == 1 ? kFirstWait : kAnswerWait);
  return line_hung_up() ? Outcome::hung_up : Outcome::given;
}

// Shows the prompt and reads the whole answer within the answer wait into
// buffer (its length in *length). An empty line is no answer: the prompt
// is shown again.
Outcome ask(const char* prompt, MsgMode mode, char* buffer, int* length) {
  for (int empty = 0; empty <= kEmptyAnswers; ++empty) {
    hsend(prompt, MsgMode::raw);
    *length = hrecv(buffer, mode, kAnswerWait);
    if (*length > 0) return Outcome::given;
    if (*length < 0) return line_hung_up() ? Outcome::hung_up : Outcome::no_answer;
  }
  return Outcome::no_answer;
}

// The verdict waits while the source's pause after an earlier failure is
// not over (its run was hung up on early, or another run answers the same
// source now), so a guesser that hangs up in a pause and redials gets no
// more verdicts than one that waits.
Outcome weigh(Dialogue* d, bool right) {
  for (int wait; (wait = login_pause_left(d->source)) > 0;) {
    logmsg(kLogCall, "login: %s is in its pause after failed logins: the answer is weighed in %d s",
           d->source.shown, wait);
    if (!wait_on_line(wait)) return Outcome::hung_up;
  }
  if (note_login(d->source, right, &d->failures) != 0)
    logmsg(kLogCall, "login: the record of failed logins cannot be written: %s", strerror(dos_errno()));
  return right ? Outcome::accepted : Outcome::refused;
}

// One attempt: the caller's line, the two prompts and their answers. What
// the caller sent after its line, before it could see the prompt (a
// carriage return it sent again while it waited, more lines typed during
// the pause), is dropped: it answers nothing. The password is never logged
// or shown, whether it came or not.
Outcome attempt_login(Dialogue* d, int attempt) {
  char name[kMessageSize];
  char password[kMessageSize];
  int length = 0;
  Outcome o = caller_line(attempt);
  if (o != Outcome::given) return o;
  line_discard_input();
  o = ask("Login:", MsgMode::raw, name, &length);
  if (o != Outcome::given) return o;
  log_login_name(name);
  int password_length = 0;
  o = ask("Password:", MsgMode::exact, password, &password_length);
  if (o != Outcome::given) return o;
  o = weigh(d, accepted(name, password, password_length));
  if (o != Outcome::refused) return o;
  ++d->refused_here;
  if (is_own_name(name))
    snprintf(d->cause, sizeof d->cause, "wrong password for %s", settings.loginname);
  else
    snprintf(d->cause, sizeof d->cause, "unknown login name");
  return o;
}

// The guesser's cost: the line waits after each refused answer, also
// after the last, before it is hung up. A pause waited out in full is
// noted as over; one cut short by a hang-up stands for the source's next
// call.
bool pause_after_refusal(const Dialogue& d) {
  int failures = d.failures > d.refused_here ? d.failures : d.refused_here;
  int seconds = login_pause_for(failures);
  logmsg(kLogCall, "login: %d failed logins in a row from %s, a pause of %d s", failures, d.source.shown, seconds);
  if (!wait_on_line(seconds)) return false;
  if (d.failures > 0) note_pause_over(d.source, d.failures);
  return true;
}

// The end of a login that failed: the cause for the call's summary, with
// the caller's address where the line knows it; a caller that was refused
// is told so before the line is hung up.
char login_failed(const Dialogue& d, Outcome o) {
  const char* cause = d.cause;
  if (cause[0] == '\0') cause = o == Outcome::hung_up ? "the caller hung up" : "no answer to the prompt";
  if (d.has_address)
    call_failed("login failed from %s: %s", d.source.shown, cause);
  else
    call_failed("login failed: %s", cause);
  if (o == Outcome::hung_up) {
    logmsg(kLogCall, "login: the caller hung up");
  } else if (d.cause[0] != '\0') {
    hsend("\r\nLogin incorrect\r\n", MsgMode::raw);
    line_drain(kFarewellDrain);
    logmsg(kLogCall, "LOGIN FAILED: hanging up");
  } else {
    logmsg(kLogCall, "login: no answer to the prompt: hanging up");
  }
  return 'A';
}

}  // namespace

char login() {
  const char* address = line_caller();
  Dialogue d{login_source(settings.device, address), address != nullptr, 0, 0, ""};
  for (int attempt = 1; attempt <= kLoginAttempts; ++attempt) {
    Outcome o = attempt_login(&d, attempt);
    if (o == Outcome::accepted) return 'I';
    if (o != Outcome::refused) return login_failed(d, o);
    logmsg(kLogCall, "login: attempt %d of %d failed", attempt, kLoginAttempts);
    if (!pause_after_refusal(d)) return login_failed(d, Outcome::hung_up);
  }
  return login_failed(d, Outcome::refused);
}
