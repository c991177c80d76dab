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
  Bytes bytes;  // header (6) and data area (64) when there is one
  uint8_t ctl() const { return bytes[4]; }
  bool is_data() const { return bytes[1] == 2; }
  int type() const { return is_data() ? 0 : ctl() >> 3; }
  int x() const { return (ctl() >> 3) & 7; }
  int y() const { return ctl() & 7; }
};

// Packets built independently of the engine's own writer.
Bytes control_packet(int type, int y);
// A data packet: full for 64 bytes, else short (count byte, data, zero padding).
Bytes data_packet(int x, int y, const Bytes& data);
Bytes hex_bytes(const std::string& hex);  // "10 09 a2" or "1009a2"
std::string hex_text(const Bytes& bytes, bool spaced = true);

}  // namespace proto_test
