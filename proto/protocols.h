// The protocol table: the packet protocols this node speaks, each as its
// four operations, and the one the call agreed on.
#pragma once
#include <cstdint>

struct ProtocolEntry {
  char letter;
  int (*pktget)(uint8_t* buffer, int* length);
  int (*pktsend)(const uint8_t* data, int length, int is_message);
  int (*pktopen)();
  int (*pktclose)();
};
extern const ProtocolEntry protocol_table[];  // ends with a row of letter '\0'

// The call's protocol, filled by setproto.
extern ProtocolEntry protocol;

// Makes the row of that letter the call's protocol. Returns 0, or -1 when
// the table has no such letter (logged; protocol is then unchanged).
int setproto(char letter);
