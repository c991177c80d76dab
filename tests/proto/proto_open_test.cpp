// Opening and closing a 'g' link: every INIT packet lost once, in either
// direction, still opens the link and a file moves; the neighbour's CLOSE
// is answered with one CLOSE and what follows it on the line is left for
// the end of the call.
#include <gtest/gtest.h>

#include <string>

#include "proto/gproto.h"
#include "support/engine_pair.h"
#include "support/harness.h"

using proto_test::Bytes;
using proto_test::control_packet;
using proto_test::EnginePair;
using proto_test::Side;

namespace {

// Drops the first control packet of `type` that passes.
std::function<void(Bytes&)> lose_first(int type) {
  auto lost = std::make_shared<bool>(false);
  return [type, lost](Bytes& bytes) {
    bool control = bytes.size() == 6 && bytes[1] == 9;
    if (*lost || !control || (bytes[4] >> 3) != type) return;
    *lost = true;
    bytes.clear();
  };
}

TEST(EngineOpening, EachLostInitPacketIsRecovered) {
  const std::string file = harness::random_bytes(3000, 5);
  for (int writer : {0, 1}) {
    for (int type : {kPacketInitA, kPacketInitB, kPacketInitC}) {
      SCOPED_TRACE("side " + std::to_string(writer) + " loses INIT" + "CBA"[type - kPacketInitC]);
      EnginePair pair;
      pair.filter[writer] = lose_first(type);
      int a_result = -1, b_result = -1;
      std::string got;
      pair.run(
          [&](Side& s) {
            GLink& link = s.link();
            a_result =
                g_open(link) != 0 || proto_test::send_file(link, file) != 0 || proto_test::get_message(link) != "CY";
            g_close(link);
          },
          [&](Side& s) {
            GLink& link = s.link();
            b_result = g_open(link) != 0 || proto_test::receive_file(link, &got) != 0 ||
                       proto_test::send_message(link, "CY") != 0;
            g_close(link);
          });
      std::string story = "A:\n" + pair.side(0).log() + "\nB:\n" + pair.side(1).log();
      EXPECT_EQ(a_result, 0) << story;
      EXPECT_EQ(b_result, 0) << story;
      EXPECT_TRUE(got == file) << story;
    }
  }
}

// The neighbour ends the link mid-file with CLOSE twice and its closing
// message right behind. The engine answers once, and neither the failed
// pktget nor pktclose reads on: the second CLOSE and the message are still
// on the line.
TEST(EngineClosing, TheNeighboursCloseIsAnsweredOnceAndWhatFollowsIsLeft) {
  const Bytes message = {0x00, 0x10, 'O', 'O', 'O', 'O', 'O', 'O', 0x00};
  EnginePair pair;
  Bytes ending = control_packet(kPacketClose, 0), left;
  ending.insert(ending.end(), ending.begin(), ending.end());
  ending.insert(ending.end(), message.begin(), message.end());
  int get_result = 0, closes = 0;
  pair.run(
      [&](Side& engine) {
        ASSERT_EQ(g_open(engine.link()), 0);
        uint8_t block[kSlotSize];
        int length = 0;
        get_result = g_get(engine.link(), block, &length);
        EXPECT_EQ(g_get(engine.link(), block, &length), -1);
        g_close(engine.link());
        uint8_t rest[32];
        int16_t waiting = engine.link().wire->read(rest, 6 + static_cast<int16_t>(message.size()), 0);
        left.assign(rest, rest + waiting);
      },
      [&](Side& peer) {
        ASSERT_TRUE(peer.open_link());
        peer.send(ending);
        while (auto p = peer.next_packet(10)) closes += p->type() == kPacketClose;
      });
  EXPECT_EQ(get_result, -1);
  EXPECT_EQ(closes, 1) << pair.side(0).log();
  EXPECT_EQ(left, Bytes(ending.begin() + 6, ending.end()));
}

}  // namespace
