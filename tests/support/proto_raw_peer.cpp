/*
 * Plays one end of a 'g' link by hand: it listens on a loopback port, starts the engine program
 * with its COM1 wired there, and keeps the one accepted socket until it is destroyed. The free
 * functions build packets and convert hex; send writes such bytes unchanged, and next_packet cuts
 * the incoming stream back into packets, on which next_data and open_link rest. A read that runs
 * out of time gives an empty result, while failing to connect or to write throws.
 */
#include "support/proto_raw_peer.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "proto/packet.h"

namespace proto_test {

namespace {

using Clock = std::chrono::steady_clock;

Bytes frame(uint8_t size, uint16_t check, uint8_t ctl) {
  uint8_t low = check & 0xFF, high = check >> 8;
  return {0x10, size, low, high, ctl, static_cast<uint8_t>(size ^ low ^ high ^ ctl)};
}

const uint8_t kControlArgument[8] = {0, 0, 0, 0, 0, 3, 1, 3};  // INITC, INITB, INITA fixed

// Port 0 in the zeroed address lets the system pick a free port; getsockname then tells which one.
int listen_any_port(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen");
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Bytes control_packet(int type, int y) {
  // Only NAK and ACK carry the caller's y; other types take their argument from the table, so type
  // 7 gives 7 << 3 | 3, or 3B hex, whatever y is.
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
    // The short form is used below 64 bytes, so the count has a byte to sit in: 63 bytes of data
    // give count 1 and fill the area exactly, no data gives count 64.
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
  // An odd last digit is dropped.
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

RawPeer::RawPeer(const std::vector<std::string>& steps, int debug, const std::string& clock) {
  int port = 0;
  // The listener must exist before the engine starts, since the engine connects to this port.
  int listen_fd = listen_any_port(&port);
  std::vector<std::string> argv = {harness::bin("proto_engine_peer"), "-x", std::to_string(debug)};
  argv.insert(argv.end(), steps.begin(), steps.end());
  engine_ = std::make_unique<harness::Process>(
      argv, harness::Env{{"COM1", "tcp:127.0.0.1:" + std::to_string(port)}, {"PC_CLOCK", clock}});
  pollfd p{listen_fd, POLLIN, 0};
  if (poll(&p, 1, 10000) > 0) fd_ = accept(listen_fd, nullptr, nullptr);
  // Closed before the check below, so that the throw leaves no descriptor open.
  close(listen_fd);
  if (fd_ < 0) throw std::runtime_error("the engine did not connect");
  // Small packets go out at once instead of being held back to be joined.
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) close(fd_);
}

// An engine that has already ended (after its CLOSE) may leave packets of
// its own still to be read; answers to them find the socket closed, which is
// not a failure of the test, so they must not raise SIGPIPE or throw.
void RawPeer::send(const Bytes& bytes) {
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n == static_cast<ssize_t>(bytes.size())) return;
  if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
  throw std::runtime_error("write to the engine failed");
}

bool RawPeer::read_exact(uint8_t* out, size_t n, double seconds) {
  // One deadline covers all the partial reads; a timeout, an end of stream or an error gives
  // false, and bytes already taken are not put back.
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  size_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t r = read(fd_, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::optional<Packet> RawPeer::next_packet(double seconds) {
  Packet packet;
  uint8_t byte = 0;
  // Skips bytes up to a 0x10 start byte. Each read_exact call gets the full time anew.
  do {
    if (!read_exact(&byte, 1, seconds)) return std::nullopt;
  } while (byte != 0x10);
  packet.bytes.resize(6);
  packet.bytes[0] = byte;
  if (!read_exact(packet.bytes.data() + 1, 5, seconds)) return std::nullopt;
  if (packet.is_data()) {
    packet.bytes.resize(70);
    if (!read_exact(packet.bytes.data() + 6, 64, seconds)) return std::nullopt;
  }
  return packet;
}

std::optional<Packet> RawPeer::next_data(double seconds) {
  for (;;) {
    auto packet = next_packet(seconds);
    if (!packet || packet->is_data()) return packet;
  }
}

bool RawPeer::open_link(std::vector<Packet>* seen, const std::vector<Bytes>& answer) {
  auto packet = next_packet(10);
  if (!packet || packet->type() != kPacketInitA) return false;
  if (seen) seen->push_back(*packet);
  // All answers go out together, without waiting for the engine's later INIT packets.
  if (answer.empty())
    for (int type : {kPacketInitA, kPacketInitB, kPacketInitC}) send(control_packet(type, 0));
  for (const Bytes& bytes : answer) send(bytes);
  while ((packet = next_packet(10))) {
    if (seen) seen->push_back(*packet);
    if (packet->type() == kPacketInitC) return true;
  }
  return false;
}

harness::Result RawPeer::finish(double seconds) { return engine_->wait(seconds); }

}  // namespace proto_test
