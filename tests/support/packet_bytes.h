// 'g' packets as bytes, built independently of the engine's own writer, for
// the protocol tests' scripted peers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace proto_test {

using Bytes = std::vector<uint8_t>;

// One packet as it came off the line.
struct Packet {
  Bytes bytes;  // header (6) and data area when there is one
  uint8_t ctl() const { return bytes[4]; }
  bool is_data() const { return bytes[1] >= 1 && bytes[1] <= 8; }
  int data_size() const { return is_data() ? 32 << (bytes[1] - 1) : 0; }
  int type() const { return is_data() ? 0 : ctl() >> 3; }
  int x() const { return (ctl() >> 3) & 7; }
  int y() const { return ctl() & 7; }
};

// Packets built independently of the engine's own writer. A control
// packet's argument is y, whatever its type; an INIT packet announces a
// window (INITA, INITC) or a size code (INITB), by default 3 and 1 (64).
Bytes control_packet(int type, int y);
Bytes init_packet(int type, int window = 3, int size_code = 1);
// A data packet of `size` (a standard size): full when data fills it, else
// short (the count in one byte, or two from 128 on; data; zero padding).
Bytes data_packet(int x, int y, const Bytes& data, int size = 64);
Bytes hex_bytes(const std::string& hex);  // "10 09 a2" or "1009a2"
std::string hex_text(const Bytes& bytes, bool spaced = true);

}  // namespace proto_test
