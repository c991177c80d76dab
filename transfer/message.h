// Commands and replies of the file-transfer layer on the packet link.
#pragma once
#include <cstdint>

constexpr int kCommandSize = 256;  // a gathered command and its terminator

// Puts text into buffer and sends it as a message (is_message 1, or 2 for the
// last message before the link closes). 0, or -1 when the link is gone.
int send_message(const char* text, uint8_t* buffer, int is_message = 1);

// Gathers one message into text (kCommandSize bytes, terminated): packets are
// taken into packet_buffer until one holds the terminating NUL; empty packets
// add nothing. A peer may spread a command over several packets and pad the
// last one with NULs. Returns the length of the last packet taken, or -1 when
// the link is gone or kCommandSize bytes came without a terminator.
int get_message(char* text, uint8_t* packet_buffer);
