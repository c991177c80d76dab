// The end of each call: its one-line summary in the log, and its status
// record in the spool directory (the file CALLSTAT, one line for each
// neighbour, the last call to or from it), which uuq shows.
#pragma once
#include <cstdint>

#include "local/calls.h"

constexpr char kCallStatusFile[] = "CALLSTAT";
constexpr int kCallStatusMax = 64;  // neighbours the record keeps

struct CallStatus {
  char system[20];
  char when[20];     // "2026-12-22 20:15:03", local time at the end of the call
  char result[sizeof "failed: " + kCallCauseSize];  // "ok", or "failed: " and the cause
  long seconds;
  long files_sent, bytes_sent, files_received, bytes_received;
};

// The call under way is over: its summary line is logged and its status
// record written (master: "Call to", slave: "Call from"). Nothing happens
// when no call was begun. True when the call ended in order.
bool end_call(bool master);

// The status records of the spool directory (run there); their number.
int read_call_statuses(CallStatus* out, int max);
