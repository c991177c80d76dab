// Two 'g' engines on the in-memory wire: files both ways with packets held
// while both sides send, on a line with realistic faults, and on one with
// too many.
#include <gtest/gtest.h>

#include <iostream>

#include "proto/gproto.h"
#include "support/engine_pair.h"
#include "support/harness.h"

using proto_test::EnginePair;
using proto_test::LineFaults;
using proto_test::Side;

namespace {

// What arrived, compared with what was sent. The 'g' checksum barely covers
// the first byte of a data area (most changes of it go unnoticed), so a
// difference there is counted as the protocol's blind spot; any other
// difference, or more bytes than were sent, is wrong data delivered as good.
struct Delivery {
  bool complete = false;
  long wrong_at = -1;  // first byte wrong outside the blind spot, -1: none
  int blind_spot_misses = 0;
};

Delivery compare(const std::string& sent, const std::string& got) {
  Delivery d;
  if (got.size() > sent.size()) d.wrong_at = static_cast<long>(sent.size());
  for (size_t i = 0; i < got.size() && i < sent.size() && d.wrong_at < 0; ++i) {
    if (got[i] == sent[i]) continue;
    if (i % 64 == 0)
      ++d.blind_spot_misses;
    else
      d.wrong_at = static_cast<long>(i);
  }
  d.complete = d.wrong_at < 0 && got.size() == sent.size();
  return d;
}

struct Exchange {
  int a_result = 0, b_result = 0;  // 0: every step of the side succeeded
  Delivery a_to_b, b_to_a;
  std::string story;
};

// A sends its file, then receives B's; B the other way round. Each
// confirms a file it received whole with the message "CY".
Exchange exchange(size_t a_size, size_t b_size, const LineFaults& faults) {
  std::string a = harness::random_bytes(a_size, 11), b = harness::random_bytes(b_size, 22), a_got, b_got;
  EnginePair pair(1);
  if (faults.corrupt || faults.drop || faults.dup || faults.insert) {
    LineFaults other = faults;
    other.seed = faults.seed * 7919 + 1;
    pair.filter[0] = proto_test::faulty_line(faults);
    pair.filter[1] = proto_test::faulty_line(other);
  }
  Exchange r;
  pair.run(
      [&](Side& s) {
        GLink& link = s.link();
        r.a_result = g_open(link) != 0 || proto_test::send_file(link, a) != 0 ||
                     proto_test::get_message(link) != "CY" || proto_test::receive_file(link, &b_got) != 0 ||
                     proto_test::send_message(link, "CY") != 0;
        if (r.a_result == 0) {
          uint8_t block[kSlotSize];
          int length = 0;
          g_get(link, block, &length);  // lingers until the peer's CLOSE
        }
        g_close(link);
      },
      [&](Side& s) {
        GLink& link = s.link();
        r.b_result = g_open(link) != 0 || proto_test::receive_file(link, &a_got) != 0 ||
                     proto_test::send_message(link, "CY") != 0 || proto_test::send_file(link, b) != 0 ||
                     proto_test::get_message(link) != "CY";
        g_close(link);
      });
  r.a_to_b = compare(a, a_got);
  r.b_to_a = compare(b, b_got);
  r.story = "A:\n" + pair.side(0).log() + "\nB:\n" + pair.side(1).log();
  return r;
}

}  // namespace

TEST(EngineFaults, CleanLineMovesFilesBothWaysIntact) {
  Exchange r = exchange(300000, 200000, {});
  EXPECT_EQ(r.a_result, 0) << r.story;
  EXPECT_EQ(r.b_result, 0) << r.story;
  EXPECT_TRUE(r.a_to_b.complete && r.a_to_b.blind_spot_misses == 0);
  EXPECT_TRUE(r.b_to_a.complete && r.b_to_a.blind_spot_misses == 0);
}

// Both sides send four packets at once (two blocks, a short one and the
// end mark): the fourth send waits for the window, and meanwhile each side
// accepts two of the other's packets; they must be delivered later in
// order, losing none.
TEST(EngineFaults, PacketsAcceptedWhileSendingAreDeliveredInOrder) {
  std::string a = harness::random_bytes(150, 33), b = harness::random_bytes(140, 44), a_got, b_got;
  EnginePair pair(1);
  auto side = [](const std::string& mine, std::string* theirs) {
    return [&mine, theirs](Side& s) {
      GLink& link = s.link();
      EXPECT_EQ(g_open(link), 0);
      EXPECT_EQ(proto_test::send_file(link, mine), 0);
      EXPECT_EQ(proto_test::receive_file(link, theirs), 0);
      EXPECT_EQ(proto_test::send_message(link, "CY"), 0);
      EXPECT_EQ(proto_test::get_message(link), "CY");
      g_close(link);
    };
  };
  pair.run(side(a, &b_got), side(b, &a_got));
  EXPECT_EQ(a_got, a);
  EXPECT_EQ(b_got, b);
}

// About one fault in 10,000 bytes of each kind together: every block
// arrives, in order, except what the checksum cannot see.
TEST(EngineFaults, RealisticFaultsAreRepaired) {
  for (unsigned seed : {7u, 8u, 9u}) {
    Exchange r = exchange(100000, 100000, {seed, 40000, 40000, 40000, 40000});
    EXPECT_EQ(r.a_result, 0) << "seed " << seed << "\n" << r.story;
    EXPECT_EQ(r.b_result, 0) << "seed " << seed << "\n" << r.story;
    for (const Delivery& d : {r.a_to_b, r.b_to_a}) {
      EXPECT_TRUE(d.complete) << "seed " << seed << " wrong at " << d.wrong_at;
      if (d.blind_spot_misses) std::cout << "undetected first-byte faults: " << d.blind_spot_misses << "\n";
    }
  }
}

// Far too many faults: both sides give the link up with -1, and nothing
// wrong is delivered as good (beyond the checksum's blind spot).
TEST(EngineFaults, TooManyFaultsEndTheLinkOnBothSides) {
  Exchange r = exchange(100000, 100000, {9, 300, 300, 300, 300});
  EXPECT_NE(r.a_result, 0);
  EXPECT_NE(r.b_result, 0);
  EXPECT_FALSE(r.a_to_b.complete);
  EXPECT_EQ(r.a_to_b.wrong_at, -1) << r.story;
  EXPECT_EQ(r.b_to_a.wrong_at, -1) << r.story;
}

// Good packets pay errors back: one data packet in twenty damaged on the way
// gives more rejects over the file than the error limit, yet the link
// never comes near the limit, and the file arrives whole.
TEST(EngineFaults, ErrorsAreRepaidByGoodPackets) {
  std::string file = harness::random_bytes(4000 * 64, 5), got;
  EnginePair pair(1);
  int writes = 0;
  pair.filter[0] = [&writes](proto_test::Bytes& bytes) {
    if (bytes.size() > 6 && ++writes % 20 == 0) bytes[40] ^= 0x20;
  };
  GprotoStats sender{}, receiver{};
  pair.run(
      [&](Side& s) {
        s.link().limits = {3, 64};
        ASSERT_EQ(g_open(s.link()), 0);
        EXPECT_EQ(proto_test::send_file(s.link(), file), 0);
        EXPECT_EQ(proto_test::get_message(s.link()), "CY");
        sender = g_stats(s.link());
        g_close(s.link());
      },
      [&](Side& s) {
        ASSERT_EQ(g_open(s.link()), 0);
        EXPECT_EQ(proto_test::receive_file(s.link(), &got), 0);
        receiver = g_stats(s.link());
        EXPECT_EQ(proto_test::send_message(s.link(), "CY"), 0);
        g_close(s.link());
      });
  EXPECT_TRUE(got == file) << got.size() << " of " << file.size() << " bytes";
  EXPECT_GT(writes / 20, 200) << "more damaged packets than the error limit";
  EXPECT_LT(sender.errors, 50);
  EXPECT_LT(receiver.errors, 50);
}
