// The calendar clock. PC_CLOCK absent: real time. "fast:N": the clock runs N
// times faster than real time, so a 40-second time-out costs 40/N seconds.
// Whole seconds count from the wall-clock time at start-up; the passing of
// time is measured on the host's monotonic clock, and only as it moves
// forward, so neither a change of the host's date nor a monotonic clock
// stepped back makes a time-out jump or a wait last longer than asked.
#include "platform/clock.h"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "platform/pc_wire.h"

namespace {

struct ClockState {
  bool started = false;
  int64_t factor = 1;
  bool has_reading = false;
  int64_t last_ns = 0;     // the host's last reading
  int64_t elapsed_ns = 0;  // real time passed since the start
  int32_t epoch_seconds = 0;
  int64_t readings = 0;
  int64_t wake_by = 0;  // emulated ms; 0: none asked
  int bytes_wanted = 0;
};
ClockState state;

// Real time since the start, as the host's monotonic clock has moved
// forward. A reading below the one before it (the clock stepped back: a
// virtual machine restored, a clock set by hand) counts as no time passed,
// and the count goes on from there: a step back stretches no wait and puts
// off no time-out, where a deadline on the host's readings would now lie
// as far ahead as the step went back (days).
int64_t elapsed_ns() {
  // Outside the table of host calls: the clock is read at every wait, so
  // a fault plan counting its readings would depend on timing.
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return state.elapsed_ns;
  int64_t now = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  if (state.has_reading && now > state.last_ns) state.elapsed_ns += now - state.last_ns;
  state.has_reading = true;
  state.last_ns = now;
  return state.elapsed_ns;
}

// "fast:N" with N from 1 to 100000; anything else is real time.
int64_t factor_from_setting(const char* value) {
  if (value == nullptr || std::strncmp(value, "fast:", 5) != 0) return 1;
  char* end = nullptr;
  long n = std::strtol(value + 5, &end, 10);
  if (end == value + 5 || *end != '\0' || n < 1 || n > 100000) return 1;
  return n;
}

void start() {
  if (state.started) return;
  state.started = true;
  // The platform reads its own settings from the host environment.
  state.factor = factor_from_setting(std::getenv("PC_CLOCK"));
  elapsed_ns();
  state.epoch_seconds = static_cast<int32_t>(time(nullptr));
}

}  // namespace

namespace pcemu {

int64_t clock_millis() {
  start();
  return elapsed_ns() * state.factor / 1000000;
}

int64_t clock_real_us() {
  start();
  return elapsed_ns() / 1000;
}

int64_t clock_readings() { return state.readings; }

int clock_take_bytes_wanted() {
  int wanted = state.bytes_wanted;
  state.bytes_wanted = 0;
  return wanted;
}

int clock_real_ms_to_next_wake() {
  int64_t now = clock_millis();
  int64_t left = state.wake_by > now ? state.wake_by - now : 1000 - now % 1000;  // emulated ms
  state.wake_by = 0;
  int64_t real = (left + state.factor - 1) / state.factor;
  return real < 1 ? 1 : static_cast<int>(real);
}

}  // namespace pcemu

int64_t clock_milliseconds() {
  ++state.readings;  // counted first: the ends see this reading as a wait
  pcemu::service(true);
  pcemu::wait_if_idle();
  return pcemu::clock_millis();  // starts the clock on first use
}

int64_t clock_milliseconds_working() { return pcemu::clock_millis(); }

int32_t clock_seconds() {
  int64_t millis = clock_milliseconds();
  return state.epoch_seconds + static_cast<int32_t>(millis / 1000);
}

void clock_wait_for_bytes(int count) { state.bytes_wanted = count; }

void clock_wake_by(int64_t millis) {
  if (state.wake_by == 0 || millis < state.wake_by) state.wake_by = millis;
}
