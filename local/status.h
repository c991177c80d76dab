// The exit statuses of a run, one table for the node and its commands, so
// that cron jobs and scripts can tell a good run from a failed one.
#pragma once

enum ExitStatus : int {
  kExitOk = 0,           // every call attempted ended in order, or nothing to do
  kExitInternal = 1,     // an internal check failed
  kExitCallFailed = 2,   // a call failed: no connection, no answer, refused, broken off
  kExitLoginFailed = 3,  // slave role: the caller did not log in
  kExitNeighbourBusy = 4,  // a neighbour was in a conversation with another run: not called, or refused
  kExitUsage = 64,       // a mistyped option or argument (the usage text follows)
  kExitBadSetting = 255, // a setting, file or directory the run needs is wrong or missing
};
