// The 'g' protocol engine: window of 3, sequence numbers modulo 8.
#pragma once
#include <cstdint>

#include "proto/packet.h"

// What an engine runs over: the serial line and the calendar clock for the
// node, an in-memory pair in tests.
struct LinkWire {
  // As line_read: takes exactly count bytes when that many wait, else
  // nothing; returns the number waiting.
  int16_t (*read)(void* buffer, int16_t count, int16_t timeout_seconds);
  int16_t (*write)(const void* data, int16_t count);
  int32_t (*now)();
};
extern const LinkWire kSerialWire;

constexpr int kLinkSlots = 8;                     // sequence numbers modulo 8
constexpr int kSlotSize = kPacketDataSize + 1;  // data and a zero after it

struct SendSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  int32_t sent_at;  // last transmission; 0 once acknowledged
};

struct ReceiveSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  bool full;  // holds a packet not yet delivered
};

// One 'g' link: the whole state of an engine. The node has one (behind the
// protocol table's operations); tests run two side by side.
struct GLink {
  const LinkWire* wire = &kSerialWire;
  PacketReader reader;
  int16_t send_next = 1, send_low = 1, outstanding = 0;
  int16_t recv_last = 0, recv_limit = 2;
  int16_t error_count = 0, packet_count = 0;
  int32_t ack_time = 0, nak_time = 0;
  // When the line last brought a packet (good or bad), or when a silent
  // period was last counted as an error.
  int32_t heard_at = 0;
  int resent_count = 0;
  bool changed = false;
  SendSlot send_slots[kLinkSlots] = {};
  ReceiveSlot receive_slots[kLinkSlots] = {};
  uint8_t receive_block[kSlotSize] = {};
  PacketFields in = {};  // the packet just read
};

// The four operations on a link, and the protocol machine under them:
// g_service reads the packets that have arrived, waiting up to `wait`
// seconds for each piece, handles them and the retransmission clocks.
// 0 = something changed (or the line was idle), -1 = the link is closed.
int g_open(GLink& link);
int g_close(GLink& link);
int g_send(GLink& link, const uint8_t* data, int length, int is_message);
int g_get(GLink& link, uint8_t* buffer, int* length);
int g_service(GLink& link, int16_t wait);

// The same on the node's link over the serial line (the protocol table's
// 'g' row).
int gpktopen();
int gpktclose();
int gpktsend(const uint8_t* data, int length, int is_message);
int gpktget(uint8_t* buffer, int* length);

// Figures of a link, for tests and benchmarks.
struct GprotoStats {
  int errors;       // error_count
  int packets;      // data packets queued plus delivered
  int resent;       // data packets sent again (reject or time-out)
  int outstanding;  // sent and not yet acknowledged
};
GprotoStats g_stats(const GLink& link);
GprotoStats gproto_stats();  // of the node's link
