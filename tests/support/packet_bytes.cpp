#include "support/packet_bytes.h"

#include <algorithm>
#include <cstdio>

#include "proto/packet.h"

namespace proto_test {

namespace {

Bytes frame(uint8_t size, uint16_t check, uint8_t ctl) {
  uint8_t low = check & 0xFF, high = check >> 8;
  return {0x10, size, low, high, ctl, static_cast<uint8_t>(size ^ low ^ high ^ ctl)};
}

const uint8_t kControlArgument[8] = {0, 0, 0, 0, 0, 3, 1, 3};  // INITC, INITB, INITA fixed

}  // namespace

Bytes control_packet(int type, int y) {
  int arg = type == kPacketNak || type == kPacketAck ? y : kControlArgument[type & 7];
  uint8_t ctl = static_cast<uint8_t>(type << 3 | arg);
  return frame(9, static_cast<uint16_t>(0xAAAA - ctl), ctl);
}

Bytes data_packet(int x, int y, const Bytes& data) {
  uint8_t area[64] = {};
  uint8_t ctl = static_cast<uint8_t>(0x80 | x << 3 | y);
  if (data.size() >= 64) {
    std::copy(data.begin(), data.begin() + 64, area);
  } else {
    ctl |= 0x40;
    area[0] = static_cast<uint8_t>(64 - data.size());
    std::copy(data.begin(), data.end(), area + 1);
  }
  Bytes out = frame(2, static_cast<uint16_t>(0xAAAA - (packet_checksum(area, 64) ^ ctl)), ctl);
  out.insert(out.end(), area, area + 64);
  return out;
}

Bytes hex_bytes(const std::string& hex) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex_text(const Bytes& bytes, bool spaced) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, out.empty() || !spaced ? "%02x" : " %02x", b);
    out += two;
  }
  return out;
}

}  // namespace proto_test
