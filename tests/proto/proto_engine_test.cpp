// The 'g' engine against a scripted peer: window and acknowledgement,
// reject and time-out retransmission, the error limit, a dead line, and
// messages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "proto/packet.h"
#include "support/proto_raw_peer.h"

using proto_test::Bytes;
using proto_test::control_packet;
using proto_test::data_packet;
using proto_test::Packet;
using proto_test::RawPeer;

namespace {

// Sequence numbers of the next n data packets.
std::vector<int> next_data_numbers(RawPeer& peer, int n, double seconds = 5) {
  std::vector<int> numbers;
  for (int i = 0; i < n; ++i) {
    auto p = peer.next_data(seconds);
    if (!p) break;
    numbers.push_back(p->x());
  }
  return numbers;
}

int count_lines(const std::string& out, const std::string& line) {
  int n = 0;
  for (size_t at = out.find(line + "\n"); at != std::string::npos; at = out.find(line + "\n", at + 1))
    if (at == 0 || out[at - 1] == '\n') ++n;
  return n;
}

// Waits for the engine's CLOSE, answers it and returns the engine's output.
harness::Result close_link(RawPeer& peer) {
  while (auto p = peer.next_packet(5))
    if (p->type() == kPacketClose) break;
  peer.send(control_packet(kPacketClose, 0));
  return peer.finish(20);
}

const std::vector<std::string> kFourSends = {"open", "data:01", "data:02", "data:03", "data:04", "get",
                                             "close"};

}  // namespace

// Three packets fill the window; the fourth waits. Unacknowledged packets
// are sent again after 4 clock seconds, the oldest first and every later one
// with it. ACK 3 acknowledges 1, 2 and 3; the same ACK again acknowledges
// nothing.
TEST(EngineWindow, AckOpensWindowAndTimeoutGoesBackN) {
  RawPeer peer(kFourSends, 6, "fast:3");
  ASSERT_TRUE(peer.open_link());
  EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3})) << "resent after the time-out";
  peer.send(control_packet(kPacketAck, 3));
  EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4}));
  peer.send(control_packet(kPacketAck, 3));
  peer.send(control_packet(kPacketAck, 4));
  peer.send(data_packet(1, 4, {'h', 'i'}));
  harness::Result r = close_link(peer);
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* line : {"***ACK 1", "***ACK 2", "***ACK 3", "***ACK 4"})
    EXPECT_EQ(count_lines(r.out, line), 1) << line << "\n" << r.out;
  EXPECT_EQ(count_lines(r.out, "***timeout 1"), 1) << r.out;
  EXPECT_EQ(count_lines(r.out, "get 0 len=2 hex=6869"), 1) << r.out;
}

// NAK 2 with [2, 5) outstanding resends 2, 3 and 4; NAK 1 (already
// acknowledged) resends nothing.
TEST(EngineWindow, NakResendsFromItsNumber) {
  RawPeer peer(kFourSends, 6, "fast:3");
  ASSERT_TRUE(peer.open_link());
  EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
  peer.send(control_packet(kPacketAck, 1));
  EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4}));
  peer.send(control_packet(kPacketNak, 2));
  EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{2, 3, 4}));
  peer.send(control_packet(kPacketNak, 1));
  peer.send(control_packet(kPacketAck, 4));
  peer.send(data_packet(1, 4, {'x'}));
  harness::Result r = close_link(peer);
  EXPECT_EQ(r.status, 0) << r.out;
  size_t nak1 = r.out.find("**got NAK 1\n"), ack4 = r.out.find("**got ACK 4\n");
  ASSERT_NE(nak1, std::string::npos) << r.out;
  ASSERT_NE(ack4, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(nak1, ack4 - nak1).find("***resent"), std::string::npos) << r.out;
  for (const char* line : {"***resent 2", "***resent 3", "***resent 4"})
    EXPECT_EQ(count_lines(r.out, line), 1) << line << "\n" << r.out;
  EXPECT_EQ(count_lines(r.out, "number of errors 2 and pkts xfered 5"), 1) << r.out;
}

// The 200th error ends the link: the engine sends CLOSE and pktget fails.
TEST(EngineErrors, TwoHundredBadPacketsCloseTheLink) {
  RawPeer peer({"open", "get"}, 1, "fast:10");
  ASSERT_TRUE(peer.open_link());
  Bytes bad_header = {0x10, 0x09, 0x00, 0x00, 0x00, 0x01};
  for (int batch = 0; batch < 20; ++batch) {
    Bytes burst;
    for (int i = 0; i < 10; ++i) burst.insert(burst.end(), bad_header.begin(), bad_header.end());
    peer.send(burst);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the NAKs drain
  }
  bool closed = false;
  while (auto p = peer.next_packet(5))
    if ((closed = p->type() == kPacketClose)) break;
  EXPECT_TRUE(closed);
  harness::Result r = peer.finish(20);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(count_lines(r.out, "****bad header****"), 200) << r.out;
  EXPECT_EQ(count_lines(r.out, "get -1 len=0 hex="), 1) << r.out;
}

// An opening that hears nothing sends INITA once a clock second and gives
// up at the 200th error, after one more INITA.
TEST(EngineErrors, SilentLineEndsTheOpening) {
  RawPeer peer({"open"}, 1, "fast:200");
  int inits = 0;
  while (auto p = peer.next_packet(5)) {
    EXPECT_EQ(p->type(), kPacketInitA);
    ++inits;
  }
  harness::Result r = peer.finish(20);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(count_lines(r.out, "open -1"), 1) << r.out;
  EXPECT_EQ(inits, 201);
}

// A pktget on a line that has gone silent ends: each 4-second idle period
// counts an error, and the error limit closes the link (800 clock seconds,
// 4 s of real time at fast:200).
TEST(EngineErrors, DeadLineEndsTheWait) {
  RawPeer peer({"open", "get"}, 1, "fast:200");
  ASSERT_TRUE(peer.open_link());
  auto start = std::chrono::steady_clock::now();
  bool closed = false;
  while (auto p = peer.next_packet(30))
    if ((closed = p->type() == kPacketClose)) break;
  EXPECT_TRUE(closed);
  harness::Result r = peer.finish(20);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(count_lines(r.out, "get -1 len=0 hex="), 1) << r.out;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(seconds, 2.0) << "gave up before about 800 clock seconds";
}

// A message goes out in full packets: its text, then zero bytes; one of 64
// characters or more runs on into further packets, the last holding the
// terminating zero. Over 255 characters it is refused and the link closed.
TEST(EngineMessages, FullPacketsContinuedAndOverlongRefused) {
  std::string fits(63, 'm'), two(64, 'n'), longer(100, 'p'), too_long(256, 'q');
  RawPeer peer({"open", "msg:0123456789", "msg:" + fits, "msg:" + two, "msg:" + longer, "msg:" + too_long},
               1, "fast:10");
  ASSERT_TRUE(peer.open_link());
  auto area = [](const std::string& text) {
    Bytes b(text.begin(), text.end());
    b.resize(64, 0);
    return b;
  };
  std::vector<Bytes> want = {area("0123456789"), area(fits),  area(two),
                             area(""),           area(std::string(64, 'p')), area(std::string(36, 'p'))};
  std::vector<Bytes> got;
  bool closed = false;
  while (auto p = peer.next_packet(5)) {
    if ((closed = p->type() == kPacketClose)) break;
    if (!p->is_data()) continue;
    EXPECT_EQ(p->ctl() & 0xC0, 0x80) << "a full data packet";
    got.emplace_back(p->bytes.begin() + 6, p->bytes.end());
    peer.send(control_packet(kPacketAck, p->x()));
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, want);
  harness::Result r = peer.finish(20);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(count_lines(r.out, "pktsend: message over 255 characters refused"), 1) << r.out;
  EXPECT_EQ(count_lines(r.out, "send -1"), 1) << r.out;
}

// With nothing of its own outstanding, the engine repeats its last ACK every
// 4 clock seconds of silence, until an ACK from the peer clears the clock.
TEST(EngineIdle, RepeatsItsAckUntilThePeerAnswers) {
  RawPeer peer({"open", "get", "get", "close"}, 1, "fast:20");
  ASSERT_TRUE(peer.open_link());
  auto acks_within = [&](double seconds) {
    int acks = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      auto p = peer.next_packet(left);
      if (!p) break;
      EXPECT_EQ(p->bytes, control_packet(kPacketAck, 1));
      ++acks;
    }
    return acks;
  };
  peer.send(data_packet(1, 0, {'a'}));
  int repeated = acks_within(0.7) - 1;  // 14 clock seconds after the first ACK
  EXPECT_GE(repeated, 2);
  EXPECT_LE(repeated, 4);
  peer.send(control_packet(kPacketAck, 0));
  acks_within(0.05);
  EXPECT_EQ(acks_within(0.5), 0) << "repeated after the peer's ACK";
  peer.send(data_packet(2, 0, {'b'}));
  harness::Result r = close_link(peer);
  EXPECT_EQ(r.status, 0) << r.out;
}
