// 'g' packet framing: one packet to bytes and bytes back into one checked
// packet, with the protocol's 16-bit checksum. Nothing here knows about
// windows or sequence rules, nor about the line: the engine (gproto.cpp)
// moves the bytes and decides what a packet means.
#include "proto/packet.h"

#include <cstring>

#include "local/log.h"

namespace {

constexpr uint8_t kStartByte = 0x10;
constexpr int kHeaderRest = kPacketHeaderSize - 1;
constexpr uint8_t kSizeControl = 9;
constexpr uint8_t kSizeData64 = 2;
constexpr uint16_t kCheckBase = 0xAAAA;
constexpr uint8_t kKindData = 0x80;
constexpr uint8_t kKindShort = 0x40;

enum HeaderField { kSize = 0, kCheckLow, kCheckHigh, kCtl, kHeaderCheck };

uint16_t rotate_left(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }

uint8_t control_byte(int type, int y, int x, int length) {
  if (type != kPacketData) return static_cast<uint8_t>((type & 7) << 3 | (y & 7));
  uint8_t ctl = static_cast<uint8_t>(kKindData | (x & 7) << 3 | (y & 7));
  return length < kPacketDataSize ? ctl | kKindShort : ctl;
}

// The data area of a data packet: the block itself, or for a short packet
// the short count and the first 63 bytes of the block (the bytes after the
// data are padding, covered by the check).
void build_data_area(uint8_t* area, const uint8_t* block, int length) {
  if (length >= kPacketDataSize) {
    std::memcpy(area, block, kPacketDataSize);
    return;
  }
  area[0] = static_cast<uint8_t>(kPacketDataSize - length);
  std::memcpy(area + 1, block, kPacketDataSize - 1);
}

uint16_t data_check(const uint8_t* area, uint8_t ctl) {
  return static_cast<uint16_t>(kCheckBase - (packet_checksum(area, kPacketDataSize) ^ ctl));
}

void trace_received(int type, const PacketFields& p, unsigned received, unsigned computed,
                    const uint8_t* buffer) {
  logmsg(kLogPackets, "rec  packet type %d, num=%d, n=%d, len=%d", type, p.y, p.x, p.length);
  logmsg(kLogWindow, "  checksum rec = %x comp = %x, data=\n|%s|", received, computed,
         reinterpret_cast<const char*>(buffer));
}

// A header has come whole: check it and unpack a control packet, or note
// the data area that follows.
int take_header(PacketReader& reader, PacketFields* out, uint8_t* buffer) {
  uint8_t* header = reader.header;
  uint8_t v = header[kSize] ^ header[kCheckLow] ^ header[kCheckHigh] ^ header[kCtl] ^ header[kHeaderCheck];
  logmsg(kLogHeaders, "prpkt %02x %02x %02x %02x %02x .. %02x ", header[0], header[1], header[2], header[3],
         header[4], v);
  reader.position = PacketReader::kSeekStart;
  if (v != 0) {
    logmsg(kLogCall, "****bad header****");
    return kPacketBad;
  }
  header[kSize] &= 0x7F;
  if (header[kSize] == kSizeControl) {
    *out = {header[kCtl] & 7, 0, 0};
    buffer[0] = 0;
    int type = header[kCtl] >> 3;
    trace_received(type, *out, 0, 0, buffer);
    return type;
  }
  reader.position = PacketReader::kDataDue;
  // Any other size: its data area is still read as 64 bytes next and
  // checked against this header.
  return header[kSize] == kSizeData64 ? kPacketMore : kPacketBadSize;
}

// The data area of the header in the reader has come (in buffer): check it
// and unpack it.
int take_data(PacketReader& reader, PacketFields* out, uint8_t* buffer) {
  reader.position = PacketReader::kSeekStart;
  uint8_t ctl = reader.header[kCtl];
  unsigned received = reader.header[kCheckLow] | reader.header[kCheckHigh] << 8;
  unsigned computed = data_check(buffer, static_cast<uint8_t>(ctl | kKindData));
  if (computed != received) {
    logmsg(kLogStates, "***checksum error***");
    return kPacketBad;
  }
  int n = kPacketDataSize;
  if (ctl & kKindShort) {
    // A short count of 0 or above 64 cannot describe this data area; only
    // a faulty peer sends one, so the packet is rejected as bad.
    int count = buffer[0];
    if (count == 0 || count > kPacketDataSize) {
      logmsg(kLogStates, "***bad short count %d***", count);
      return kPacketBad;
    }
    n = kPacketDataSize - count;
    std::memmove(buffer, buffer + 1, n);
  }
  buffer[n] = 0;
  *out = {ctl & 7, (ctl & 0x3F) >> 3, n};
  trace_received(kPacketData, *out, received, computed, buffer);
  return kPacketData;
}

}  // namespace

uint16_t packet_checksum(const uint8_t* data, int n) {
  uint16_t sum = 0xFFFF;
  uint16_t acc = 0;
  uint16_t k = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) {
    sum = rotate_left(sum);
    uint16_t prev = sum;
    sum = static_cast<uint16_t>(sum + data[i]);
    acc = static_cast<uint16_t>(acc + (sum ^ k));
    if (sum <= prev) sum ^= acc;
    --k;
  }
  return sum;
}

int packet_encode(uint8_t* out, int type, int y, int x, int length, const uint8_t* block) {
  if (length > kPacketDataSize) length = kPacketDataSize;
  if (length < 0) length = 0;
  logmsg(kLogPackets, "send packet type %d, num=%d, n=%d, len=%d", type, y, x, length);
  int shown = type == kPacketData ? length : 0;
  logmsg(kLogPackets, "data =\n|%.*s|", shown, shown ? reinterpret_cast<const char*>(block) : "");

  uint8_t ctl = control_byte(type, y, x, length);
  bool is_data = type == kPacketData;
  uint8_t size = is_data ? kSizeData64 : kSizeControl;
  uint16_t check;
  if (is_data) {
    build_data_area(out + kPacketHeaderSize, block, length);
    check = data_check(out + kPacketHeaderSize, ctl);
  } else {
    check = static_cast<uint16_t>(kCheckBase - ctl);
  }
  uint8_t low = check & 0xFF, high = check >> 8;
  const uint8_t header[kPacketHeaderSize] = {kStartByte, size, low, high, ctl,
                                             static_cast<uint8_t>(size ^ low ^ high ^ ctl)};
  std::memcpy(out, header, sizeof header);
  return is_data ? kPacketHeaderSize + kPacketDataSize : kPacketHeaderSize;
}

int packet_wanted(const PacketReader& reader) {
  switch (reader.position) {
    case PacketReader::kSeekStart:
      return 1;
    case PacketReader::kHeaderDue:
      return kHeaderRest;
    case PacketReader::kDataDue:
      break;
  }
  return kPacketDataSize;
}

int packet_take(PacketReader& reader, const uint8_t* piece, PacketFields* out, uint8_t* buffer) {
  switch (reader.position) {
    case PacketReader::kSeekStart:
      if ((piece[0] & 0x7F) == kStartByte) reader.position = PacketReader::kHeaderDue;
      return kPacketMore;
    case PacketReader::kHeaderDue:
      std::memcpy(reader.header, piece, kHeaderRest);
      return take_header(reader, out, buffer);
    case PacketReader::kDataDue:
      break;
  }
  if (piece != buffer) std::memcpy(buffer, piece, kPacketDataSize);
  return take_data(reader, out, buffer);
}
