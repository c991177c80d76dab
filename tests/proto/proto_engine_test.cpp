// The 'g' engine against a scripted peer, both in this process on an
// in-memory wire with a virtual clock: window and acknowledgement, reject
// and time-out retransmission, the error limit, a dead line, and messages.
#include <gtest/gtest.h>

#include <string>

#include "proto/gproto.h"
#include "support/engine_pair.h"

using proto_test::Bytes;
using proto_test::control_packet;
using proto_test::data_packet;
using proto_test::EnginePair;
using proto_test::Packet;
using proto_test::Side;

namespace {

// Sequence numbers of the next n data packets.
std::vector<int> next_data_numbers(Side& peer, int n, int seconds = 5) {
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

// Waits for the engine's CLOSE and answers it; false when none came.
bool close_link(Side& peer, int seconds = 20) {
  while (auto p = peer.next_packet(seconds))
    if (p->type() == kPacketClose) {
      peer.send(control_packet(kPacketClose, 0));
      return true;
    }
  return false;
}

int send_bytes(GLink& link, const Bytes& data) {
  return g_send(link, data.data(), static_cast<int>(data.size()), 0);
}

// The engine's side of the window tests: four one-byte blocks, one packet
// received, close.
void four_sends_then_get(Side& engine, std::string* got) {
  ASSERT_EQ(g_open(engine.link()), 0);
  for (uint8_t b = 1; b <= 4; ++b) ASSERT_EQ(send_bytes(engine.link(), {b}), 0);
  uint8_t block[kSlotSize];
  int length = 0;
  ASSERT_EQ(g_get(engine.link(), block, &length), 0);
  got->assign(reinterpret_cast<char*>(block), static_cast<size_t>(length));
  g_close(engine.link());
}

}  // namespace

// Three packets fill the window; the fourth waits. Unacknowledged packets
// are sent again after 4 clock seconds, the oldest first and every later one
// with it. ACK 3 acknowledges 1, 2 and 3; the same ACK again acknowledges
// nothing.
TEST(EngineWindow, AckOpensWindowAndTimeoutGoesBackN) {
  EnginePair pair;
  std::string got;
  pair.run([&](Side& engine) { four_sends_then_get(engine, &got); },
           [&](Side& peer) {
             ASSERT_TRUE(peer.open_link());
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
             int32_t first = peer.now();
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3})) << "resent after the time-out";
             EXPECT_EQ(peer.now() - first, 4);
             peer.send(control_packet(kPacketAck, 3));
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4}));
             peer.send(control_packet(kPacketAck, 3));
             peer.send(control_packet(kPacketAck, 4));
             peer.send(data_packet(1, 4, {'h', 'i'}));
             EXPECT_TRUE(close_link(peer));
           });
  std::string log = pair.side(0).log();
  for (const char* line : {"***ACK 1", "***ACK 2", "***ACK 3", "***ACK 4"})
    EXPECT_EQ(count_lines(log, line), 1) << line << "\n" << log;
  EXPECT_EQ(count_lines(log, "***timeout 1"), 1) << log;
  EXPECT_EQ(got, "hi");
}

// NAK 2 with [2, 5) outstanding resends 2, 3 and 4; NAK 1 (already
// acknowledged) resends nothing.
TEST(EngineWindow, NakResendsFromItsNumber) {
  EnginePair pair;
  std::string got;
  pair.run([&](Side& engine) { four_sends_then_get(engine, &got); },
           [&](Side& peer) {
             ASSERT_TRUE(peer.open_link());
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
             peer.send(control_packet(kPacketAck, 1));
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4}));
             peer.send(control_packet(kPacketNak, 2));
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{2, 3, 4}));
             peer.send(control_packet(kPacketNak, 1));
             peer.send(control_packet(kPacketAck, 4));
             peer.send(data_packet(1, 4, {'x'}));
             EXPECT_TRUE(close_link(peer));
           });
  std::string log = pair.side(0).log();
  size_t nak1 = log.find("**got NAK 1\n"), ack4 = log.find("**got ACK 4\n");
  ASSERT_NE(nak1, std::string::npos) << log;
  ASSERT_NE(ack4, std::string::npos) << log;
  EXPECT_EQ(log.substr(nak1, ack4 - nak1).find("***resent"), std::string::npos) << log;
  for (const char* line : {"***resent 2", "***resent 3", "***resent 4"})
    EXPECT_EQ(count_lines(log, line), 1) << line << "\n" << log;
  EXPECT_EQ(count_lines(log, "number of errors 2 and pkts xfered 5"), 1) << log;
}

// The 200th error ends the link: the engine sends CLOSE and pktget fails.
TEST(EngineErrors, TwoHundredBadPacketsCloseTheLink) {
  EnginePair pair;
  int get = 0;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        uint8_t block[kSlotSize];
        int length = 0;
        get = g_get(engine.link(), block, &length);
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        for (int i = 0; i < 200; ++i) peer.send({0x10, 0x09, 0x00, 0x00, 0x00, 0x01});
        bool closed = false;
        while (auto p = peer.next_packet(5))
          if ((closed = p->type() == kPacketClose)) break;
        EXPECT_TRUE(closed);
      });
  EXPECT_EQ(get, -1);
  EXPECT_EQ(count_lines(pair.side(0).log(), "****bad header****"), 200);
}

// An opening that hears nothing sends INITA once a clock second and gives
// up at the 200th error, after one more INITA.
TEST(EngineErrors, SilentLineEndsTheOpening) {
  EnginePair pair(1);
  int opened = 0, inits = 0;
  pair.run([&](Side& engine) { opened = g_open(engine.link()); },
           [&](Side& peer) {
             while (auto p = peer.next_packet(5)) {
               EXPECT_EQ(p->type(), kPacketInitA);
               ++inits;
             }
           });
  EXPECT_EQ(opened, -1);
  EXPECT_EQ(inits, 201);
}

// A pktget on a line that has gone silent ends: each 4-second idle period
// counts an error, and the error limit closes the link after 800 clock
// seconds.
TEST(EngineErrors, DeadLineEndsTheWait) {
  EnginePair pair(1);
  int get = 0;
  int32_t silent_for = 0;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        uint8_t block[kSlotSize];
        int length = 0;
        get = g_get(engine.link(), block, &length);
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        int32_t start = peer.now();
        bool closed = false;
        while (auto p = peer.next_packet(2000))
          if ((closed = p->type() == kPacketClose)) break;
        EXPECT_TRUE(closed);
        silent_for = peer.now() - start;
      });
  EXPECT_EQ(get, -1);
  EXPECT_GE(silent_for, 796);
  EXPECT_LE(silent_for, 804);
}

// A message goes out in full packets: its text, then zero bytes; one of 64
// characters or more runs on into further packets, the last holding the
// terminating zero. Over 255 characters it is refused and the link closed.
TEST(EngineMessages, FullPacketsContinuedAndOverlongRefused) {
  std::string fits(63, 'm'), two(64, 'n'), longer(100, 'p'), too_long(256, 'q');
  EnginePair pair;
  std::vector<int> results;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        for (const std::string& m : {std::string("0123456789"), fits, two, longer, too_long})
          results.push_back(proto_test::send_message(engine.link(), m));
      },
      [&](Side& peer) {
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
      });
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, -1}));
  EXPECT_EQ(count_lines(pair.side(0).log(), "pktsend: message over 255 characters refused"), 1);
}

// With nothing of its own outstanding, the engine repeats its last ACK every
// 4 clock seconds of silence, until an ACK from the peer clears the clock.
TEST(EngineIdle, RepeatsItsAckUntilThePeerAnswers) {
  EnginePair pair;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        EXPECT_EQ(proto_test::get_message(engine.link()), "a");
        EXPECT_EQ(proto_test::get_message(engine.link()), "b");
        g_close(engine.link());
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        auto acks_within = [&](int seconds) {
          int acks = 0;
          for (int32_t end = peer.now() + seconds; peer.now() < end;) {
            auto p = peer.next_packet(end - peer.now());
            if (!p) break;
            EXPECT_EQ(p->bytes, control_packet(kPacketAck, 1));
            ++acks;
          }
          return acks;
        };
        peer.send(data_packet(1, 0, {'a'}));
        EXPECT_EQ(acks_within(14), 4) << "the ACK and its repeats at 4, 8 and 12 seconds";
        peer.send(control_packet(kPacketAck, 0));
        EXPECT_EQ(acks_within(10), 0) << "repeated after the peer's ACK";
        peer.send(data_packet(2, 0, {'b'}));
        EXPECT_TRUE(close_link(peer));
      });
}
