// 'g' packet framing: one packet to bytes and bytes back into one checked
// packet, with the protocol's 16-bit checksum. Nothing here knows about
// windows or sequence rules, nor about the line: the engine (gproto.cpp)
// moves the bytes and decides what a packet means.
#include "proto/packet.h"

#include <algorithm>
#include <cstring>

#include "local/log.h"

namespace {

constexpr uint8_t kStartByte = 0x10;
constexpr int kHeaderRest = kPacketHeaderSize - 1;
constexpr uint8_t kSizeControl = 9;
constexpr uint16_t kCheckBase = 0xAAAA;
constexpr uint8_t kKindData = 0x80;
constexpr uint8_t kKindShort = 0x40;
constexpr uint8_t kLongCount = 0x80;  // a short count of 128 or more takes two bytes

enum HeaderField { kSize = 0, kCheckLow, kCheckHigh, kCtl, kHeaderCheck };

uint16_t rotate_left(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }

uint8_t control_byte(int type, int y, int x, int length, int size) {
  if (type != kPacketData) return static_cast<uint8_t>((type & 7) << 3 | (y & 7));
  uint8_t ctl = static_cast<uint8_t>(kKindData | (x & 7) << 3 | (y & 7));
  return length < size ? ctl | kKindShort : ctl;
}

// The data area of a data packet: the block itself, or for a short packet
// the short count (size - length: one byte below 128, else two, the low
// seven bits first with the top bit set) and the block's first bytes after
// it (the bytes after the data are padding, covered by the check).
void build_data_area(uint8_t* area, const uint8_t* block, int length, int size) {
  if (length >= size) {
    std::memcpy(area, block, static_cast<size_t>(size));
    return;
  }
  int count = size - length;
  int skip = count < kLongCount ? 1 : 2;
  area[0] = static_cast<uint8_t>(count < kLongCount ? count : (count & 0x7F) | kLongCount);
  area[1] = static_cast<uint8_t>(count >> 7);  // overwritten by data when the count is one byte
  std::memcpy(area + skip, block, static_cast<size_t>(size - skip));
}

uint16_t data_check(const uint8_t* area, int size, uint8_t ctl) {
  return static_cast<uint16_t>(kCheckBase - (packet_checksum(area, size) ^ ctl));
}

uint16_t control_check(uint8_t ctl) { return static_cast<uint16_t>(kCheckBase - ctl); }

void trace_received(int type, const PacketFields& p, unsigned received, unsigned computed,
                    const uint8_t* buffer) {
  logmsg(kLogPackets, "rec  packet type %d, num=%d, n=%d, len=%d", type, p.y, p.x, p.length);
  // The data on a line of its own, so that each line of LOGFILE has its
  // run's process id.
  logmsg(kLogWindow, "  checksum rec = %x comp = %x, data=", received, computed);
  logmsg(kLogWindow, "|%s|", reinterpret_cast<const char*>(buffer));
}

// A checked control packet: its check value must be the one its control
// byte gives, or it is dropped as bad; a type the protocol does not define
// is reported as such, never as data.
int take_control(const uint8_t* header, PacketFields* out, uint8_t* buffer) {
  uint8_t ctl = header[kCtl];
  unsigned received = header[kCheckLow] | header[kCheckHigh] << 8;
  if (received != control_check(ctl)) {
    logmsg(kLogStates, "***control check error***");
    return kPacketBad;
  }
  *out = {ctl & 7, 0, 0};
  buffer[0] = 0;
  int type = ctl >> 3;
  trace_received(type, *out, received, received, buffer);
  return type >= kPacketClose && type <= kPacketInitA ? type : kPacketUnknown;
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
  int k = header[kSize] & 0x7F;
  if (k == kSizeControl) return take_control(header, out, buffer);
  int size = k >= 1 && k <= 8 ? packet_size_of_code(k - 1) : 0;
  if (size == 0 || size > reader.largest) {
    logmsg(kLogStates, "***size field %d refused***", k);
    return kPacketBad;
  }
  reader.data_size = static_cast<int16_t>(size);
  reader.data_have = 0;
  reader.position = PacketReader::kDataDue;
  return kPacketMore;
}

// The short count at the head of a short packet's data area and the bytes
// it takes; 0 when it cannot describe this data area (only a faulty peer
// sends such a count with a right check value).
int short_count(const uint8_t* area, int size, int* skip) {
  int count = area[0];
  *skip = 1;
  if (count & kLongCount) {
    count = (count & 0x7F) | area[1] << 7;
    *skip = 2;
  }
  return count >= *skip && count <= size ? count : 0;
}

// The data area of the header in the reader has come (in buffer): check it
// and unpack it.
int take_data(PacketReader& reader, PacketFields* out, uint8_t* buffer) {
  reader.position = PacketReader::kSeekStart;
  int size = reader.data_size;
  uint8_t ctl = reader.header[kCtl];
  unsigned received = reader.header[kCheckLow] | reader.header[kCheckHigh] << 8;
  unsigned computed = data_check(buffer, size, static_cast<uint8_t>(ctl | kKindData));
  if (computed != received) {
    logmsg(kLogStates, "***checksum error***");
    return kPacketBad;
  }
  int n = size;
  if (ctl & kKindShort) {
    int skip = 1;
    int count = short_count(buffer, size, &skip);
    if (count == 0) {
      logmsg(kLogStates, "***bad short count %d***", buffer[0]);
      return kPacketBad;
    }
    n = size - count;
    std::memmove(buffer, buffer + skip, static_cast<size_t>(n));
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

int packet_size_of_code(int code) { return code >= 0 && code <= 7 ? 32 << code : 0; }

int packet_code_for(int size) {
  int code = 0;
  while (code < 7 && packet_size_of_code(code + 1) <= size) ++code;
  return code;
}

int packet_encode(uint8_t* out, int type, int y, int x, int length, const uint8_t* block, int size) {
  bool is_data = type == kPacketData;
  if (!is_data) length = 0;
  if (length > size) length = size;
  if (length < 0) length = 0;
  logmsg(kLogPackets, "send packet type %d, num=%d, n=%d, len=%d", type, y, x, length);
  logmsg(kLogPackets, "data =");
  logmsg(kLogPackets, "|%.*s|", length, length ? reinterpret_cast<const char*>(block) : "");

  uint8_t ctl = control_byte(type, y, x, length, size);
  uint8_t k = is_data ? static_cast<uint8_t>(packet_code_for(size) + 1) : kSizeControl;
  uint16_t check;
  if (is_data) {
    build_data_area(out + kPacketHeaderSize, block, length, size);
    check = data_check(out + kPacketHeaderSize, size, ctl);
  } else {
    check = control_check(ctl);
  }
  uint8_t low = check & 0xFF, high = check >> 8;
  const uint8_t header[kPacketHeaderSize] = {kStartByte, k, low, high, ctl,
                                             static_cast<uint8_t>(k ^ low ^ high ^ ctl)};
  std::memcpy(out, header, sizeof header);
  return is_data ? kPacketHeaderSize + size : kPacketHeaderSize;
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
  return std::min(reader.data_size - reader.data_have, kPacketPieceSize);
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
  int n = packet_wanted(reader);
  uint8_t* into = buffer + reader.data_have;
  if (piece != into) std::memcpy(into, piece, static_cast<size_t>(n));
  reader.data_have = static_cast<int16_t>(reader.data_have + n);
  if (reader.data_have < reader.data_size) return kPacketMore;
  return take_data(reader, out, buffer);
}
