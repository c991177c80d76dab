// A scripted 'g' peer for the protocol tests: the engine runs in the
// proto_engine_peer program over its emulated COM1, wired to a TCP socket
// that the test holds; the test reads the engine's packets and writes
// hand-made ones, byte for byte.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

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

class RawPeer {
 public:
  // Starts proto_engine_peer with the steps at the debug level, with the
  // emulated clock setting (e.g. "fast:10").
  RawPeer(const std::vector<std::string>& steps, int debug, const std::string& clock);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  void send(const Bytes& bytes);
  // The next packet the engine sends, within `seconds` of real time.
  std::optional<Packet> next_packet(double seconds);
  // The next data packet, skipping control packets.
  std::optional<Packet> next_data(double seconds);
  // Answers the engine's INITA with the three packets given (by default
  // INITA, INITB, INITC) and reads until the engine's INITC; the packets read
  // go to *seen. False when that does not come.
  bool open_link(std::vector<Packet>* seen = nullptr, const std::vector<Bytes>& answer = {});
  // Waits for the engine program to end.
  harness::Result finish(double seconds);

 private:
  bool read_exact(uint8_t* out, size_t n, double seconds);
  int fd_ = -1;
  std::unique_ptr<harness::Process> engine_;
};

}  // namespace proto_test
