// The serial line: the one door to the serial port.
#pragma once
#include <cstdint>

// 0, or -1 when the port named is not wired (said on the error output).
int16_t line_open(const char* device, const char* speed);
// True when the last line_open was refused: its port is not wired.
bool line_refused();
void line_close();
// Queues the bytes, waiting (and serving the line) while the transmit ring
// is full; returns how many were queued, count unless nothing emptied the
// ring for 10 seconds (or the interrupts are off).
int16_t line_write(const void* data, int16_t count);
// Takes exactly count bytes when that many wait; returns the number waiting
// at the last poll, which may be more than count (below count: timed out,
// nothing taken). Once the line
// has hung up it returns at once, as on a time-out.
int16_t line_read(void* buffer, int16_t count, int16_t timeout_seconds);
// Drops what has come in and not been read: bytes a caller sent before it
// could see what it answers. A caller that keeps sending is cut short
// after 2 seconds.
void line_discard_input();
// Waits until a byte has come, at most timeout_seconds (or until the line
// hangs up), and takes none: the number of bytes waiting.
int16_t line_wait(int16_t timeout_seconds);
// True once the open line showed carrier (DCD) and then lost it: the far
// end hung up. Never true on a line without carrier detect (a direct line
// on a tty without modem control), whose reads keep their time-outs.
bool line_hung_up();
// Why the open line's connection could not be made when it was opened (a
// direct line to a host that refused the call), or nullptr: a line that
// has it stays dead.
const char* line_connect_failure();
// The address of the caller on the open line: a TCP caller's host address
// ("192.0.2.7", "2001:db8::7"), or nullptr on a line that cannot tell (a
// serial line, a pty) or a call this side made.
const char* line_caller();
void line_delay(int16_t seconds);
// Waits, serving the line, until what was written has left the port, at
// most seconds (closing the line drops what is still queued): a call ends
// as soon as its last bytes are out, not after a fixed delay.
void line_drain(int16_t seconds);
void line_set_speed(const char* speed);
