// Work lines read and written by fields.
#include "transfer/work_line.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";
constexpr int kFieldCount = 8;

// The fields in their order on the line.
using Field = char (WorkLine::*)[kXferTextSize];
// This order is the line format itself: parsing fills the fields and joining writes them by index
// here, so a reordering changes both.
constexpr Field kFields[kFieldCount] = {&WorkLine::command, &WorkLine::source,     &WorkLine::destination,
                                        &WorkLine::user,    &WorkLine::options,    &WorkLine::spool_copy,
                                        &WorkLine::mode,    &WorkLine::notify};

char* field(WorkLine* work, int n) { return work->*kFields[n]; }
const char* field(const WorkLine& work, int n) { return work.*kFields[n]; }

// The first `count` fields, one blank between them. Length or -1.
int join_fields(char* out, int size, const WorkLine& work, int count) {
  int used = 0;
  out[0] = '\0';
  for (int i = 0; i < count && i < work.fields; ++i) {
    int n = snprintf(out + used, static_cast<size_t>(size - used), "%s%s", i == 0 ? "" : " ", field(work, i));
    // The terminator needs a byte too: with size 8, "S" leaves 7, and " abcdef" (n = 7) is
    // refused. On -1, out holds a cut-off line.
    if (n < 0 || n >= size - used) return -1;
    used += n;
  }
  return used;
}

}  // namespace

int parse_work_line(const char* line, WorkLine* work) {
  work->fields = 0;
  // Fields the line lacks read as empty strings, not as leftovers from an earlier line.
  for (int i = 0; i < kFieldCount; ++i) field(work, i)[0] = '\0';
  const char* p = line + strspn(line, kBlanks);
  // Anything after the eighth field is ignored, and the line still counts as good.
  while (*p != '\0' && work->fields < kFieldCount) {
    size_t length = strcspn(p, kBlanks);
    if (length >= static_cast<size_t>(kXferTextSize)) return -1;
    snprintf(field(work, work->fields++), kXferTextSize, "%.*s", static_cast<int>(length), p);
    p += length;
    p += strspn(p, kBlanks);
  }
  return work->fields >= 2 ? 0 : -1;
}

void queued_work_line(WorkLine* work, const char* source, const char* destination, const char* user) {
  // The arguments must not point into *work, since its fields are overwritten one after another
  // while these pointers are still read.
  const char* values[kFieldCount] = {"S", source, destination, user, "-", source, "0666", user};
  for (int i = 0; i < kFieldCount; ++i) snprintf(field(work, i), kXferTextSize, "%s", values[i]);
  work->fields = kFieldCount;
}

int format_work_line(char* out, int size, const WorkLine& work) { return join_fields(out, size, work, kFieldCount); }

int send_command_of(char* out, int size, const WorkLine& work) {
  // Stops before notify, the last field; a shorter line goes out with just the fields it gave.
  return join_fields(out, size, work, kFieldCount - 1);
}
