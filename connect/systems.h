// The systems file and the choice of whom to call.
#pragma once
#include <cstdint>

#include "local/names.h"

constexpr int kSysLineSize = 512;
constexpr int kSysMaxFields = kSystemsMaxFields;
constexpr int kSysFixedFields = kSystemsFixedFields;  // name, time, device, dialler, speed, protocol

struct SysLine {
  char text[kSysLineSize];
  char* fields[kSysMaxFields];
  int16_t count;
  const char* call_time;
};
extern SysLine sysline;

char next_system();  // 'S', 'G' or 'A'
// The call's line (session.call) from the systems line in sysline: its
// device, and field 4 as a direct line's speed or a modem's dial string.
void take_call_line();

struct DosFile;
// One piece of a systems file: a line of up to 511 characters, or the rest
// of a longer one (which lies among chat fields and may hold a password).
enum class SysPiece { end, line, rest };
// Reads the next piece into line (kSysLineSize bytes). *cut carries over
// between the calls on one file: whether the last piece ended without its
// line end.
SysPiece read_systems_piece(DosFile* file, char* line, bool* cut);
