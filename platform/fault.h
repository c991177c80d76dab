// Fault injection for tests. Every host call the platform layer makes (open,
// read, write, termios, sockets, poll, time...) asks host_call_fails() first;
// a test can make the Nth call from now on fail, as the host would (EIO).
#pragma once

// n >= 1: the nth host call from now fails (once); 0: no call fails.
void host_fail_call(long n);
// For the platform's own wrappers: true when this call is to fail. Sets
// errno to EIO then.
bool host_call_fails();
