// The 'g' protocol engine: windows of up to 7 packets (sequence numbers
// modulo 8), data areas of the standard sizes up to 4096 bytes, as the two
// sides announce.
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
  int64_t (*now)();  // milliseconds
  // True once the far end has hung up (carrier lost); reads then return at
  // once, and the link ends instead of waiting out its time-outs.
  bool (*hung_up)();
  // The engine's next timer falls due then (a reading of now): a wait of
  // the wire for bytes ends by that time at the latest.
  void (*wake_by)(int64_t millis);
};

constexpr int kLinkSlots = 8;                      // sequence numbers modulo 8
constexpr int kSlotSize = kPacketLargestData + 1;  // data and a zero after it

// What a link announces and the most it sends with: a window (1-7) and a
// data area (a standard size, 32-4096). It sends with the smaller of these
// and what the neighbour announced.
struct LinkLimits {
  int16_t window;
  int16_t size;
};
constexpr LinkLimits kDefaultLimits = {7, 256};
constexpr int kLargestWindow = 7;
constexpr int32_t kProgressSeconds = 300;

struct SendSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  int64_t sent_at;  // last transmission (ms); 0 once acknowledged
};

struct ReceiveSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  bool full;  // holds a packet not yet delivered
};

// One 'g' link: the whole state of an engine. The node has one (behind the
// protocol table's operations); tests run two side by side.
struct GLink {
  const LinkWire* wire = nullptr;
  LinkLimits limits = kDefaultLimits;
  PacketReader reader;
  // What this side sends with, agreed while opening.
  int16_t send_window = 3, send_size = kPacketDataSize;
  int16_t send_next = 1, send_low = 1, outstanding = 0;
  int16_t recv_last = 0, recv_limit = 2, recv_deliver = 1;
  // Errors not yet repaid by good packets (one for every ten); the link
  // ends at the limit.
  int error_count = 0;
  int good_since_repaid = 0;
  int32_t packet_count = 0;  // data packets queued plus delivered
  int64_t data_bytes = 0;    // their bytes
  // A NAK of ours not yet answered by the packet it asked for: the packets
  // after the bad one come out of order, and are not errors of their own.
  bool reject_pending = false;
  // The NAK last acted on (-1: none since the window moved): a second NAK
  // for the same packet would send the window again for nothing.
  int16_t nak_acted = -1;
  int64_t ack_time = 0, nak_time = 0;  // ms; 0: none to repeat
  // The oldest packet out is sent again when nothing was acknowledged for
  // resend_wait, counted from its own transmission or the last
  // acknowledgement, whichever came later; resend_wait follows the round
  // trip (ms from a packet's transmission to its acknowledgement, the
  // longest lately seen).
  int64_t timer_from = 0;
  int64_t round_trip = 0;
  int64_t resend_wait = 0;
  // After a loss (a NAK, a time-out) the receiver has thrown away the
  // packets behind the lost one: those from resend_next up to send_next go
  // again, and only then new ones. resend_next is send_next when none
  // waits.
  int16_t resend_next = 1;
  // How many packets may be on their way now (within send_window): 1
  // after a loss on a line that shows errors, one more for each packet
  // acknowledged. So what follows a lost packet waits for its
  // acknowledgement, and a receiver that counts every packet out of order
  // as an error is sent none while it waits.
  int16_t loss_window = kLargestWindow;
  // Packets acknowledged since the last loss: a loss soon after another
  // says the line shows errors.
  int32_t good_since_loss = 0;
  // The quickest round trip seen (ms; 0: none yet): a slow line's window
  // is kept small while it shows errors.
  int64_t quickest_round_trip = 0;
  // After a time-out, the packet whose acknowledgement must come before
  // anything new goes (-1: none): the one sent again alone, then the first
  // of the rest of the window.
  int16_t recovering = -1;
  int16_t timeouts_in_row = 0;  // since the last acknowledgement
  // When the link last moved data: a packet accepted in sequence, or one
  // of ours acknowledged. A link that moves none for kProgressSeconds
  // ends, however busy its control packets keep the line.
  int64_t progress_at = 0;
  // When the line last brought a packet (good or bad), or when a silent
  // period was last counted as an error.
  int64_t heard_at = 0;
  int32_t resent_count = 0;
  // The link is over (a CLOSE came or went, the error limit, a lost line):
  // the operations return -1 without reading the line again.
  bool closed = false;
  bool close_sent = false;  // this side's CLOSE is on its way
  // The neighbour has sent a packet of the open link; until then its INIT
  // packets are answered (init_answers of them).
  bool neighbour_open = false;
  int init_answers = 0;
  bool changed = false;
  SendSlot send_slots[kLinkSlots] = {};
  ReceiveSlot receive_slots[kLinkSlots] = {};
  uint8_t receive_block[kSlotSize] = {};
  uint8_t out[kPacketLargest] = {};  // the packet being written
  PacketFields in = {};              // the packet just read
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

// Figures of a link, for tests and benchmarks.
struct GprotoStats {
  int errors;        // error_count
  long packets;      // data packets queued plus delivered
  long resent;       // data packets sent again (reject or time-out)
  int outstanding;   // sent and not yet acknowledged
  int window, size;  // what it sends with
};
GprotoStats g_stats(const GLink& link);
