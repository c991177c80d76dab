// 'g' packet framing: one packet to bytes and bytes back into one checked
// packet, with the protocol's 16-bit checksum. Nothing here touches the line:
// the engine (gproto.cpp) reads and writes the bytes, and decides what a
// packet means.
#pragma once
#include <cstdint>

enum PacketType : int {
  kPacketData = 0,
  kPacketClose = 1,
  kPacketNak = 2,
  kPacketSrej = 3,
  kPacketAck = 4,
  kPacketInitC = 5,
  kPacketInitB = 6,
  kPacketInitA = 7,
};
// packet_take results besides the packet types above.
constexpr int kPacketBad = 10;
constexpr int kPacketNothing = 11;
constexpr int kPacketMore = 12;  // the piece was taken; the packet needs the next one
constexpr int kPacketBadSize = -5;

constexpr int kPacketDataSize = 64;
constexpr int kPacketHeaderSize = 6;
constexpr int kPacketLargest = kPacketHeaderSize + kPacketDataSize;

uint16_t packet_checksum(const uint8_t* data, int n);

// Builds one packet into out (room for kPacketLargest bytes) and returns
// its length. For a control packet y is the argument (the last sequence
// number received for ACK and NAK, the window or size for INIT) and x,
// length and block are not used; for a data packet x is its sequence
// number, y the piggybacked acknowledgement, and the first length bytes of
// block (0-64) its data, followed in the data area by the block's next bytes.
int packet_encode(uint8_t* out, int type, int y, int x, int length, const uint8_t* block);

// A packet as decoded.
struct PacketFields {
  int y;       // acknowledgement of a data packet, argument of a control packet
  int x;       // sequence number of a data packet, 0 for a control packet
  int length;  // data bytes, 0 for a control packet
};

// The reader's position between pieces: looking for a start byte, the five
// header bytes after it due, or the data area of a checked header due.
struct PacketReader {
  enum Position : uint8_t { kSeekStart, kHeaderDue, kDataDue };
  Position position = kSeekStart;
  uint8_t header[kPacketHeaderSize - 1] = {};  // size field, check low, check high, ctl, header check
};

// The bytes the reader's next piece needs: 1 while looking for a start byte,
// 5 for a header, 64 for a data area. A reader is fed whole pieces only, so
// a slow line never leaves half a piece taken.
int packet_wanted(const PacketReader& reader);

// Takes one whole piece (packet_wanted bytes at `piece`). Returns
// kPacketMore when the packet needs another piece, else the packet's code:
// a type above (data, 0-64 bytes in buffer followed by a zero byte; control
// 1-31 with buffer[0] = 0), kPacketBad for a failed check, or kPacketBadSize
// for a checked header of an unknown size (its 64-byte data area is read
// next and checked against it). buffer holds kPacketDataSize + 1 bytes and
// may be the piece itself.
int packet_take(PacketReader& reader, const uint8_t* piece, PacketFields* out, uint8_t* buffer);
