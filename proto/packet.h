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
constexpr int kPacketMore = 12;     // the piece was taken; the packet needs the next one
constexpr int kPacketUnknown = 13;  // a checked control packet of no type the protocol defines

// Data areas come in the protocol's standard sizes, 32 << code for the
// size codes 0-7 (the header's size field is the code plus one): 32 to
// 4096 bytes. 64 is the size every 'g' peer takes.
constexpr int kPacketDataSize = 64;
constexpr int kPacketLargestData = 4096;
constexpr int kPacketHeaderSize = 6;
constexpr int kPacketLargest = kPacketHeaderSize + kPacketLargestData;

// The size of a code (0-7), and the code of the largest standard size not
// above `size` (at least 0, for 32 bytes).
int packet_size_of_code(int code);
int packet_code_for(int size);

uint16_t packet_checksum(const uint8_t* data, int n);

// Builds one packet into out (room for kPacketLargest bytes) and returns
// its length. For a control packet y is the argument (the last sequence
// number received for ACK and NAK, the window or size code for INIT) and
// x, length, block and size are not used. For a data packet x is its
// sequence number, y the piggybacked acknowledgement, size its data area (a
// standard size) and the first length bytes of block (0 to size) its data,
// followed in the data area by the block's next bytes; block holds size
// bytes.
int packet_encode(uint8_t* out, int type, int y, int x, int length, const uint8_t* block, int size);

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
  int16_t data_size = 0;                      // of the data area due
  int16_t data_have = 0;                      // of it taken so far
  int16_t largest = kPacketDataSize;          // the largest data area taken; larger is bad
};

// A data area comes in pieces of at most this many bytes, well within the
// serial driver's receive ring.
constexpr int kPacketPieceSize = 256;

// The bytes the reader's next piece needs: 1 while looking for a start byte,
// 5 for a header, the next part of a data area. A reader is fed whole
// pieces only, so a slow line never leaves half a piece taken.
int packet_wanted(const PacketReader& reader);

// Takes one whole piece (packet_wanted bytes at `piece`). Returns
// kPacketMore when the packet needs another piece, else the packet's code:
// data (its bytes in buffer followed by a zero byte), a control type 1-7
// (buffer[0] = 0), kPacketUnknown, or kPacketBad for a failed check or a
// size field that names no data area this reader takes. buffer holds
// reader.largest + 1 bytes; a piece of a data area is put at buffer +
// data_have, where it may already be.
int packet_take(PacketReader& reader, const uint8_t* piece, PacketFields* out, uint8_t* buffer);
