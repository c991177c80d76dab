// The systems file and the choice of whom to call.
#pragma once
#include <cstdint>

constexpr int kSysLineSize = 512;
constexpr int kSysMaxFields = 60;

struct SysLine {
  char text[kSysLineSize];
  char* fields[kSysMaxFields];
  int16_t count;
  const char* call_time;
};
extern SysLine sysline;

char next_system();  // 'S', 'G' or 'A'
