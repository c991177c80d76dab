// The 'g' protocol engine: opens the link with INITA/INITB/INITC, moves
// numbered data packets in a window of 3 (sequence numbers modulo 8) with
// acknowledgement, reject and go-back-N retransmission on a 4-second clock,
// and closes the link. Single-threaded and polled: the operations call
// link_service whenever they must wait.
#include "proto/gproto.h"

#include <algorithm>
#include <cstring>

#include "local/entry.h"
#include "platform/clock.h"
#include "proto/packet.h"
#include "local/log.h"

namespace {

constexpr int kWindow = 3;
constexpr int kErrorLimit = 200;
constexpr int32_t kRepeatSeconds = 4;
constexpr int kSlotSize = kPacketDataSize + 1;  // data and a zero after it
constexpr int kCloseAttempts = 4;

struct SendSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  int32_t sent_at;  // last transmission; 0 once acknowledged
};

struct ReceiveSlot {
  uint8_t block[kSlotSize];
  int16_t length;
  int16_t full;  // holds a packet not yet delivered
};

int16_t send_next, send_low, outstanding;
int16_t recv_last, recv_limit;
int16_t error_count, packet_count;
int32_t ack_time = 0, nak_time = 0;
// When the line last brought a packet (good or bad), or when a silent
// period was last counted as an error; see count_silence.
int32_t heard_at;
int resent_count;
bool changed;

SendSlot send_slots[8];
ReceiveSlot receive_slots[8];
uint8_t receive_block[kSlotSize];
uint8_t scratch_block[kSlotSize];
int in_y, in_x, in_length;  // the packet just read

int16_t next_seq(int k) { return static_cast<int16_t>((k + 1) & 7); }

// k in [lo, hi) modulo 8; empty when lo == hi.
bool in_window(int k, int lo, int hi) {
  return (lo <= k && k < hi) || (hi < lo && k >= lo) || (hi < lo && k < hi);
}

void send_control(int type, int y) { packet_write(type, y, 0, 0, scratch_block); }

void acknowledge_up_to(int y) {
  while (in_window(y, send_low, send_next)) {
    logmsg(kLogPackets, "***ACK %d", send_low);
    send_slots[send_low].sent_at = 0;
    --outstanding;
    send_low = next_seq(send_low);
    changed = true;
  }
}

void resend_from(int k) {
  while (in_window(k, send_low, send_next)) {
    SendSlot& slot = send_slots[k];
    packet_write(kPacketData, recv_last, k, slot.length, slot.block);
    logmsg(kLogPackets, "***resent %d", k);
    slot.sent_at = clock_seconds();
    ++resent_count;
    k = next_seq(k);
  }
}

// A silent line while nothing of ours is outstanding costs one error per
// 4-second period, so a wait on a dead line ends at the error limit (after
// about 800 seconds) instead of never. A live peer that is merely slow
// sends something within that time.
void count_silence(int32_t now) {
  if (outstanding != 0 || now - heard_at < kRepeatSeconds) return;
  ++error_count;
  heard_at = now;
  logmsg(kLogPackets, "***silent line, err %d", error_count);
}

void idle_actions() {
  int32_t now = clock_seconds();
  if (ack_time != 0 && now - ack_time >= kRepeatSeconds) {
    send_control(kPacketAck, recv_last);
    ack_time = now;
  }
  if (nak_time != 0 && now - nak_time >= kRepeatSeconds) {
    send_control(kPacketNak, recv_last);
    nak_time = now;
  }
  for (int k = send_low; in_window(k, send_low, send_next); k = next_seq(k)) {
    ack_time = 0;
    nak_time = 0;
    int32_t elapsed = now - send_slots[k].sent_at;
    logmsg(kLogPackets, "--->seq,elapst %d %ld", k, static_cast<long>(elapsed));
    if (elapsed >= kRepeatSeconds) {
      logmsg(kLogPackets, "***timeout %d", k);
      ++error_count;
      resend_from(k);
      break;
    }
  }
  count_silence(now);
}

// What link_service does after an event.
enum class Then {
  loop,                 // back to the top
  loop_unless_changed,  // return -1 when the window moved, else loop
  report,               // return -1
  closed,               // return 1
};

Then on_close() {
  logmsg(kLogPackets, "**got CLOSE");
  send_control(kPacketClose, 0);
  return Then::closed;
}

Then on_nak() {
  ++error_count;
  ack_time = 0;
  nak_time = 0;
  logmsg(kLogPackets, "**got NAK %d", in_y);
  resend_from(in_y);
  return Then::loop;
}

Then on_ack() {
  logmsg(kLogPackets, "**got ACK %d", in_y);
  nak_time = 0;
  ack_time = 0;
  acknowledge_up_to(in_y);
  return Then::loop_unless_changed;
}

Then accept_data() {
  ReceiveSlot& slot = receive_slots[in_x];
  std::memcpy(slot.block, receive_block, kSlotSize);
  slot.length = static_cast<int16_t>(in_length);
  slot.full = 1;
  recv_last = static_cast<int16_t>(in_x);
  logmsg(kLogPackets, "***ACK d %d", recv_last);
  send_control(kPacketAck, recv_last);
  ack_time = clock_seconds();
  changed = true;
  acknowledge_up_to(in_y);
  return Then::report;
}

Then on_data() {
  logmsg(kLogPackets, "**got DATA %d %d", in_y, in_x);
  bool in_receive_window = in_window(in_x, next_seq(recv_last), next_seq(recv_limit));
  if (in_receive_window && in_x == next_seq(recv_last)) return accept_data();
  ++error_count;
  if (in_receive_window)
    logmsg(kLogPackets, "***unexpect %d ne %d", in_x, recv_last);
  else
    logmsg(kLogPackets, "***wrong seq %d", in_x);
  acknowledge_up_to(in_y);
  return Then::loop_unless_changed;
}

Then on_bad() {
  ++error_count;
  logmsg(kLogPackets, "**got BAD CHK");
  send_control(kPacketNak, recv_last);
  nak_time = clock_seconds();
  logmsg(kLogPackets, "***NAK d %d", recv_last);
  return Then::loop;
}

Then on_nothing() {
  logmsg(kLogPackets, "**got EMPTY");
  idle_actions();
  return Then::report;
}

Then on_other() {
  logmsg(kLogPackets, "**got SCREW UP");
  return Then::loop;
}

// The machine's events by packet code; codes not listed are ignored.
struct Event {
  int code;
  Then (*handle)();
};
constexpr Event kEvents[] = {
    {kPacketClose, on_close}, {kPacketNak, on_nak},   {kPacketAck, on_ack},
    {kPacketData, on_data},   {kPacketBad, on_bad},   {kPacketNothing, on_nothing},
};

Then handle_event(int code) {
  for (const Event& event : kEvents)
    if (event.code == code) return event.handle();
  return on_other();
}

void reset_link() {
  session.block_size = kPacketDataSize;
  packet_count = 0;
  outstanding = 0;
  error_count = 0;
  send_low = 1;
  send_next = 1;
  recv_last = 0;
  recv_limit = 2;
  for (SendSlot& slot : send_slots) slot.sent_at = 0;
  for (ReceiveSlot& slot : receive_slots) slot.full = 0;
  packet_reset_reader();
  read_timeout = 1;
  resent_count = 0;
  heard_at = clock_seconds();
}

// A message longer than one packet goes out as several full packets, the
// last one holding its terminating zero (the 'g' way of continuing a
// message; the transfer layer and Unix peers gather them). Longer than
// this, a message would not fit the receiving side's command buffer.
constexpr size_t kLongestMessage = 255;

// Refuses a message over kLongestMessage characters or a block outside
// 0-64 bytes: sending part of it would deliver wrong data, so nothing is
// sent and the link is closed, as for any other -1 of pktsend.
int refuse() {
  send_control(kPacketClose, 0);
  return -1;
}

// Waits for room in the window, then puts one data packet of `length`
// bytes on the line: `copy` bytes from data, zero bytes after them.
int queue_packet(const uint8_t* data, int copy, int length) {
  while (outstanding >= kWindow)
    if (link_service() != -1) return -1;
  int k = send_next;
  SendSlot& slot = send_slots[k];
  std::memcpy(slot.block, data, copy);
  std::memset(slot.block + copy, 0, kSlotSize - copy);
  slot.length = static_cast<int16_t>(length);
  slot.sent_at = clock_seconds();
  send_next = next_seq(k);
  ++outstanding;
  ++packet_count;
  packet_write(kPacketData, recv_last, k, length, slot.block);
  return 0;
}

}  // namespace

int link_service() {
  for (;;) {
    logmsg(kLogWindow, "*send %d<W<%d, rec %d<W<%d, err %d", send_low, send_next, recv_last, recv_limit,
           error_count);
    logmsg(kLogProgress, "Kbytes transfered %d errors %d\r", packet_count / 16, error_count);
    if (error_count >= kErrorLimit) {
      send_control(kPacketClose, 0);
      return 1;
    }
    changed = false;
    int code = packet_read(&in_y, &in_x, &in_length, receive_block);
    if (code != kPacketNothing) heard_at = clock_seconds();
    switch (handle_event(code)) {
      case Then::closed:
        return 1;
      case Then::report:
        return -1;
      case Then::loop_unless_changed:
        if (changed) return -1;
        break;
      case Then::loop:
        break;
    }
  }
}

int gpktopen() {
  reset_link();
  int to_send = kPacketInitA;
  for (;;) {
    send_control(to_send, 0);
    if (error_count >= kErrorLimit) return -1;
    switch (packet_read(&in_y, &in_x, &in_length, receive_block)) {
      case kPacketInitC:
        error_count = 0;
        return 0;
      case kPacketInitB:
        to_send = kPacketInitC;
        break;
      case kPacketInitA:
        to_send = kPacketInitB;
        break;
      default:
        ++error_count;
        to_send = kPacketInitA;
        break;
    }
  }
}

int gpktclose() {
  read_timeout = 1;
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    send_control(kPacketClose, 0);
    if (link_service() == 1) break;
  }
  logmsg(kLogCall, "number of errors %d and pkts xfered %d", error_count, packet_count);
  return 0;
}

int gpktsend(const uint8_t* data, int length, int is_message) {
  read_timeout = 0;
  if (!is_message) {
    if (length < 0 || length > kPacketDataSize) {
      logmsg(kLogCall, "pktsend: block of %d bytes refused", length);
      return refuse();
    }
    return queue_packet(data, length, length);
  }
  size_t n = strnlen(reinterpret_cast<const char*>(data), kLongestMessage + 1);
  if (n > kLongestMessage) {
    logmsg(kLogCall, "pktsend: message over %d characters refused", static_cast<int>(kLongestMessage));
    return refuse();
  }
  for (size_t at = 0; at <= n; at += kPacketDataSize) {
    int copy = static_cast<int>(std::min<size_t>(kPacketDataSize, n + 1 - at));
    if (queue_packet(data + at, copy, kPacketDataSize) != 0) return -1;
  }
  return 0;
}

// Delivers the oldest packet accepted and not yet delivered: slot
// recv_limit - 1 (the receive window ends one delivery after it). While a
// send, open or close runs link_service, up to two packets can be accepted
// before pktget is called again; they are delivered in sequence order.
int gpktget(uint8_t* buffer, int* length) {
  read_timeout = 0;
  for (;;) {
    ReceiveSlot& slot = receive_slots[(recv_limit + 7) & 7];
    if (slot.full) {
      *length = slot.length;
      std::memcpy(buffer, slot.block, slot.length);
      slot.full = 0;
      recv_limit = next_seq(recv_limit);
      ++packet_count;
      return 0;
    }
    if (link_service() != -1) return -1;
  }
}

GprotoStats gproto_stats() { return {error_count, packet_count, resent_count, outstanding}; }
