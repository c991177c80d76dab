// The 'g' protocol engine: opens the link with INITA/INITB/INITC, in which
// each side announces the window and data area it takes, moves numbered
// data packets in the window agreed (sequence numbers modulo 8) with
// acknowledgement, reject and retransmission on a millisecond clock that
// follows the line's round trip, and closes the link. Single-threaded and
// polled: the operations call g_service whenever they must wait. All of a
// link's state is its GLink record; the bytes and the time go through the
// link's wire, which the protocol table binds to the serial line.
#include "proto/gproto.h"

#include <algorithm>
#include <cstring>

#include "local/log.h"

namespace {

constexpr int kErrorLimit = 200;
// One error is forgiven for every this many good packets (accepted in
// sequence, or acknowledged), so a link ends on a rate of errors that good
// traffic does not pay back, not on a total.
constexpr int kGoodPerRepaid = 10;
// An ACK or NAK of ours is repeated, and a silent line counted, after this.
constexpr int64_t kRepeatMs = 4000;
constexpr int64_t kProgressMs = kProgressSeconds * 1000;
// The oldest packet out goes again when its acknowledgement is this much
// overdue: half the round trip (the longest time lately seen from a
// packet's transmission to its acknowledgement, which has the packets
// queued before it in the window on the way) and a margin for a receiver
// that answers late. Before the first acknowledgement, and as the ceiling
// of the wait doubled by time-outs in a row, it is the old 4 seconds and
// the round trip.
constexpr int64_t kResendMarginMs = 250;
constexpr int kCloseAttempts = 4;
// Seconds the reader waits for each piece of a packet: while the link opens
// or closes, one; while data flows, none (the engine's own 4-second clock
// then decides what silence means).
constexpr int16_t kOpenCloseWait = 1;
constexpr int16_t kFlowWait = 0;

int16_t next_seq(int k) { return static_cast<int16_t>((k + 1) & 7); }

// k in [lo, hi) modulo 8; empty when lo == hi.
bool in_window(int k, int lo, int hi) { return (lo <= k && k < hi) || (hi < lo && k >= lo) || (hi < lo && k < hi); }

void send_packet(GLink& link, int type, int y, int x, int length, const uint8_t* block) {
  int n = packet_encode(link.out, type, y, x, length, block, link.send_size);
  link.wire->write(link.out, static_cast<int16_t>(n));
}

void send_control(GLink& link, int type, int y) { send_packet(link, type, y, 0, 0, nullptr); }

// The link is over, for whatever reason: this side's CLOSE goes out once.
void end_link(GLink& link) {
  if (!link.close_sent) send_control(link, kPacketClose, 0);
  link.close_sent = true;
  link.closed = true;
}

void count_good(GLink& link) {
  if (++link.good_since_repaid < kGoodPerRepaid) return;
  link.good_since_repaid = 0;
  if (link.error_count > 0) --link.error_count;
}

// Reads one packet from the wire, piece by piece: each piece is taken only
// when it has come whole within `wait` seconds, so a slow line resumes
// where it stopped at the next call.
int read_packet(GLink& link, int16_t wait) {
  uint8_t small[kPacketHeaderSize];
  for (;;) {
    int want = packet_wanted(link.reader);
    bool data = link.reader.position == PacketReader::kDataDue;
    uint8_t* piece = data ? link.receive_block + link.reader.data_have : small;
    if (link.wire->read(piece, static_cast<int16_t>(want), wait) < want) return kPacketNothing;
    int code = packet_take(link.reader, piece, &link.in, link.receive_block);
    if (code != kPacketMore) return code;
  }
}

// Each packet acknowledged frees its slot, and tells how long the line
// took to answer it (the round trip, with the packets queued before it on
// the way). The retransmission clock then runs for the oldest packet still
// out from this moment: while the acknowledgements come, the line is
// moving, however long the packets queued behind it take to go out.
void resend_one(GLink& link, int k) {
  SendSlot& slot = link.send_slots[k];
  send_packet(link, kPacketData, link.recv_last, k, slot.length, slot.block);
  logmsg(kLogPackets, "***resent %d", k);
  slot.sent_at = link.wire->now();
  ++link.resent_count;
}

void resend_from(GLink& link, int k) {
  for (; in_window(k, link.send_low, link.send_next); k = next_seq(k)) resend_one(link, k);
}

int64_t ceiling_wait(const GLink& link) { return kRepeatMs + link.round_trip; }

// The packets that may be on their way now.
int16_t allowed_window(const GLink& link) { return std::min(link.send_window, link.loss_window); }

// Packets sent (again) since the last loss and not yet acknowledged.
int in_flight(const GLink& link) { return (link.resend_next - link.send_low) & 7; }

// The packets the receiver threw away with a lost one go again, as many
// as the window allows now.
void resend_waiting(GLink& link) {
  while (link.resend_next != link.send_next && in_flight(link) < allowed_window(link)) {
    resend_one(link, link.resend_next);
    link.resend_next = next_seq(link.resend_next);
  }
}

// After a loss the oldest packet out goes again alone, and what follows it
// is held back until it is acknowledged: sent at once it would reach a
// receiver out of order should the resent packet be lost again (Taylor
// UUCP counts each such packet as an error), and a burst of a whole window
// is what overran the receiver of a fast line in the first place. On a
// slow line that shows errors (a loss within kQuietRun packets of the one
// before) the window opens again only up to kNoisyWindow: there a few
// packets keep the line busy, and every packet on its way behind a loss
// is thrown away. A slow line is one whose quickest round trip is
// kSlowRoundTripMs or more (a serial line of a few thousand bits a second,
// where a packet alone takes that long); a fast one keeps its window.
constexpr int32_t kQuietRun = 256;
constexpr int16_t kNoisyWindow = 3;
constexpr int64_t kSlowRoundTripMs = 50;

bool line_shows_errors(const GLink& link) { return link.good_since_loss < kQuietRun; }

void after_loss(GLink& link) {
  link.good_since_loss = 0;
  link.loss_window = 1;
  link.resend_next = link.send_low;
  resend_waiting(link);
}

// One more packet may be on its way for each acknowledged, up to the
// window agreed, or kNoisyWindow while a slow line shows errors.
void open_window(GLink& link) {
  ++link.good_since_loss;
  bool small = line_shows_errors(link) && link.quickest_round_trip >= kSlowRoundTripMs;
  int16_t most = small ? std::min(kNoisyWindow, link.send_window) : link.send_window;
  link.loss_window = link.loss_window < most ? static_cast<int16_t>(link.loss_window + 1) : most;
}

// Each packet acknowledged frees its slot, and tells how long the line
// took to answer it (the round trip, with the packets queued before it on
// the way). The retransmission clock then runs for the oldest packet still
// out from this moment: while the acknowledgements come, the line is
// moving, however long the packets queued behind it take to go out.
void acknowledge_up_to(GLink& link, int y) {
  if (!in_window(y, link.send_low, link.send_next)) return;
  int64_t now = link.wire->now();
  bool recovered = false;
  while (in_window(y, link.send_low, link.send_next)) {
    logmsg(kLogPackets, "***ACK %d", link.send_low);
    SendSlot& slot = link.send_slots[link.send_low];
    int64_t took = now - slot.sent_at;
    link.round_trip = took > link.round_trip ? took : (link.round_trip * 7 + took) / 8;
    if (link.quickest_round_trip == 0 || took < link.quickest_round_trip) link.quickest_round_trip = took;
    slot.sent_at = 0;
    --link.outstanding;
    recovered = recovered || link.send_low == link.recovering;
    if (link.resend_next == link.send_low) link.resend_next = next_seq(link.resend_next);
    link.send_low = next_seq(link.send_low);
    open_window(link);
    count_good(link);
  }
  link.changed = true;
  link.nak_acted = -1;
  link.timer_from = now;
  link.progress_at = now;
  link.resend_wait = std::min(link.round_trip + link.round_trip / 2 + kResendMarginMs, ceiling_wait(link));
  link.timeouts_in_row = 0;
  // The packet a time-out sent again alone is acknowledged. The rest of
  // the window may have been only late, and then its acknowledgements
  // follow (nothing new goes until they all have); if they do not, the
  // next time-out sends it all again, as the second in a row.
  if (recovered) {
    link.recovering = link.outstanding > 0 ? link.send_low : static_cast<int16_t>(-1);
    link.timeouts_in_row = link.outstanding > 0 ? 1 : 0;
  }
  resend_waiting(link);
}

// A silent line while nothing of ours is outstanding costs one error per
// 4-second period, so a wait on a dead line ends at the error limit (after
// about 800 seconds) instead of never. A live peer that is merely slow
// sends something within that time.
void count_silence(GLink& link, int64_t now) {
  if (link.outstanding != 0 || now - link.heard_at < kRepeatMs) return;
  ++link.error_count;
  link.heard_at = now;
  logmsg(kLogPackets, "***silent line, err %d", link.error_count);
}

// The oldest packet out, its acknowledgement overdue, goes again alone,
// and nothing new until it is acknowledged: what follows it in the window
// may be only late (a loaded receiver, a line that queues), and sent
// again now each would reach the receiver out of order should this one be
// lost again. A
// second time-out in a row sends the whole window again: a receiver that
// has the oldest already (its acknowledgement was lost) and says nothing
// of a packet it has, waits for the next. The wait doubles for each
// time-out in a row.
void time_out(GLink& link, int64_t now) {
  int k = link.send_low;
  logmsg(kLogPackets, "***timeout %d", k);
  ++link.error_count;
  if (link.timeouts_in_row++ == 0) {
    resend_one(link, k);
    link.recovering = static_cast<int16_t>(k);
  } else {
    link.recovering = -1;
    resend_from(link, k);
    link.resend_next = link.send_next;
  }
  link.timer_from = now;
  link.resend_wait = std::min(link.resend_wait * 2, ceiling_wait(link));
}

void idle_actions(GLink& link) {
  int64_t now = link.wire->now();
  if (link.ack_time != 0 && now - link.ack_time >= kRepeatMs) {
    send_control(link, kPacketAck, link.recv_last);
    link.ack_time = now;
  }
  if (link.nak_time != 0 && now - link.nak_time >= kRepeatMs) {
    send_control(link, kPacketNak, link.recv_last);
    link.nak_time = now;
  }
  if (link.outstanding > 0) {
    link.ack_time = 0;
    link.nak_time = 0;
    int64_t due = std::max(link.send_slots[link.send_low].sent_at, link.timer_from) + link.resend_wait;
    logmsg(kLogPackets, "--->seq,elapst %d %ld", link.send_low, static_cast<long>(now - (due - link.resend_wait)));
    if (now >= due)
      time_out(link, now);
    else
      link.wire->wake_by(due);
  }
  count_silence(link, now);
}

// Packets only an open link sends.
bool of_open_link(int code) { return code == kPacketData || code == kPacketAck || code == kPacketNak; }

// The INIT packet to send next while opening, by the one just received.
int next_init(int received) {
  switch (received) {
    case kPacketInitB: return kPacketInitC;
    case kPacketInitA: return kPacketInitB;
    default: return kPacketInitA;
  }
}

// What an INIT packet announces: the window (INITA, INITC) and the data
// area's size code (INITB).
int init_argument(const GLink& link, int type) {
  return type == kPacketInitB ? packet_code_for(link.limits.size) : link.limits.window;
}

// What g_service does after an event.
enum class Then {
  loop,                 // back to the top
  loop_unless_changed,  // return -1 when the window moved, else loop
  report,               // return -1
  closed,               // return 1
};

// The neighbour's CLOSE is answered with one CLOSE of ours (none when ours
// went first). The link then reads nothing more: what follows on the line
// is the closing message of the call, which the end of the call reads.
Then on_close(GLink& link) {
  logmsg(kLogPackets, "**got CLOSE");
  end_link(link);
  return Then::closed;
}

// NAK y: the peer has everything up to y and rejected what came after it,
// so the packet y + 1 (the first unacknowledged one) goes again at once,
// and the rest after its acknowledgement (after_loss). A repeated NAK for the same packet, before anything new was
// acknowledged, is answered by the resend already under way; a NAK older
// than the last acknowledgement asks for nothing.
Then on_nak(GLink& link) {
  int y = link.in.y;
  ++link.error_count;
  link.ack_time = 0;
  link.nak_time = 0;
  logmsg(kLogPackets, "**got NAK %d", y);
  acknowledge_up_to(link, y);
  bool names_last_acknowledged = y == ((link.send_low + 7) & 7);
  if (names_last_acknowledged && link.outstanding > 0 && link.nak_acted != y) {
    link.nak_acted = static_cast<int16_t>(y);
    link.recovering = -1;
    after_loss(link);
  }
  return Then::loop_unless_changed;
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
  std::memcpy(slot.block, link.receive_block, static_cast<size_t>(link.in.length) + 1);
  slot.length = static_cast<int16_t>(link.in.length);
  slot.full = true;
  // The packet a NAK of ours asked for has come: the NAK is answered and
  // is not repeated (a repeat would make the sender go back again).
  link.reject_pending = false;
  link.nak_time = 0;
  link.progress_at = link.wire->now();
  count_good(link);
  link.recv_last = static_cast<int16_t>(link.in.x);
  logmsg(kLogPackets, "***ACK d %d", link.recv_last);
  send_control(link, kPacketAck, link.recv_last);
  link.ack_time = link.wire->now();
  link.changed = true;
  acknowledge_up_to(link, link.in.y);
  return Then::report;
}

void reject(GLink& link) {
  link.reject_pending = true;
  send_control(link, kPacketNak, link.recv_last);
  link.nak_time = link.wire->now();
  logmsg(kLogPackets, "***NAK d %d", link.recv_last);
}

// A packet ahead of the next one due says that one was lost (its header
// was hit, so nothing came that could be rejected): it is rejected at
// once, once for the loss, instead of leaving the sender to its time-out.
// A packet accepted before that comes again is acknowledged again.
Then on_data(GLink& link) {
  int x = link.in.x;
  logmsg(kLogPackets, "**got DATA %d %d", link.in.y, x);
  bool in_receive_window = in_window(x, next_seq(link.recv_last), next_seq(link.recv_limit));
  if (in_receive_window && x == next_seq(link.recv_last)) return accept_data(link);
  if (in_receive_window)
    logmsg(kLogPackets, "***unexpect %d ne %d", x, link.recv_last);
  else
    logmsg(kLogPackets, "***wrong seq %d", x);
  if (!link.reject_pending) {
    ++link.error_count;
    if (in_receive_window) reject(link);
  }
  // One already accepted came again: our acknowledgement was lost.
  if (!in_receive_window) send_control(link, kPacketAck, link.recv_last);
  acknowledge_up_to(link, link.in.y);
  return Then::loop_unless_changed;
}

// One NAK asks for the packets after the last good one; the damaged
// headers and blocks met while the reader finds its way back (a dropped
// byte leaves several) ask for the same, and the sender counts every NAK
// as an error and goes back only once for it. So while a NAK of ours is
// unanswered no other is sent; the idle repeat asks again if it was lost.
Then on_bad(GLink& link) {
  ++link.error_count;
  logmsg(kLogPackets, "**got BAD CHK");
  if (!link.reject_pending) reject(link);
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

// A neighbour still opening sends its INIT packets again: its INITC, or
// the INITB it answers, was lost. The open link answers them as the
// opening would (INITA with INITB, INITB and INITC with INITC), until the
// neighbour shows it is open too, and a few times at most, so that two
// open sides never keep answering each other.
constexpr int kInitAnswers = 4;

Then answer_init(GLink& link, int type, int answer) {
  logmsg(kLogPackets, "**got INIT%c", "CBA"[type - kPacketInitC]);
  if (link.neighbour_open || link.init_answers >= kInitAnswers) return Then::loop;
  ++link.init_answers;
  send_control(link, answer, init_argument(link, answer));
  return Then::loop;
}

Then on_init_a(GLink& link) { return answer_init(link, kPacketInitA, kPacketInitB); }
Then on_init_b(GLink& link) { return answer_init(link, kPacketInitB, kPacketInitC); }
Then on_init_c(GLink& link) { return answer_init(link, kPacketInitC, kPacketInitC); }

// The machine's events by packet code; codes not listed are ignored.
struct Event {
  int code;
  Then (*handle)(GLink&);
};
constexpr Event kEvents[] = {
    {kPacketClose, on_close},  {kPacketNak, on_nak},      {kPacketAck, on_ack},
    {kPacketData, on_data},    {kPacketBad, on_bad},      {kPacketNothing, on_nothing},
    {kPacketInitA, on_init_a}, {kPacketInitB, on_init_b}, {kPacketInitC, on_init_c},
};

Then handle_event(GLink& link, int code) {
  for (const Event& event : kEvents)
    if (event.code == code) return event.handle(link);
  return on_other(link);
}

void reset_link(GLink& link) {
  link.packet_count = 0;
  link.data_bytes = 0;
  link.outstanding = 0;
  link.error_count = 0;
  link.good_since_repaid = 0;
  link.reject_pending = false;
  link.nak_acted = -1;
  link.send_low = 1;
  link.send_next = 1;
  link.recv_last = 0;
  link.recv_deliver = 1;
  // Packets accepted and not yet delivered: 2, or one less than the window
  // announced when that is larger.
  link.recv_limit = static_cast<int16_t>(std::max(2, link.limits.window - 1));
  link.send_window = std::min<int16_t>(3, link.limits.window);
  link.send_size = kPacketDataSize;
  for (SendSlot& slot : link.send_slots) slot.sent_at = 0;
  link.timer_from = 0;
  link.round_trip = 0;
  link.resend_wait = kRepeatMs;
  link.resend_next = 1;
  link.recovering = -1;
  link.loss_window = kLargestWindow;
  link.good_since_loss = kQuietRun;
  link.quickest_round_trip = 0;
  link.timeouts_in_row = 0;
  for (ReceiveSlot& slot : link.receive_slots) slot.full = false;
  link.reader = PacketReader{};
  link.reader.largest = link.limits.size;
  link.resent_count = 0;
  link.closed = false;
  link.close_sent = false;
  link.neighbour_open = false;
  link.init_answers = 0;
  link.heard_at = link.wire->now();
  link.progress_at = link.heard_at;
}

// A message longer than one packet goes out as several full packets, the
// last one holding its terminating zero (the 'g' way of continuing a
// message; the transfer layer and Unix peers gather them). Longer than
// this, a message would not fit the receiving side's command buffer.
constexpr size_t kLongestMessage = 255;

// Refuses a message over kLongestMessage characters or a block larger
// than the packets sent: sending part of it would deliver wrong data, so nothing is
// sent and the link is closed, as for any other -1 of pktsend.
int refuse(GLink& link) {
  end_link(link);
  return -1;
}

// Waits for room in the window, then puts one data packet of `length`
// bytes on the line: `copy` bytes from data, zero bytes after them.
int queue_packet(GLink& link, const uint8_t* data, int copy, int length) {
  while (link.outstanding >= allowed_window(link) || link.resend_next != link.send_next || link.recovering >= 0)
    if (g_service(link, kFlowWait) != 0) return -1;
  int k = link.send_next;
  SendSlot& slot = link.send_slots[k];
  std::memcpy(slot.block, data, static_cast<size_t>(copy));
  std::memset(slot.block + copy, 0, static_cast<size_t>(link.send_size + 1 - copy));
  slot.length = static_cast<int16_t>(length);
  slot.sent_at = link.wire->now();
  link.send_next = next_seq(k);
  link.resend_next = link.send_next;
  ++link.outstanding;
  ++link.packet_count;
  link.data_bytes += length;
  send_packet(link, kPacketData, link.recv_last, k, length, slot.block);
  return 0;
}

// The neighbour's announcements while opening: the window it takes
// (INITA, INITC) and its largest data area (INITB). This side sends with
// them, within its own limits; a window of 0 announces nothing.
void take_announcement(GLink& link, int code) {
  int y = link.in.y;
  if ((code == kPacketInitA || code == kPacketInitC) && y > 0)
    link.send_window = static_cast<int16_t>(std::min<int>(y, link.limits.window));
  if (code == kPacketInitB)
    link.send_size = static_cast<int16_t>(std::min(packet_size_of_code(y), static_cast<int>(link.limits.size)));
}

// Why the link cannot go on, or nullptr: the line hung up, or no data
// moved for kProgressSeconds.
const char* link_lost(const GLink& link) {
  if (link.wire->hung_up()) return "line hung up";
  if (link.wire->now() - link.progress_at >= kProgressMs) return "no data moved";
  return nullptr;
}

}  // namespace

int g_service(GLink& link, int16_t wait) {
  if (link.closed) return -1;
  for (;;) {
    if (const char* why = link_lost(link)) {
      logmsg(kLogCall, "'g' link lost: %s", why);
      end_link(link);
      return -1;
    }
    logmsg(kLogWindow, "*send %d<W<%d, rec %d<W<%d, err %d", link.send_low, link.send_next, link.recv_last,
           link.recv_limit, link.error_count);
    logmsg(kLogProgress, "Kbytes transfered %ld errors %d\r", static_cast<long>(link.data_bytes / 1024),
           link.error_count);
    if (link.error_count >= kErrorLimit) {
      end_link(link);
      return -1;
    }
    link.changed = false;
    int code = read_packet(link, wait);
    if (code != kPacketNothing) link.heard_at = link.wire->now();
    if (of_open_link(code)) link.neighbour_open = true;
    switch (handle_event(link, code)) {
      case Then::closed: return -1;
      case Then::report: return 0;
      case Then::loop_unless_changed:
        if (link.changed) return 0;
        break;
      case Then::loop: break;
    }
  }
}

// Each INIT packet answers the one before it: INITA with INITB, INITB with
// INITC; silence or noise sends the last one again. The link is open once
// this side has sent its INITC and has the neighbour's, or a packet of the
// open link (the neighbour took our INITC, and its own was lost). An INITC
// that comes before this side sent its own is answered with it: the
// neighbour took our INITB, whatever became of its own.
int g_open(GLink& link) {
  reset_link(link);
  int to_send = kPacketInitA;
  bool sent_c = false;
  for (;;) {
    send_control(link, to_send, init_argument(link, to_send));
    sent_c = sent_c || to_send == kPacketInitC;
    if (link.error_count >= kErrorLimit || link.wire->hung_up()) return -1;
    int code = read_packet(link, kOpenCloseWait);
    take_announcement(link, code);
    bool open_link_packet = of_open_link(code);
    if (code == kPacketInitC || (sent_c && open_link_packet)) {
      if (!sent_c) send_control(link, kPacketInitC, init_argument(link, kPacketInitC));
      link.error_count = 0;
      link.neighbour_open = open_link_packet;
      if (open_link_packet) handle_event(link, code);
      return 0;
    }
    if (code == kPacketInitA || code == kPacketInitB)
      to_send = next_init(code);
    else
      ++link.error_count;
  }
}

// CLOSE until the neighbour's CLOSE answers it (a lost one is sent again
// a second later), unless the link is over already.
int g_close(GLink& link) {
  for (int attempt = 0; attempt < kCloseAttempts && !link.closed; ++attempt) {
    send_control(link, kPacketClose, 0);
    link.close_sent = true;
    if (g_service(link, kOpenCloseWait) != 0) break;
  }
  link.closed = true;
  logmsg(kLogCall, "number of errors %d and pkts xfered %ld", link.error_count, static_cast<long>(link.packet_count));
  return 0;
}

int g_send(GLink& link, const uint8_t* data, int length, int is_message) {
  if (!is_message) {
    if (length < 0 || length > link.send_size) {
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
  size_t chunk = static_cast<size_t>(link.send_size);
  for (size_t at = 0; at <= n; at += chunk) {
    int copy = static_cast<int>(std::min(chunk, n + 1 - at));
    if (queue_packet(link, data + at, copy, link.send_size) != 0) return -1;
  }
  return 0;
}

// Delivers the oldest packet accepted and not yet delivered (slot
// recv_deliver). While a send, open or close runs g_service, several
// packets can be accepted before g_get is called again (up to recv_limit);
// they are delivered in sequence order.
int g_get(GLink& link, uint8_t* buffer, int* length) {
  for (;;) {
    ReceiveSlot& slot = link.receive_slots[link.recv_deliver];
    if (slot.full) {
      *length = slot.length;
      std::memcpy(buffer, slot.block, static_cast<size_t>(slot.length));
      slot.full = false;
      link.recv_deliver = next_seq(link.recv_deliver);
      link.recv_limit = next_seq(link.recv_limit);
      ++link.packet_count;
      link.data_bytes += slot.length;
      return 0;
    }
    if (g_service(link, kFlowWait) != 0) return -1;
  }
}

GprotoStats g_stats(const GLink& link) {
  return {link.error_count, link.packet_count, link.resent_count, link.outstanding, link.send_window, link.send_size};
}
