// The tally of the call under way.
#include "local/calls.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

CallTally call_tally;

void begin_call() {
  call_tally = CallTally{};
  call_tally.begun = true;
  call_tally.started = clock_seconds();
}

namespace {

constexpr char kCutMark[] = "...";

// A cause longer than the tally holds is cut after its last whole word that
// leaves room for "...", so the record never shows half a word.
void keep_cause(const char* text) {
  size_t length = std::strlen(text);
  if (length < sizeof call_tally.cause) {
    std::memcpy(call_tally.cause, text, length + 1);
    return;
  }
  size_t room = sizeof call_tally.cause - sizeof kCutMark;  // the mark and its zero
  size_t cut = room;
  while (cut > 0 && text[cut] != ' ') --cut;
  if (cut == 0) cut = room;  // one word longer than the record
  while (cut > 0 && text[cut - 1] == ' ') --cut;
  std::snprintf(call_tally.cause, sizeof call_tally.cause, "%.*s%s", static_cast<int>(cut), text, kCutMark);
}

}  // namespace

void call_failed(const char* format, ...) {
  if (call_tally.cause[0] != '\0') return;
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  keep_cause(text[0] != '\0' ? text : "failed");
}

bool call_has_failed() { return call_tally.cause[0] != '\0'; }
