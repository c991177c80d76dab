// The levelled log. The level test comes first, so filtered calls cost one
// comparison. A line longer than the buffer is cut to what fits, and still
// ends with its line end; control bytes inside it are escaped
// (local/shown.h), so each event is one line. Each line reaches LOGFILE as
// it is logged, so a run that is killed (a signal, a hang-up under socat)
// leaves in the file every line it logged (and the file has each line the console showed,
// after the run's process id).
#include "local/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/shown.h"

bool log_wants(int16_t level) { return level < session.debuglevel; }

namespace {

// The trace a caller asked for, and what it has cost the log so far.
struct CallerTrace {
  bool raised = false;
  int16_t operator_level = 0;
  long budget = 0, spent = 0;
} caller_trace;

// LOGFILE is shared by every run on the spool: each line there begins with
// the process id of its run ("[4711] "), so a reader can follow one run
// among others, and goes to the file in one write, appended whole (the file
// is open for appending, and the stream is empty at the start of a line). The
// console shows the line as it is.
void write_line(const char* line) {
  if (session.log_stream) {
    dos_fprintf(session.log_stream, "[%ld] %s", dos_getpid(), line);
    dos_fflush(session.log_stream);
  }
  if (session.role == 1) dos_fputs(line, dos_stdout());
}

// False when the line is one of the caller's trace and its budget is spent:
// the first such line ends the trace instead, with a line that says so.
bool caller_may_add(int16_t level, const char* line) {
  if (!caller_trace.raised || level < caller_trace.operator_level) return true;
  long stored = static_cast<long>(std::strlen(line)) + 1;  // the line end is CR LF on disk
  if (caller_trace.spent + stored <= caller_trace.budget) {
    caller_trace.spent += stored;
    return true;
  }
  caller_trace.raised = false;
  session.debuglevel = caller_trace.operator_level;
  char cut[kLogLineSize];
  std::snprintf(cut, sizeof cut,
                "log: the trace the caller asked for is cut at %ld bytes; the log goes on at level %d\n",
                caller_trace.spent, caller_trace.operator_level);
  write_line(cut);
  return false;
}

}  // namespace

void raise_level_for_caller(int16_t level, long budget) {
  if (level <= session.debuglevel) return;
  caller_trace = {true, session.debuglevel, budget, 0};
  session.debuglevel = level;
}

void logmsg(int16_t level, const char* format, ...) {
  if (session.debuglevel <= level) return;
  char formatted[kLogLineSize];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(formatted, sizeof formatted, format, ap);
  va_end(ap);
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof formatted - 1);
  // A format's own line end (a progress line's CR, a trailing "\n") is the
  // one the log adds; anything else is escaped, so a neighbour's text in a
  // line can neither start a line of its own nor drive the terminal.
  while (length > 0 && (formatted[length - 1] == '\n' || formatted[length - 1] == '\r')) --length;
  char line[kLogLineSize];
  size_t text = escape_shown_bytes(formatted, length, line, sizeof line - 1);  // room for the line end
  line[text] = '\n';
  line[text + 1] = '\0';
  if (caller_may_add(level, line)) write_line(line);
}
