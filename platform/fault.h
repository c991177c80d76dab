// Fault injection for tests. The host calls of the platform layer that can
// fail in use (open, read, write, create, list, poll, connect, the clock...)
// ask host_call_fails() first; a test can make the Nth of them from now on
// fail, as the host would (EIO).
#pragma once

// n >= 1: the nth host call from now fails (once); 0: no call fails.
void host_fail_call(long n);
// For the platform's own wrappers: true when this call is to fail. Sets
// errno to EIO then.
bool host_call_fails();
