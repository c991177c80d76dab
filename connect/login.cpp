// Slave login: a line from the caller, then "Login:" and "Password:" until
// the configured name and password are given.
#include "connect/login.h"

#include <cstring>

#include "connect/chat.h"
#include "connect/handshake.h"
#include "local/entry.h"
#include "local/log.h"

namespace {

constexpr int16_t kFirstWait = 9999;  // the caller's first line: wait long
constexpr int16_t kAnswerWait = kMessageTimeout;

// An answer that did not come in time counts as the empty text.
void read_answer(char* answer) {
  if (hrecv(answer, MsgMode::raw, kAnswerWait) < 0) answer[0] = '\0';
}

bool accepted(const char* name, const char* password) {
  return settings.loginname[0] != '\0' && settings.loginpass[0] != '\0' &&
         strcmp(name, settings.loginname) == 0 && strcmp(password, settings.loginpass) == 0;
}

// The login name is logged, but a caller out of step with the prompts may
// type the password there: a name holding the configured password is shown
// as asterisks.
void log_login_name(const char* name) {
  char shown[kMessageSize];
  bool secret = settings.loginpass[0] != '\0' && strstr(name, settings.loginpass) != nullptr;
  if (secret) mask_text(shown, sizeof shown, name);
  logmsg(kLogCall, "login: login=%s", secret ? shown : name);
}

}  // namespace

// The password is never logged or shown, whether it came or not.
char login() {
  char name[kMessageSize];
  char password[kMessageSize];
  for (;;) {
    hrecv(name, MsgMode::raw, kFirstWait);
    hsend("Login:", MsgMode::raw);
    read_answer(name);
    log_login_name(name);
    hsend("Password:", MsgMode::raw);
    read_answer(password);
    if (accepted(name, password)) return 'I';
  }
}
