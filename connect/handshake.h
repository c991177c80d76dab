// Framed start-up messages, protocol table and the end of a call.
#pragma once
#include <cstdint>

constexpr int kMessageSize = 133;  // 132 stored characters and a terminator

enum class MsgMode { framed, raw };

struct ProtocolEntry {
  char letter;
  int (*pktget)(uint8_t* buffer, int* length);
  int (*pktsend)(const uint8_t* data, int length, int is_message);
  int (*pktopen)();
  int (*pktclose)();
};
extern const ProtocolEntry protocol_table[];

// The session's current protocol, filled by setproto.
struct CurrentProtocol {
  int (*pktget)(uint8_t* buffer, int* length);
  int (*pktsend)(const uint8_t* data, int length, int is_message);
  int (*pktopen)();
  int (*pktclose)();
};
extern CurrentProtocol protocol;

extern int16_t msg_timeout;

void hsend(const char* text, MsgMode mode);
int hrecv(char* buffer, MsgMode mode);  // buffer: kMessageSize bytes
char handshake();
int check_caller(const char* name);
void setproto(char letter);
char session_end();
