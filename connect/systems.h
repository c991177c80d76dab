// The systems file and the choice of whom to call.
#pragma once
#include <cstdint>

constexpr int kSysLineSize = 512;
constexpr int kSysMaxFields = 60;
constexpr int kSysFixedFields = 6;  // name, time, device, dialler, speed, protocol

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

// A line of the systems file passed over because it has too few fields (or
// too many): its number, its first word and how many fields it has.
struct MalformedLine {
  int number;
  char name[20];
  int fields;
};
// The last such line of this run meant for the neighbour, or null.
const MalformedLine* malformed_line_of(const char* name);

struct DosFile;
// One piece of a systems file: a line of up to 511 characters, or the rest
// of a longer one (which lies among chat fields and may hold a password).
enum class SysPiece { end, line, rest };
// Reads the next piece into line (kSysLineSize bytes). *cut carries over
// between the calls on one file: whether the last piece ended without its
// line end.
SysPiece read_systems_piece(DosFile* file, char* line, bool* cut);
