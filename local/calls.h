// What the call under way has done so far: the files and bytes each way
// and, once something went wrong, why. The transfer code counts into it, the
// connection code names the cause of a failure, and the session driver
// writes the call's summary line and status record from it at the end.
#pragma once
#include <cstdint>

// Room for every cause the node gives with a neighbour's name of 19
// characters; a longer one (a long host name in it) is cut at a word.
constexpr int kCallCauseSize = 160;

struct CallTally {
  bool begun;
  int32_t started;  // clock seconds at the start of the call
  int32_t files_sent, files_received;
  int32_t bytes_sent, bytes_received;
  // Files that arrived damaged and were sent again, by this side (resent)
  // or to it (damaged).
  int32_t files_resent, files_damaged;
  char cause[kCallCauseSize];  // why the call failed; empty while it goes well
};

extern CallTally call_tally;

// A new call: counts cleared, start time taken.
void begin_call();
// Names why the call failed. The first cause given stands: later ones are
// mostly what follows from it (a dead line after a refused connection).
// One too long for the tally is cut after a whole word and ends in "...".
void call_failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool call_has_failed();
