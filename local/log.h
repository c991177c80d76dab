// The levelled log: a line is written when the call's level is below the
// run's debug level; to LOGFILE, and to the console in the master role.
#pragma once
#include <cstdint>

constexpr int kLogLineSize = 256;

void logmsg(int16_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
