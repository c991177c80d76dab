// The 'g' packet format: checksum values, the exact bytes the engine puts on
// the line, and what the packet reader accepts and rejects; the engine runs
// against a scripted peer on an in-memory wire (support/engine_pair.h).
#include <gtest/gtest.h>

#include <algorithm>

#include "proto/gproto.h"
#include "proto/packet.h"
#include "support/engine_pair.h"

using proto_test::Bytes;
using proto_test::control_packet;
using proto_test::data_packet;
using proto_test::EnginePair;
using proto_test::hex_bytes;
using proto_test::hex_text;
using proto_test::Packet;
using proto_test::Side;

namespace {

Bytes header_of(const Packet& p) { return Bytes(p.bytes.begin(), p.bytes.begin() + 6); }

// Reads packets until one equals `want` (other packets, such as repeated
// ACKs, may come between).
::testing::AssertionResult sees(Side& peer, const std::string& name, const Bytes& want) {
  std::string got;
  while (auto p = peer.next_packet(5)) {
    Bytes head = header_of(*p);
    if (head == want) return ::testing::AssertionSuccess();
    got += " [" + hex_text(head) + "]";
  }
  return ::testing::AssertionFailure() << name << " " << hex_text(want) << " not seen; got" << got;
}

// The engine's side: open, send the blocks, take `gets` packets (each as a
// line "len=N hex=..."), close.
void engine_script(Side& engine, const std::vector<Bytes>& sends, int gets, std::string* got) {
  engine.link().limits = {3, 64};  // announces what every 'g' peer takes
  ASSERT_EQ(g_open(engine.link()), 0);
  for (Bytes block : sends) {
    int n = static_cast<int>(block.size());
    block.resize(64);
    ASSERT_EQ(g_send(engine.link(), block.data(), n, 0), 0);
  }
  for (int i = 0; i < gets; ++i) {
    static uint8_t buffer[kSlotSize];
    int length = 0;
    ASSERT_EQ(g_get(engine.link(), buffer, &length), 0);
    *got += "len=" + std::to_string(length) + " hex=" + hex_text(Bytes(buffer, buffer + length), false) + "\n";
  }
  g_close(engine.link());
}

}  // namespace

TEST(PacketChecksum, KnownValues) {
  struct Case {
    const char* what;
    Bytes area;
    uint16_t want;
  } cases[] = {
      {"64 zero bytes", Bytes(64, 0), 0x34A4},
      {"short \"abc\" area", [] {
         Bytes b(64, 0);
         b[0] = 0x3D, b[1] = 'a', b[2] = 'b', b[3] = 'c';
         return b;
       }(), 0x3481},
  };
  for (const Case& c : cases) EXPECT_EQ(packet_checksum(c.area.data(), 64), c.want) << c.what;
}

// One link run end to end, checking every kind of packet the engine writes
// against its bytes: the three INITs, data (short "abc", end-of-file), ACK,
// NAK and CLOSE.
TEST(PacketWire, EngineWritesExactBytes) {
  EnginePair pair;
  std::string got;
  pair.run([&](Side& engine) { engine_script(engine, {{'a', 'b', 'c'}, {0x01}, {}}, 6, &got); },
           [&](Side& peer) {
             std::vector<Packet> opening;
             ASSERT_TRUE(peer.open_link(&opening));
             std::vector<Bytes> open_headers;
             for (const Packet& p : opening) open_headers.push_back(header_of(p));
             for (const char* want : {"10 09 6f aa 3b f7", "10 09 79 aa 31 eb", "10 09 7f aa 2b f7"})
               EXPECT_NE(std::find(open_headers.begin(), open_headers.end(), hex_bytes(want)), open_headers.end())
                   << "INIT packet " << want;

             auto abc = peer.next_data(5), one = peer.next_data(5), eof = peer.next_data(5);
             ASSERT_TRUE(abc && one && eof);
             EXPECT_EQ(hex_text(header_of(*abc)), "10 02 61 76 c8 dd");
             EXPECT_EQ(hex_text(header_of(*eof)), "10 02 1f cf d8 0a");
             Bytes eof_area(64, 0);
             eof_area[0] = 0x40;
             EXPECT_EQ(Bytes(eof->bytes.begin() + 6, eof->bytes.end()), eof_area);

             peer.send(control_packet(kPacketAck, 3));
             for (int x = 1; x <= 5; ++x) peer.send(data_packet(x, 3, {static_cast<uint8_t>('0' + x)}));
             EXPECT_TRUE(sees(peer, "ACK 5", hex_bytes("10 09 85 aa 25 03")));
             Bytes bad = data_packet(6, 3, {'6'});
             bad[20] ^= 0x01;
             peer.send(bad);
             EXPECT_TRUE(sees(peer, "NAK 5", hex_bytes("10 09 95 aa 15 23")));
             peer.send(data_packet(6, 3, {'6'}));
             EXPECT_TRUE(sees(peer, "CLOSE", hex_bytes("10 09 a2 aa 08 09")));
             peer.send(control_packet(kPacketClose, 0));
           });
  EXPECT_EQ(got.substr(0, 15), "len=1 hex=31\nle") << got;
  std::string log = pair.side(0).log();
  EXPECT_NE(log.find("number of errors 1 and pkts xfered 9\n"), std::string::npos) << log;
}

// Start bytes with bit 7 set are taken; a packet trickling in over many
// polls is put together; a data area of another standard size is taken up
// to the size announced, a larger one rejected with a NAK, and so is a short
// count of 0 or above the data area. A control packet whose check value is
// wrong is dropped like any bad packet (answered with a NAK); one of type 0
// is no data packet.
TEST(PacketReader, AcceptsResumesAndRejects) {
  EnginePair pair;
  std::string got;
  Bytes block(128);
  for (int i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(i * 7);
  pair.run(
      [&](Side& engine) {
        engine.link().limits = {3, 128};
        ASSERT_EQ(g_open(engine.link()), 0);
        for (int i = 0; i < 3; ++i) {
          uint8_t buffer[kSlotSize];
          int length = 0;
          ASSERT_EQ(g_get(engine.link(), buffer, &length), 0);
          got += "len=" + std::to_string(length) + " hex=" + hex_text(Bytes(buffer, buffer + length), false) + "\n";
        }
        g_close(engine.link());
      },
      [&](Side& peer) {
        std::vector<Bytes> odd_inits;
        for (int type : {kPacketInitA, kPacketInitB, kPacketInitC}) {
          Bytes p = proto_test::init_packet(type);
          p[0] = 0x90;
          odd_inits.push_back(p);
        }
        ASSERT_TRUE(peer.open_link(nullptr, odd_inits));

        Bytes abc = data_packet(1, 0, {'a', 'b', 'c'});
        for (auto [from, to] : {std::pair{0, 1}, {1, 3}, {3, 6}, {6, 40}, {40, 70}}) {
          peer.send(Bytes(abc.begin() + from, abc.begin() + to));
          peer.wait(2);
        }
        ASSERT_TRUE(sees(peer, "ACK 1", control_packet(kPacketAck, 1)));

        Bytes bad_close = control_packet(kPacketClose, 0);
        bad_close[2] ^= 0x55;  // check byte wrong, header check kept right
        bad_close[5] ^= 0x55;
        peer.send(bad_close);
        EXPECT_TRUE(sees(peer, "NAK 1", control_packet(kPacketNak, 1)));
        peer.send(control_packet(0, 0));  // type 0 with its right check value

        peer.send(data_packet(2, 0, block, 128));
        ASSERT_TRUE(sees(peer, "ACK 2", control_packet(kPacketAck, 2)));
        peer.send(data_packet(3, 0, {'t', 'o', 'o'}, 256));
        EXPECT_TRUE(sees(peer, "NAK 2", control_packet(kPacketNak, 2))) << "larger than announced";

        for (uint8_t count : {0, 65}) {
          Bytes area(64, 0);
          area[0] = count;
          uint8_t ctl = 0xC0 | 3 << 3;
          uint16_t check = static_cast<uint16_t>(0xAAAA - (packet_checksum(area.data(), 64) ^ ctl));
          Bytes p = {0x10, 2, static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8), ctl, 0};
          p[5] = p[1] ^ p[2] ^ p[3] ^ p[4];
          p.resize(6 + area.size());
          std::copy(area.begin(), area.end(), p.begin() + 6);
          peer.send(p);
          EXPECT_TRUE(sees(peer, "NAK 2", control_packet(kPacketNak, 2))) << "short count " << int(count);
        }
        peer.send(data_packet(3, 0, {'z'}));
        EXPECT_TRUE(sees(peer, "CLOSE", control_packet(kPacketClose, 0)));
        peer.send(control_packet(kPacketClose, 0));
      });
  EXPECT_EQ(got, "len=3 hex=616263\nlen=128 hex=" + hex_text(block, false) + "\nlen=1 hex=7a\n");
  std::string log = pair.side(0).log();
  for (const char* line : {"***control check error***\n", "**got SCREW UP\n", "***size field 4 refused***\n",
                           "***bad short count 0***\n", "***bad short count 65***\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing in\n" << log;
}
