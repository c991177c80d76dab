// Framed start-up messages, the start-up exchange and the end of a call.
#pragma once
#include <cstdint>

#include "proto/protocols.h"

constexpr int kMessageSize = 133;  // 132 stored characters and a terminator

enum class MsgMode { framed, raw };

extern int16_t msg_timeout;

void hsend(const char* text, MsgMode mode);
int hrecv(char* buffer, MsgMode mode);  // buffer: kMessageSize bytes
char handshake();
int check_caller(const char* name);
char session_end();
