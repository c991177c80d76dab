// The calendar clock in whole seconds (the PC's time of day). The node's
// time-outs and delays are all counted on it. The setting PC_CLOCK
// ("fast:N") makes it run N times faster than real time, so that tests do
// not wait out time-outs of many seconds.
#pragma once
#include <cstdint>

// Seconds since a fixed epoch. Reading the clock is also a point at which the
// emulated machine takes pending interrupts and, when the program is only
// spinning, blocks on the serial endpoint until bytes arrive or the second
// changes.
int32_t clock_seconds();

// Milliseconds since the machine started, on the same clock: for timers
// finer than a second. A reading as clock_seconds is.
int64_t clock_milliseconds();
// The same clock read by a program that is working, not waiting (how long
// a batch of its work has taken): no point of waiting, nothing is taken.
int64_t clock_milliseconds_working();
// The next idle wait of the machine ends by this reading of
// clock_milliseconds (a timer of the program falls due then), or earlier
// when bytes come; without it a wait ends when the second changes. One
// wait only: a program that waits long says its deadline and is not woken
// every second.
void clock_wake_by(int64_t millis);
// The program waits for this many bytes from the serial line beyond those
// its driver holds (0: none). The next idle wait then sleeps on while they
// come, at the pace they come, until all have come or its wake falls due,
// so that a slow line wakes the program once for a packet, not for every
// byte. One wait only.
void clock_wait_for_bytes(int count);
