// The serial line: the one door to the serial port.
#pragma once
#include <cstdint>

int16_t line_open(const char* device, const char* speed);  // always 0
void line_close();
int16_t line_write(const void* data, int16_t count);  // always count
// Takes exactly count bytes when that many wait; returns the number waiting
// at the last poll (below count: timed out, nothing taken).
int16_t line_read(void* buffer, int16_t count, int16_t timeout_seconds);
void line_delay(int16_t seconds);
void line_set_speed(const char* speed);
