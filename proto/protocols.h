// The protocol table: the packet protocols this node speaks, each as its
// four operations, and the one the call agreed on.
#pragma once
#include <cstdint>

#include "proto/gproto.h"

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

// The 'g' row: the engine on the node's one link, over the serial line and
// the calendar clock, with the limits of the settings GWINDOW and GPACKET.
int gpktopen();
int gpktclose();
int gpktsend(const uint8_t* data, int length, int is_message);
int gpktget(uint8_t* buffer, int* length);
// The node's limits: the defaults, lowered by the settings GWINDOW and
// GPACKET for a neighbour that misbehaves with them.
LinkLimits node_link_limits();
GprotoStats gproto_stats();  // of the node's link
