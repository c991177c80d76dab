// The levelled log: a line is written when the call's level is below the
// run's debug level; to LOGFILE, and to the console in the master role.
#pragma once
#include <cstdint>

constexpr int kLogLineSize = 256;

// The levels of the log, each the kind of line that sits at it. A line of
// level L is written when L < debuglevel: the default level 1 writes only
// kLogCall lines, -x5 everything up to kLogStates.
enum LogLevel : int16_t {
  kLogCall = 0,        // call progress, dialler results, one line per file and job
  kLogReply = 1,       // what an expect step got, the caller's debug level
  kLogDialogue = 2,    // systems lines, start-up messages, chat steps, jobs found
  kLogSteps = 3,       // caller check, protocol search, file-level transfer steps
  kLogStates = 4,      // every state of every state machine, spool scans
  kLogPackets = 5,     // packet events, packets sent and received
  kLogWindow = 6,      // window state, checksum detail
  kLogProgress = 7,    // transfer progress
  kLogJobLines = 8,    // every line of a job file
  kLogHeaders = 10,    // packet header dumps
  kLogPolls = 20,      // every poll of the serial receive count
};

// True when a line of that level would be written (for the traces that go
// to the error output instead of the log).
bool log_wants(int16_t level);

void logmsg(int16_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A caller's request for more of the log (its start-up message's -x): the
// level goes up to `level` (never down), and the lines written only because
// of it (those of the operator's level and above) may add at most `budget`
// bytes, as stored, to LOGFILE in this call. Then one line says the trace
// was cut, and the log goes on at the operator's level.
void raise_level_for_caller(int16_t level, long budget);
