// Fault injection for tests. Every host call of the platform goes through
// the table in platform/host_calls.h, which asks the fault plan first; a
// test makes the nth call of one name (or of any name) from now on fail as
// the host would, with EIO (or the error it names), once or from then on.
#pragma once
#include <cerrno>

#include "platform/host_calls.h"

enum class FaultMode { once, keep_failing };

// The nth call named call ("read", "open", ... as host_call_name gives
// them; "any" counts every host call) from now fails; with keep_failing
// every later call of that name fails too. nth 0 clears the plan. An
// unknown name is a mistake of the test: the program stops. EAGAIN as the
// error makes a read find nothing, as one that comes just before the bytes.
void host_fail(const char* call, long nth, FaultMode mode = FaultMode::once, int error = EIO);
// The nth host call of any name from now fails, once; 0: no call fails.
void host_fail_call(long nth);
// For the table: true when this call is to fail; errno is set then.
bool host_call_fails(HostCall call);
