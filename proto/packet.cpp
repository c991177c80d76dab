// 'g' packet framing: one packet to bytes on the line and back, with the
// protocol's 16-bit checksum. Nothing here knows about windows or sequence
// rules; the engine (gproto.cpp) decides what a packet means.
#include "proto/packet.h"

#include <cstring>

#include "line/line.h"
#include "local/log.h"

int16_t read_timeout = 1;

namespace {

constexpr uint8_t kStartByte = 0x10;
constexpr int kHeaderRest = 5;  // size field, check low, check high, ctl, header check
constexpr uint8_t kSizeControl = 9;
constexpr uint8_t kSizeData64 = 2;
constexpr uint16_t kCheckBase = 0xAAAA;
constexpr uint8_t kKindData = 0x80;
constexpr uint8_t kKindShort = 0x40;

// The reader's position between calls: looking for a start byte (both
// clear), header due (start_seen), data area due (data_pending).
bool start_seen = false;
bool data_pending = false;
uint8_t header[kHeaderRest];

uint8_t data_area[kPacketDataSize];  // outgoing data area

enum HeaderField { kSize = 0, kCheckLow, kCheckHigh, kCtl, kHeaderCheck };

uint16_t rotate_left(uint16_t v) { return static_cast<uint16_t>(v << 1 | v >> 15); }

uint8_t control_byte(int type, int y, int x, int length) {
  switch (type) {
    case kPacketData: {
      uint8_t ctl = static_cast<uint8_t>(kKindData | (x & 7) << 3 | (y & 7));
      return length < kPacketDataSize ? ctl | kKindShort : ctl;
    }
    case kPacketNak:
    case kPacketAck:
      return static_cast<uint8_t>(type << 3 | (y & 7));
    case kPacketInitC:
    case kPacketInitA:
      return static_cast<uint8_t>(type << 3 | 3);  // window size 3
    case kPacketInitB:
      return static_cast<uint8_t>(type << 3 | 1);  // data area 32 << 1 = 64
    default:  // CLOSE, selective reject: no argument
      return static_cast<uint8_t>((type & 7) << 3);
  }
}

// The data area of a data packet: the block itself, or for a short packet
// the short count and the first 63 bytes of the block (the bytes after the
// data are padding, covered by the check).
void build_data_area(const uint8_t* block, int length) {
  if (length >= kPacketDataSize) {
    std::memcpy(data_area, block, kPacketDataSize);
    return;
  }
  data_area[0] = static_cast<uint8_t>(kPacketDataSize - length);
  std::memcpy(data_area + 1, block, kPacketDataSize - 1);
}

uint16_t data_check(const uint8_t* area, uint8_t ctl) {
  return static_cast<uint16_t>(kCheckBase - (packet_checksum(area, kPacketDataSize) ^ ctl));
}

// Skips bytes up to a start byte (bit 7 ignored). False when the line ran dry.
bool find_start() {
  uint8_t byte = 0;
  for (;;) {
    if (line_read(&byte, 1, read_timeout) == 0) return false;
    if ((byte & 0x7F) == kStartByte) return true;
  }
}

void trace_received(int type, int y, int x, int length, unsigned received, unsigned computed,
                    const uint8_t* buffer) {
  logmsg(kLogPackets, "rec  packet type %d, num=%d, n=%d, len=%d", type, y, x, length);
  logmsg(kLogWindow, "  checksum rec = %x comp = %x, data=\n|%s|", received, computed,
         reinterpret_cast<const char*>(buffer));
}

// The data area of the header in the store has been read into buffer:
// check it and unpack it. Returns the packet code.
int finish_data_packet(int* y, int* x, int* length, uint8_t* buffer) {
  uint8_t ctl = header[kCtl];
  *x = (ctl & 0x3F) >> 3;
  *y = ctl & 7;
  unsigned received = header[kCheckLow] | header[kCheckHigh] << 8;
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
  *length = n;
  trace_received(kPacketData, *y, *x, n, received, computed, buffer);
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

void packet_write(int type, int y, int x, int length, const uint8_t* block) {
  if (length > kPacketDataSize) length = kPacketDataSize;
  if (length < 0) length = 0;
  logmsg(kLogPackets, "send packet type %d, num=%d, n=%d, len=%d", type, y, x, length);
  logmsg(kLogPackets, "data =\n|%.*s|", length, reinterpret_cast<const char*>(block));

  uint8_t ctl = control_byte(type, y, x, length);
  bool is_data = type == kPacketData;
  uint8_t size = is_data ? kSizeData64 : kSizeControl;
  uint16_t check;
  if (is_data) {
    build_data_area(block, length);
    check = data_check(data_area, ctl);
  } else {
    check = static_cast<uint16_t>(kCheckBase - ctl);
  }
  uint8_t low = check & 0xFF, high = check >> 8;
  uint8_t bytes[6] = {kStartByte, size, low, high, ctl,
                      static_cast<uint8_t>(size ^ low ^ high ^ ctl)};
  line_write(bytes, sizeof bytes);
  if (is_data) line_write(data_area, kPacketDataSize);
}

int packet_read(int* y, int* x, int* length, uint8_t* buffer) {
  if (!start_seen && !data_pending) {
    if (!find_start()) return kPacketNothing;
    start_seen = true;
  }
  if (start_seen) {
    if (line_read(header, kHeaderRest, read_timeout) < kHeaderRest) return kPacketNothing;
    start_seen = false;
    uint8_t v = header[kSize] ^ header[kCheckLow] ^ header[kCheckHigh] ^ header[kCtl] ^
                header[kHeaderCheck];
    logmsg(kLogHeaders, "prpkt %02x %02x %02x %02x %02x .. %02x ", header[0], header[1], header[2],
           header[3], header[4], v);
    if (v != 0) {
      logmsg(kLogCall, "****bad header****");
      return kPacketBad;
    }
    header[kSize] &= 0x7F;
    if (header[kSize] == kSizeControl) {
      *length = 0;
      *y = header[kCtl] & 7;
      *x = 0;
      buffer[0] = 0;
      int type = header[kCtl] >> 3;
      trace_received(type, *y, *x, 0, 0, 0, buffer);
      return type;
    }
    data_pending = true;
    // Any other size: its data area is still read as 64 bytes on the next
    // call and checked against this header.
    if (header[kSize] != kSizeData64) return kPacketBadSize;
  }
  if (line_read(buffer, kPacketDataSize, read_timeout) < kPacketDataSize) return kPacketNothing;
  data_pending = false;
  return finish_data_packet(y, x, length, buffer);
}

void packet_reset_reader() {
  start_seen = false;
  data_pending = false;
}
