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

// The engine's side of the error and dead-line tests: open, then one pktget
// whose result the test checks.
void open_then_get(Side& engine, int* result) {
  ASSERT_EQ(g_open(engine.link()), 0);
  uint8_t block[kSlotSize];
  int length = 0;
  *result = g_get(engine.link(), block, &length);
}

// Waits for the engine's CLOSE without answering it; false when none came.
bool await_close(Side& peer, int seconds) {
  while (auto p = peer.next_packet(seconds))
    if (p->type() == kPacketClose) return true;
  return false;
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

// Three packets fill the window; the fourth waits. With no round trip
// measured yet, the oldest packet goes again alone after 4 clock seconds.
// When its acknowledgement is not followed by those of the rest, the rest
// go again together a fraction of a second later (the receiver threw them
// away). ACK 3 acknowledges 2 and 3; the same ACK again acknowledges
// nothing.
TEST(EngineWindow, AckOpensWindowAndTimeoutResendsTheOldest) {
  EnginePair pair;
  std::string got;
  pair.run([&](Side& engine) { four_sends_then_get(engine, &got); },
           [&](Side& peer) {
             ASSERT_TRUE(peer.open_link());
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
             int32_t first = peer.now();
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{1})) << "resent after the time-out";
             EXPECT_EQ(peer.now() - first, 4);
             peer.send(control_packet(kPacketAck, 1));
             int64_t acknowledged = pair.now_ms();
             EXPECT_EQ(next_data_numbers(peer, 2), (std::vector<int>{2, 3}));
             EXPECT_LT(pair.now_ms() - acknowledged, 1000) << "the rest soon after";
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

// Once acknowledgements have measured the round trip (here next to
// nothing: the wire is instant), a packet whose acknowledgement does not
// come goes again within a fraction of a second, not seconds; as receiver,
// the engine rejects a packet that comes ahead of the one due at once, and
// acknowledges again one it has already.
TEST(EngineWindow, ALossCostsMillisecondsBothWays) {
  EnginePair pair;
  std::vector<int> got;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        for (uint8_t b = 1; b <= 3; ++b) ASSERT_EQ(send_bytes(engine.link(), {b}), 0);
        uint8_t block[kSlotSize];
        int length = 0;
        for (int i = 0; i < 2 && g_get(engine.link(), block, &length) == 0; ++i) got.push_back(block[0]);
        g_close(engine.link());
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{1}));
        peer.send(control_packet(kPacketAck, 1));
        EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{2}));
        peer.send(control_packet(kPacketAck, 2));
        EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{3}));
        int64_t sent = pair.now_ms();
        EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{3})) << "its acknowledgement was lost";
        EXPECT_LT(pair.now_ms() - sent, 1000);
        peer.send(control_packet(kPacketAck, 3));
        peer.send(data_packet(2, 3, {20}));
        auto p = peer.next_packet(0);
        ASSERT_TRUE(p) << "a packet ahead is rejected at once";
        EXPECT_EQ(p->bytes, control_packet(kPacketNak, 0));
        peer.send(data_packet(1, 3, {10}));
        p = peer.next_packet(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bytes, control_packet(kPacketAck, 1));
        peer.send(data_packet(1, 3, {10}));
        p = peer.next_packet(0);
        ASSERT_TRUE(p) << "a packet that came again is acknowledged again";
        EXPECT_EQ(p->bytes, control_packet(kPacketAck, 1));
        peer.send(data_packet(2, 3, {20}));
        EXPECT_TRUE(close_link(peer));
      });
  EXPECT_EQ(got, (std::vector<int>{10, 20}));
}

// NAK y asks for what came after y: with [2, 5) outstanding, NAK 2
// acknowledges 2 and resends 3 at once, alone, and 4 as soon as 3 is
// acknowledged (sent at once, 4 would reach a receiver still waiting for 3
// out of order). The same NAK again, before anything new is acknowledged,
// and a NAK of an acknowledged packet, resend nothing.
TEST(EngineWindow, NakResendsFromTheFirstUnacknowledged) {
  EnginePair pair;
  std::string got;
  pair.run([&](Side& engine) { four_sends_then_get(engine, &got); },
           [&](Side& peer) {
             ASSERT_TRUE(peer.open_link());
             EXPECT_EQ(next_data_numbers(peer, 3), (std::vector<int>{1, 2, 3}));
             peer.send(control_packet(kPacketAck, 1));
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4}));
             int32_t before = peer.now();
             peer.send(control_packet(kPacketNak, 2));
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{3}));
             EXPECT_EQ(peer.now(), before) << "resent at once, not after a time-out";
             peer.send(control_packet(kPacketNak, 2));
             peer.send(control_packet(kPacketAck, 3));
             EXPECT_EQ(next_data_numbers(peer, 1), (std::vector<int>{4})) << "the rest after the lost one's ACK";
             EXPECT_EQ(peer.now(), before);
             peer.send(control_packet(kPacketNak, 1));
             peer.send(control_packet(kPacketAck, 4));
             peer.send(data_packet(1, 4, {'x'}));
             EXPECT_TRUE(close_link(peer));
           });
  std::string log = pair.side(0).log();
  size_t second = log.find("**got NAK 2\n", log.find("**got NAK 2\n") + 1), ack3 = log.find("**got ACK 3\n");
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(ack3, std::string::npos) << log;
  EXPECT_EQ(log.substr(second, ack3 - second).find("***resent"), std::string::npos) << log;
  EXPECT_EQ(count_lines(log, "***resent 2"), 0) << log;
  for (const char* line : {"***resent 3", "***resent 4"}) EXPECT_EQ(count_lines(log, line), 1) << line << "\n" << log;
  EXPECT_EQ(count_lines(log, "***timeout 3"), 0) << log;
  EXPECT_EQ(count_lines(log, "number of errors 3 and pkts xfered 5"), 1) << log;
  EXPECT_EQ(got, "x");
}

// A dropped byte leaves several damaged packets behind it while the reader
// finds its way back. The first one's NAK asks for everything after the
// last good packet; the others ask for the same and send nothing more
// (each would cost the sender an error), though each counts here. The
// packet asked for answers the NAK, and the next damage is NAKed again.
TEST(EngineWindow, OneNakAsksForAllThatALossDamaged) {
  EnginePair pair;
  std::string got;
  auto damaged = [](int x) {
    Bytes p = data_packet(x, 0, {'d'});
    p[8] ^= 0x01;
    return p;
  };
  pair.run([&](Side& engine) {
             ASSERT_EQ(g_open(engine.link()), 0);
             uint8_t block[kSlotSize];
             int length = 0;
             for (int i = 0; i < 2 && g_get(engine.link(), block, &length) == 0; ++i)
               got.append(reinterpret_cast<char*>(block), static_cast<size_t>(length));
             g_close(engine.link());
           },
           [&](Side& peer) {
             ASSERT_TRUE(peer.open_link());
             auto types_of_next = [&](int seconds) {
               std::vector<int> types;
               while (auto p = peer.next_packet(seconds)) types.push_back(p->type() * 10 + p->y());
               return types;
             };
             peer.send(damaged(1));
             EXPECT_EQ(types_of_next(1), (std::vector<int>{kPacketNak * 10 + 0}));
             peer.send(damaged(2));
             peer.send({0x10, 0x09, 0x00, 0x00, 0x00, 0x01});  // a bad header
             peer.send(damaged(1));
             EXPECT_EQ(types_of_next(1), (std::vector<int>{})) << "no NAK while one is unanswered";
             peer.send(data_packet(1, 0, {'a'}));
             EXPECT_EQ(types_of_next(1), (std::vector<int>{kPacketAck * 10 + 1}));
             peer.send(damaged(2));
             EXPECT_EQ(types_of_next(1), (std::vector<int>{kPacketNak * 10 + 1}));
             peer.send(data_packet(2, 0, {'b'}));
             EXPECT_TRUE(close_link(peer));
           });
  EXPECT_EQ(got, "ab");
  std::string log = pair.side(0).log();
  EXPECT_EQ(count_lines(log, "**got BAD CHK"), 5) << log;
  EXPECT_EQ(count_lines(log, "***NAK d 0"), 1) << log;
}

// The 200th error ends the link: the engine sends CLOSE and pktget fails.
TEST(EngineErrors, TwoHundredBadPacketsCloseTheLink) {
  EnginePair pair;
  int get = 0;
  pair.run(
      [&](Side& engine) { open_then_get(engine, &get); },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        for (int i = 0; i < 200; ++i) peer.send({0x10, 0x09, 0x00, 0x00, 0x00, 0x01});
        EXPECT_TRUE(await_close(peer, 5));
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

// A pktget on a line that has gone silent ends when no data has moved for
// the progress limit (each 4-second idle period also counts an error).
TEST(EngineErrors, DeadLineEndsTheWait) {
  EnginePair pair(1);
  int get = 0;
  int32_t silent_for = 0;
  pair.run(
      [&](Side& engine) { open_then_get(engine, &get); },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        int32_t start = peer.now();
        EXPECT_TRUE(await_close(peer, 2000));
        silent_for = peer.now() - start;
      });
  EXPECT_EQ(get, -1);
  EXPECT_GE(silent_for, kProgressSeconds - 2);
  EXPECT_LE(silent_for, kProgressSeconds + 2);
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

// What the engine announces and what it sends with: the neighbour's
// announcement within the engine's own limits. A peer that announces 3/64
// sees exactly 64-byte packets, at most 3 unacknowledged.
TEST(EngineNegotiation, SendsWithWhatThePeerAnnouncedWithinItsLimits) {
  struct Case {
    LinkLimits limits;
    int peer_window, peer_code;  // what the peer announces
    int window, size;            // what the engine must use
  } cases[] = {
      {kDefaultLimits, 3, 1, 3, 64},   {kDefaultLimits, 7, 2, 7, 128}, {kDefaultLimits, 7, 7, 7, 256},
      {{2, 32}, 7, 2, 2, 32},           {{7, 4096}, 5, 7, 5, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limits " << c.limits.window << "/" << c.limits.size << ", peer "
                                    << c.peer_window << "/" << (32 << c.peer_code));
    EnginePair pair(1);
    std::string file(static_cast<size_t>(c.size * 20 + 10), 'f');
    int most_outstanding = 0;
    std::vector<Packet> opening;
    pair.run(
        [&](Side& engine) {
          engine.link().limits = c.limits;
          ASSERT_EQ(g_open(engine.link()), 0);
          EXPECT_EQ(proto_test::send_file(engine.link(), file), 0);
          g_close(engine.link());
        },
        [&](Side& peer) {
          std::vector<Bytes> answer;
          for (int type : {kPacketInitA, kPacketInitB, kPacketInitC})
            answer.push_back(proto_test::init_packet(type, c.peer_window, c.peer_code));
          ASSERT_TRUE(peer.open_link(&opening, answer));
          size_t got = 0;
          int unacknowledged = 0;
          for (;;) {
            auto p = peer.next_packet(10);
            ASSERT_TRUE(p);
            if (p->type() == kPacketClose) break;
            if (!p->is_data()) continue;
            EXPECT_EQ(p->data_size(), c.size);
            most_outstanding = std::max(most_outstanding, ++unacknowledged);
            // Acknowledges only when the engine has sent all it may.
            if (unacknowledged == c.window || p->ctl() & 0x40) {
              peer.send(control_packet(kPacketAck, p->x()));
              unacknowledged = 0;
            }
            got += static_cast<size_t>(c.size);
          }
          peer.send(control_packet(kPacketClose, 0));
        });
    EXPECT_EQ(most_outstanding, c.window);
    Bytes announced_a = proto_test::init_packet(kPacketInitA, c.limits.window, 0);
    Bytes announced_b = proto_test::init_packet(kPacketInitB, 0, packet_code_for(c.limits.size));
    bool saw_a = false, saw_b = false;
    for (const Packet& p : opening) {
      saw_a = saw_a || Bytes(p.bytes.begin(), p.bytes.begin() + 6) == announced_a;
      saw_b = saw_b || Bytes(p.bytes.begin(), p.bytes.begin() + 6) == announced_b;
    }
    EXPECT_TRUE(saw_a && saw_b) << "announces its own limits";
  }
}

// A hang-up ends the link at once, wherever the engine waits: receiving a
// file (which stays unconfirmed), and opening.
TEST(EngineLinkLost, HangUpEndsTheLinkAtOnce) {
  EnginePair pair(1);
  int get_result = 0;
  int32_t waited = -1;
  std::string got;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        get_result = proto_test::receive_file(engine.link(), &got);
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        for (int x = 1; x <= 3; ++x) peer.send(data_packet(x, 0, Bytes(64, 'd')));
        peer.wait(1);
        peer.hang_up();
        int32_t at = peer.now();
        await_close(peer, 1000);
        waited = peer.now() - at;
      });
  EXPECT_EQ(get_result, -1);
  EXPECT_EQ(got.size(), 192u);
  EXPECT_GE(waited, 0);
  EXPECT_LE(waited, 2);
  EXPECT_NE(pair.side(0).log().find("'g' link lost: line hung up"), std::string::npos);

  EnginePair opening(1);
  int opened = 0;
  int inits = 0;
  opening.run([&](Side& engine) { opened = g_open(engine.link()); },
              [&](Side& peer) {
                peer.hang_up();
                while (peer.next_packet(5)) ++inits;
              });
  EXPECT_EQ(opened, -1);
  EXPECT_LE(inits, 2) << "gave up at once, not after 200 tries";
}

// A neighbour that keeps the line busy without moving data (an ACK every 2
// seconds) cannot hold the link open: it ends when no data has moved for
// the progress limit, not at the error limit, and not never.
TEST(EngineLinkLost, KeepAliveWithoutDataEndsAtTheProgressLimit) {
  EnginePair pair(1);
  int get_result = 0;
  int32_t held = 0;
  pair.run(
      [&](Side& engine) { open_then_get(engine, &get_result); },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        int32_t start = peer.now();
        for (int i = 0; i < 2000; ++i) {
          peer.send(control_packet(kPacketAck, 0));
          auto p = peer.next_packet(2);
          if (p && p->type() == kPacketClose) break;
        }
        held = peer.now() - start;
      });
  EXPECT_EQ(get_result, -1);
  EXPECT_GE(held, kProgressSeconds - 2);
  EXPECT_LE(held, kProgressSeconds + 4);
  EXPECT_NE(pair.side(0).log().find("'g' link lost: no data moved"), std::string::npos);
}
