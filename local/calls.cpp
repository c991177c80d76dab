// The tally of the call under way.
#include "local/calls.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"

CallTally call_tally;

void begin_call() {
  call_tally = CallTally{};
  call_tally.begun = true;
  call_tally.started = clock_seconds();
}

void call_failed(const char* format, ...) {
  // The cause text doubles as the failed flag, so once it is non-empty later calls return before
  // formatting anything.
  if (call_tally.cause[0] != '\0') return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(call_tally.cause, sizeof call_tally.cause, format, ap);
  va_end(ap);
  // A message that expands to nothing would otherwise leave call_has_failed false.
  if (call_tally.cause[0] == '\0') std::snprintf(call_tally.cause, sizeof call_tally.cause, "%s", "failed");
}

bool call_has_failed() { return call_tally.cause[0] != '\0'; }
