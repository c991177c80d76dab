// Framed start-up messages, the start-up exchange and the end of a call.
#pragma once
#include <cstdint>

#include "proto/protocols.h"

constexpr int kMessageSize = 133;  // 132 stored characters and a terminator

// framed: a start-up message between NUL and DLE framing; raw: a line of
// the login dialogue, seven bits, ended by CR, LF or NUL; exact: a line as
// typed, all eight bits, ended only by CR or LF (a NUL is one of its bytes).
enum class MsgMode { framed, raw, exact };

// Seconds the start-up exchange and the closing exchange wait for a whole
// message.
constexpr int16_t kMessageTimeout = 40;

void hsend(const char* text, MsgMode mode);
// Reads one message into buffer (kMessageSize bytes, always terminated),
// waiting up to seconds for all of it. The length of the text, or -1 when
// it did not come whole in time. In exact mode the whole line is read and
// its length in bytes counted, also past what the buffer stores.
int hrecv(char* buffer, MsgMode mode, int16_t seconds);
char handshake();
// Takes the caller's "S" message (after its framing): its name into
// session.remote_name, its start-up bits into session.peer_features, and
// the debug level it asks for, within the operator's ceiling.
void take_caller_words(const char* message);
int check_caller(const char* name);
char session_end();
