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
