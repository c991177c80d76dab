// Fault injection for tests. Every host call of the platform goes through
// the table in platform/host_calls.h, which asks the fault plan first; a
// test makes the nth call of one name (or of any name) from now on fail as
// the host would, once or from then on: with the error the host most
// often gives for that call (an open EMFILE, a read EIO, a write ENOSPC, a
// rename EXDEV, ...: host_call_error), or with the error it names.
#pragma once
#include <cerrno>

#include "platform/host_calls.h"

enum class FaultMode { once, keep_failing };

// The error a failing call gets when the plan names none.
constexpr int kCallsOwnError = 0;
// The realistic error of one call: what a host gives when it fails for a
// reason other than a missing file (EIO for the calls with no likelier one).
int host_call_error(HostCall call);

// The nth call named call ("read", "open", ... as host_call_name gives
// them; "any" counts every host call) from now fails; with keep_failing
// every later call of that name fails too. nth 0 clears the plan. An
// unknown name is a mistake of the test: the program stops. EAGAIN as the
// error makes a read find nothing, as one that comes just before the bytes.
void host_fail(const char* call, long nth, FaultMode mode = FaultMode::once, int error = kCallsOwnError);
// The nth host call of any name from now fails, once, with its own error
// or the one given; 0: no call fails.
void host_fail_call(long nth, int error = kCallsOwnError);
// True once the planned failure has happened (a plan for a call beyond the
// end of a path never does: the path is shorter than nth calls).
bool host_fault_happened();
// For the table: true when this call is to fail; errno is set then.
bool host_call_fails(HostCall call);
