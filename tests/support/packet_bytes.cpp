/*
 * Builds 'g' packets byte by byte and turns bytes into hex text and back. Control and data packets
 * share one helper for the six-byte header, whose last byte is the XOR of the four before it; the
 * check covers the control byte alone or the data area as well.
 */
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

}  // namespace

// Type 1 with y 0 gives the bytes 10 09 a2 aa 08 09.
Bytes control_packet(int type, int y) {
  uint8_t ctl = static_cast<uint8_t>(type << 3 | (y & 7));
  return frame(9, static_cast<uint16_t>(0xAAAA - ctl), ctl);
}

Bytes init_packet(int type, int window, int size_code) {
  return control_packet(type, type == kPacketInitB ? size_code : window);
}

Bytes data_packet(int x, int y, const Bytes& data, int size) {
  Bytes area(static_cast<size_t>(size), 0);
  uint8_t ctl = static_cast<uint8_t>(0x80 | x << 3 | y);
  if (data.size() >= area.size()) {
    std::copy(data.begin(), data.begin() + size, area.begin());
  } else {
    ctl |= 0x40;
    size_t count = area.size() - data.size();
    // The count is area size minus data size: 10 bytes in 64 give 54, one byte 36 hex; 56 in 256
    // give 200, stored as C8 01, low seven bits first.
    size_t skip = count < 128 ? 1 : 2;
    area[0] = static_cast<uint8_t>(count < 128 ? count : (count & 0x7F) | 0x80);
    if (skip == 2) area[1] = static_cast<uint8_t>(count >> 7);
    std::copy(data.begin(), data.end(), area.begin() + static_cast<long>(skip));
  }
  // Size 64 ends with k at 2.
  int k = 1;
  while ((32 << (k - 1)) < size) ++k;
  Bytes out = frame(static_cast<uint8_t>(k), static_cast<uint16_t>(0xAAAA - (packet_checksum(area.data(), size) ^ ctl)),
                    ctl);
  out.resize(6 + area.size());
  std::copy(area.begin(), area.end(), out.begin() + 6);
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
