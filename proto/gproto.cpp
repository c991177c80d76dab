// The 'g' protocol engine: opens the link with INITA/INITB/INITC, moves
// numbered data packets in a window of 3 (sequence numbers modulo 8) with
// acknowledgement, reject and go-back-N retransmission on a 4-second clock,
// and closes the link. Single-threaded and polled: the operations call
// g_service whenever they must wait. All of a link's state is its GLink
// record; the bytes go through the link's wire.
#include "proto/gproto.h"

#include <algorithm>
#include <cstring>

#include "line/line.h"
#include "local/entry.h"
#include "local/log.h"
#include "platform/clock.h"

const LinkWire kSerialWire = {line_read, line_write, clock_seconds};

namespace {

constexpr int kWindow = 3;
constexpr int kErrorLimit = 200;
constexpr int32_t kRepeatSeconds = 4;
constexpr int kCloseAttempts = 4;
// Seconds the reader waits for each piece of a packet: while the link opens
// or closes, one; while data flows, none (the engine's own 4-second clock
// then decides what silence means).
constexpr int16_t kOpenCloseWait = 1;
constexpr int16_t kFlowWait = 0;
// What the INIT packets announce: the window (INITA, INITC) and the data
// area as its size code less one (INITB: 1 = 64 bytes).
constexpr int kAnnouncedWindow = 3;
constexpr int kAnnouncedSize = 1;

int16_t next_seq(int k) { return static_cast<int16_t>((k + 1) & 7); }

// k in [lo, hi) modulo 8; empty when lo == hi.
bool in_window(int k, int lo, int hi) {
  return (lo <= k && k < hi) || (hi < lo && k >= lo) || (hi < lo && k < hi);
}

void send_packet(GLink& link, int type, int y, int x, int length, const uint8_t* block) {
  uint8_t bytes[kPacketLargest];
  int n = packet_encode(bytes, type, y, x, length, block);
  link.wire->write(bytes, static_cast<int16_t>(n));
}

void send_control(GLink& link, int type, int y) { send_packet(link, type, y, 0, 0, nullptr); }

// Reads one packet from the wire, piece by piece: each piece is taken only
// when it has come whole within `wait` seconds, so a slow line resumes
// where it stopped at the next call.
int read_packet(GLink& link, int16_t wait) {
  uint8_t small[kPacketHeaderSize];
  for (;;) {
    int want = packet_wanted(link.reader);
    uint8_t* piece = want > static_cast<int>(sizeof small) ? link.receive_block : small;
    if (link.wire->read(piece, static_cast<int16_t>(want), wait) < want) return kPacketNothing;
    int code = packet_take(link.reader, piece, &link.in, link.receive_block);
    if (code != kPacketMore) return code;
  }
}

void acknowledge_up_to(GLink& link, int y) {
  while (in_window(y, link.send_low, link.send_next)) {
    logmsg(kLogPackets, "***ACK %d", link.send_low);
    link.send_slots[link.send_low].sent_at = 0;
    --link.outstanding;
    link.send_low = next_seq(link.send_low);
    link.changed = true;
  }
}

void resend_from(GLink& link, int k) {
  while (in_window(k, link.send_low, link.send_next)) {
    SendSlot& slot = link.send_slots[k];
    send_packet(link, kPacketData, link.recv_last, k, slot.length, slot.block);
    logmsg(kLogPackets, "***resent %d", k);
    slot.sent_at = link.wire->now();
    ++link.resent_count;
    k = next_seq(k);
  }
}

// A silent line while nothing of ours is outstanding costs one error per
// 4-second period, so a wait on a dead line ends at the error limit (after
// about 800 seconds) instead of never. A live peer that is merely slow
// sends something within that time.
void count_silence(GLink& link, int32_t now) {
  if (link.outstanding != 0 || now - link.heard_at < kRepeatSeconds) return;
  ++link.error_count;
  link.heard_at = now;
  logmsg(kLogPackets, "***silent line, err %d", link.error_count);
}

void idle_actions(GLink& link) {
  int32_t now = link.wire->now();
  if (link.ack_time != 0 && now - link.ack_time >= kRepeatSeconds) {
    send_control(link, kPacketAck, link.recv_last);
    link.ack_time = now;
  }
  if (link.nak_time != 0 && now - link.nak_time >= kRepeatSeconds) {
    send_control(link, kPacketNak, link.recv_last);
    link.nak_time = now;
  }
  for (int k = link.send_low; in_window(k, link.send_low, link.send_next); k = next_seq(k)) {
    link.ack_time = 0;
    link.nak_time = 0;
    int32_t elapsed = now - link.send_slots[k].sent_at;
    logmsg(kLogPackets, "--->seq,elapst %d %ld", k, static_cast<long>(elapsed));
    if (elapsed >= kRepeatSeconds) {
      logmsg(kLogPackets, "***timeout %d", k);
      ++link.error_count;
      resend_from(link, k);
      break;
    }
  }
  count_silence(link, now);
}

// What g_service does after an event.
enum class Then {
  loop,                 // back to the top
  loop_unless_changed,  // return -1 when the window moved, else loop
  report,               // return -1
  closed,               // return 1
};

Then on_close(GLink& link) {
  logmsg(kLogPackets, "**got CLOSE");
  send_control(link, kPacketClose, 0);
  return Then::closed;
}

Then on_nak(GLink& link) {
  ++link.error_count;
  link.ack_time = 0;
  link.nak_time = 0;
  logmsg(kLogPackets, "**got NAK %d", link.in.y);
  resend_from(link, link.in.y);
  return Then::loop;
}

Then on_ack(GLink& link) {
  logmsg(kLogPackets, "**got ACK %d", link.in.y);
  link.nak_time = 0;
  link.ack_time = 0;
  acknowledge_up_to(link, link.in.y);
  return Then::loop_unless_changed;
}

Then accept_data(GLink& link) {
  ReceiveSlot& slot = link.receive_slots[link.in.x];
  std::memcpy(slot.block, link.receive_block, kSlotSize);
  slot.length = static_cast<int16_t>(link.in.length);
  slot.full = true;
  link.recv_last = static_cast<int16_t>(link.in.x);
  logmsg(kLogPackets, "***ACK d %d", link.recv_last);
  send_control(link, kPacketAck, link.recv_last);
  link.ack_time = link.wire->now();
  link.changed = true;
  acknowledge_up_to(link, link.in.y);
  return Then::report;
}

Then on_data(GLink& link) {
  int x = link.in.x;
  logmsg(kLogPackets, "**got DATA %d %d", link.in.y, x);
  bool in_receive_window = in_window(x, next_seq(link.recv_last), next_seq(link.recv_limit));
  if (in_receive_window && x == next_seq(link.recv_last)) return accept_data(link);
  ++link.error_count;
  if (in_receive_window)
    logmsg(kLogPackets, "***unexpect %d ne %d", x, link.recv_last);
  else
    logmsg(kLogPackets, "***wrong seq %d", x);
  acknowledge_up_to(link, link.in.y);
  return Then::loop_unless_changed;
}

Then on_bad(GLink& link) {
  ++link.error_count;
  logmsg(kLogPackets, "**got BAD CHK");
  send_control(link, kPacketNak, link.recv_last);
  link.nak_time = link.wire->now();
  logmsg(kLogPackets, "***NAK d %d", link.recv_last);
  return Then::loop;
}

Then on_nothing(GLink& link) {
  logmsg(kLogPackets, "**got EMPTY");
  idle_actions(link);
  return Then::report;
}

Then on_other(GLink&) {
  logmsg(kLogPackets, "**got SCREW UP");
  return Then::loop;
}

// The machine's events by packet code; codes not listed are ignored.
struct Event {
  int code;
  Then (*handle)(GLink&);
};
constexpr Event kEvents[] = {
    {kPacketClose, on_close}, {kPacketNak, on_nak},   {kPacketAck, on_ack},
    {kPacketData, on_data},   {kPacketBad, on_bad},   {kPacketNothing, on_nothing},
};

Then handle_event(GLink& link, int code) {
  for (const Event& event : kEvents)
    if (event.code == code) return event.handle(link);
  return on_other(link);
}

void reset_link(GLink& link) {
  link.packet_count = 0;
  link.outstanding = 0;
  link.error_count = 0;
  link.send_low = 1;
  link.send_next = 1;
  link.recv_last = 0;
  link.recv_limit = 2;
  for (SendSlot& slot : link.send_slots) slot.sent_at = 0;
  for (ReceiveSlot& slot : link.receive_slots) slot.full = false;
  link.reader = PacketReader{};
  link.resent_count = 0;
  link.heard_at = link.wire->now();
}

// A message longer than one packet goes out as several full packets, the
// last one holding its terminating zero (the 'g' way of continuing a
// message; the transfer layer and Unix peers gather them). Longer than
// this, a message would not fit the receiving side's command buffer.
constexpr size_t kLongestMessage = 255;

// Refuses a message over kLongestMessage characters or a block outside
// 0-64 bytes: sending part of it would deliver wrong data, so nothing is
// sent and the link is closed, as for any other -1 of pktsend.
int refuse(GLink& link) {
  send_control(link, kPacketClose, 0);
  return -1;
}

// Waits for room in the window, then puts one data packet of `length`
// bytes on the line: `copy` bytes from data, zero bytes after them.
int queue_packet(GLink& link, const uint8_t* data, int copy, int length) {
  while (link.outstanding >= kWindow)
    if (g_service(link, kFlowWait) != 0) return -1;
  int k = link.send_next;
  SendSlot& slot = link.send_slots[k];
  std::memcpy(slot.block, data, copy);
  std::memset(slot.block + copy, 0, kSlotSize - copy);
  slot.length = static_cast<int16_t>(length);
  slot.sent_at = link.wire->now();
  link.send_next = next_seq(k);
  ++link.outstanding;
  ++link.packet_count;
  send_packet(link, kPacketData, link.recv_last, k, length, slot.block);
  return 0;
}

// The INIT packet to send next while opening, by the one just received.
int next_init(int received) {
  switch (received) {
    case kPacketInitB:
      return kPacketInitC;
    case kPacketInitA:
      return kPacketInitB;
    default:
      return kPacketInitA;
  }
}

int init_argument(int type) { return type == kPacketInitB ? kAnnouncedSize : kAnnouncedWindow; }

GLink serial_link;

}  // namespace

int g_service(GLink& link, int16_t wait) {
  for (;;) {
    logmsg(kLogWindow, "*send %d<W<%d, rec %d<W<%d, err %d", link.send_low, link.send_next, link.recv_last,
           link.recv_limit, link.error_count);
    logmsg(kLogProgress, "Kbytes transfered %d errors %d\r", link.packet_count / 16, link.error_count);
    if (link.error_count >= kErrorLimit) {
      send_control(link, kPacketClose, 0);
      return -1;
    }
    link.changed = false;
    int code = read_packet(link, wait);
    if (code != kPacketNothing) link.heard_at = link.wire->now();
    switch (handle_event(link, code)) {
      case Then::closed:
        return -1;
      case Then::report:
        return 0;
      case Then::loop_unless_changed:
        if (link.changed) return 0;
        break;
      case Then::loop:
        break;
    }
  }
}

int g_open(GLink& link) {
  reset_link(link);
  int to_send = kPacketInitA;
  for (;;) {
    send_control(link, to_send, init_argument(to_send));
    if (link.error_count >= kErrorLimit) return -1;
    int code = read_packet(link, kOpenCloseWait);
    if (code == kPacketInitC) {
      link.error_count = 0;
      return 0;
    }
    to_send = next_init(code);
    if (to_send == kPacketInitA) ++link.error_count;
  }
}

int g_close(GLink& link) {
  for (int attempt = 0; attempt < kCloseAttempts; ++attempt) {
    send_control(link, kPacketClose, 0);
    if (g_service(link, kOpenCloseWait) != 0) break;
  }
  logmsg(kLogCall, "number of errors %d and pkts xfered %d", link.error_count, link.packet_count);
  return 0;
}

int g_send(GLink& link, const uint8_t* data, int length, int is_message) {
  if (!is_message) {
    if (length < 0 || length > kPacketDataSize) {
      logmsg(kLogCall, "pktsend: block of %d bytes refused", length);
      return refuse(link);
    }
    return queue_packet(link, data, length, length);
  }
  size_t n = strnlen(reinterpret_cast<const char*>(data), kLongestMessage + 1);
  if (n > kLongestMessage) {
    logmsg(kLogCall, "pktsend: message over %d characters refused", static_cast<int>(kLongestMessage));
    return refuse(link);
  }
  for (size_t at = 0; at <= n; at += kPacketDataSize) {
    int copy = static_cast<int>(std::min<size_t>(kPacketDataSize, n + 1 - at));
    if (queue_packet(link, data + at, copy, kPacketDataSize) != 0) return -1;
  }
  return 0;
}

// Delivers the oldest packet accepted and not yet delivered: slot
// recv_limit - 1 (the receive window ends one delivery after it). While a
// send, open or close runs g_service, up to two packets can be accepted
// before g_get is called again; they are delivered in sequence order.
int g_get(GLink& link, uint8_t* buffer, int* length) {
  for (;;) {
    ReceiveSlot& slot = link.receive_slots[(link.recv_limit + 7) & 7];
    if (slot.full) {
      *length = slot.length;
      std::memcpy(buffer, slot.block, slot.length);
      slot.full = false;
      link.recv_limit = next_seq(link.recv_limit);
      ++link.packet_count;
      return 0;
    }
    if (g_service(link, kFlowWait) != 0) return -1;
  }
}

GprotoStats g_stats(const GLink& link) {
  return {link.error_count, link.packet_count, link.resent_count, link.outstanding};
}

int gpktopen() {
  session.block_size = kPacketDataSize;
  return g_open(serial_link);
}
int gpktclose() { return g_close(serial_link); }
int gpktsend(const uint8_t* data, int length, int is_message) {
  return g_send(serial_link, data, length, is_message);
}
int gpktget(uint8_t* buffer, int* length) { return g_get(serial_link, buffer, length); }
GprotoStats gproto_stats() { return g_stats(serial_link); }
