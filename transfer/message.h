// Commands and replies of the file-transfer layer on the packet link.
#pragma once
#include <cstdint>

// A gathered command and its terminator: the commands of a neighbour up
// to 4 KB (an E command for mail to many recipients, as Taylor sends it as
// one command).
constexpr int kCommandSize = 4097;
// The most of an over-long command read on (and not kept) until its
// terminator comes, before the link is taken for broken.
constexpr long kLongestPassedOver = 64 * 1024;

// Puts text into buffer and sends it as a message (is_message 1, or 2 for the
// last message before the link closes). 0, or -1 when the link is gone.
int send_message(const char* text, uint8_t* buffer, int is_message = 1);

// Gathers one message into text (kCommandSize bytes, terminated): packets are
// taken into packet_buffer until one holds the terminating NUL; empty packets
// add nothing. A peer may spread a command over several packets and pad the
// last one with NULs. Returns the length of the last packet taken, or -1 when
// the link is gone. A message longer than kCommandSize - 1 characters fails
// too (-1), unless too_long is given: it is then read on to its terminator,
// text holds its beginning and *too_long is set, so that the command can
// be refused and the call go on (-1 only when kLongestPassedOver more bytes
// came without a terminator).
int get_message(char* text, uint8_t* packet_buffer, bool* too_long = nullptr);
