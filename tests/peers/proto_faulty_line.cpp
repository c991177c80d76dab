// Test relay: a faulty serial line between two TCP ends. It listens on
// 127.0.0.1 at two ports (0: a free one), takes one connection on each and passes the bytes
// across, corrupting, dropping, duplicating or inserting bytes and holding
// the line silent at the rates given, from a fixed seed, and optionally
// paced at a line speed (10 bits a byte).
//
//   proto_faulty_line PORT_A PORT_B [option VALUE]...
//   --seed N      random seed (default 1); each direction has its own stream
//   --corrupt N   1 byte in N replaced by another value (0 = never)
//   --drop N      1 byte in N lost
//   --dup N       1 byte in N sent twice
//   --insert N    1 byte in N preceded by a random byte
//   --silence N   after 1 byte in N the line is silent for --silence-ms
//   --silence-ms MS   (default 2000)
//   --quiet N     the first N bytes of each direction pass untouched
//   --bps N       pace each direction at N bits per second (0 = no pacing)
//   --delay-ms MS each byte arrives MS milliseconds after it went out (latency)
//   --ready PATH  written once both ports listen: "PORT_A PORT_B"
//   --limit S     give up after S seconds (default 120)
//   --hold-at N   once N bytes have come in (both directions together), read
//   --hold PATH   no more: write PATH and wait until it is removed (a test
//                 kills a node there, at a point counted in bytes)
//   --blind N     from the first port to the second only: the first byte of
//                 one full 'g' data packet in N (the Nth, the 2Nth, ...) is
//                 changed to a value the packet's checksum does not see, so
//                 the receiver takes the packet as good
//   --blind-most M  at most M packets so (0: no limit)
//   --record PATH every byte as it came from each side, into PATH.ab (from
//                 the first port) and PATH.ba (from the second)
// On the error output at the end: "faults corrupt=... drop=... dup=...
// insert=... silence=... blind=...", "past the check N" (data packets that
// arrived changed with a good header and checksum, as far as bytes were
// only replaced) and "passed N bytes". Ends when either side closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "proto/packet.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Rates {
  long corrupt = 0, drop = 0, dup = 0, insert = 0, silence = 0;
  long silence_ms = 2000, quiet = 0, bps = 0, delay_ms = 0;
  long blind = 0, blind_most = 0;
};

struct Counts {
  long corrupt = 0, drop = 0, dup = 0, insert = 0, silence = 0, blind = 0;
  long past_check = 0;
};

constexpr uint8_t kStart = 0x10;
constexpr uint16_t kCheckBase = 0xAAAA;

// The data area's size of a header's size field (1-8), or 0 for a control
// packet or no size at all.
int area_size(uint8_t k) { return k >= 1 && k <= 8 ? packet_size_of_code(k - 1) : 0; }

bool header_checks(const uint8_t* h) { return (h[1] ^ h[2] ^ h[3] ^ h[4] ^ h[5]) == 0; }

// A packet (header and data area) that the receiver takes as good.
bool packet_checks(const uint8_t* p, int area) {
  if (p[0] != kStart || !header_checks(p)) return false;
  uint16_t check = static_cast<uint16_t>(p[2] | p[3] << 8);
  return check == static_cast<uint16_t>(kCheckBase - (packet_checksum(p + 6, area) ^ p[4]));
}

// Finds the 'g' packets in one direction's bytes as the sender wrote them:
// a start byte, a header whose check is good, the data area its size field
// names. A byte that is no packet's is passed over, and the search starts
// again after a start byte whose header does not check.
class PacketWatch {
 public:
  // The bytes of a data packet, sent and as they went out, once the last
  // of its data area has come; otherwise false.
  bool take(uint8_t sent, uint8_t out) {
    sent_.push_back(sent);
    out_.push_back(out);
    if (sent_.size() == 1 && sent != kStart) return restart(0);
    if (sent_.size() == 6 && (!header_checks(sent_.data()) || area_size(sent_[1]) == 0)) return restart(1);
    return sent_.size() > 6 && sent_.size() == 6 + static_cast<size_t>(area_size(sent_[1]));
  }
  const std::vector<uint8_t>& sent() const { return sent_; }
  const std::vector<uint8_t>& out() const { return out_; }
  int area() const { return area_size(sent_[1]); }
  bool full() const { return (sent_[4] & 0xc0) == 0x80; }
  void clear() { sent_.clear(), out_.clear(); }

 private:
  // Starts over at the first start byte after position `from`.
  bool restart(size_t from) {
    size_t at = from;
    while (at < sent_.size() && sent_[at] != kStart) ++at;
    sent_.erase(sent_.begin(), sent_.begin() + static_cast<long>(at));
    out_.erase(out_.begin(), out_.begin() + static_cast<long>(at));
    return false;
  }
  std::vector<uint8_t> sent_, out_;
};

// A first byte of the data area, other than the one sent, that gives the
// same checksum; false when there is none.
bool blind_first_byte(std::vector<uint8_t>& packet, int area) {
  uint16_t sum = packet_checksum(packet.data() + 6, area);
  uint8_t first = packet[6];
  for (int v = 1; v < 256; ++v) {
    packet[6] = static_cast<uint8_t>(first ^ v);
    if (packet_checksum(packet.data() + 6, area) == sum) return true;
  }
  packet[6] = first;
  return false;
}

// One direction of the line: bytes with the time each may go out.
class Direction {
 public:
  Direction(const Rates& rates, unsigned seed, Counts& counts)
      : rates_(rates), rng_(seed), counts_(counts) {}

  void take(const uint8_t* bytes, ssize_t n) {
    if (record_ != nullptr) fwrite(bytes, 1, static_cast<size_t>(n), record_), fflush(record_);
    for (ssize_t i = 0; i < n; ++i) blind_ ? hold_byte(bytes[i]) : take_byte(bytes[i]);
  }

  // What comes into this direction is also written to the file.
  void record_into(const std::string& path) { record_ = fopen(path.c_str(), "wb"); }

  // This direction changes first bytes of data packets past the checksum,
  // `most` of them at most (0: no limit).
  void make_blind(long one_in, long most) { blind_ = one_in, blind_most_ = most; }

  // Writes what is due; false when the far end is gone.
  bool send_due(int fd) {
    auto now = Clock::now();
    uint8_t out[512];
    size_t n = 0;
    while (!queue_.empty() && queue_.front().second <= now && n < sizeof out) {
      out[n++] = queue_.front().first;
      queue_.pop_front();
    }
    return n == 0 || write(fd, out, n) == static_cast<ssize_t>(n);
  }

  // Milliseconds until the next byte is due (-1: nothing queued).
  int wait_ms() const {
    if (queue_.empty()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(queue_.front().second -
                                                                     Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
  }

 private:
  bool hit(long one_in) { return one_in > 0 && std::uniform_int_distribution<long>(1, one_in)(rng_) == 1; }

  // A byte goes out when the line is free, and arrives the latency later.
  void push(uint8_t byte) {
    ++out_count_;
    last_out_ = byte;
    auto sent = std::max(Clock::now(), next_free_);
    if (rates_.bps > 0) next_free_ = sent + std::chrono::microseconds(10'000'000 / rates_.bps);
    queue_.emplace_back(byte, sent + std::chrono::milliseconds(rates_.delay_ms));
  }

  // A byte passes untouched unless it belongs to a data area, which is
  // held until it is whole: every blind_th full one goes with its first
  // byte changed. (A start byte or header that does not check passes too.)
  void hold_byte(uint8_t byte) {
    if (!watch_.take(byte, byte)) {
      if (watch_.sent().size() <= 6) push(byte);
      return;
    }
    std::vector<uint8_t> packet = watch_.sent();
    bool more = blind_most_ == 0 || counts_.blind < blind_most_;
    if (watch_.full() && more && ++full_seen_ >= blind_ && blind_first_byte(packet, watch_.area())) {
      full_seen_ = 0;
      ++counts_.blind;
      ++counts_.past_check;
    }
    for (size_t i = 6; i < packet.size(); ++i) push(packet[i]);
    watch_.clear();
  }

  // Each packet that went out changed, whose header and checksum still
  // check, is one the receiver takes as good.
  void watch(uint8_t sent, uint8_t out) {
    if (!watch_.take(sent, out)) return;
    if (watch_.out() != watch_.sent() && packet_checks(watch_.out().data(), watch_.area())) ++counts_.past_check;
    watch_.clear();
  }

  void take_byte(uint8_t byte) {
    uint8_t sent = byte;
    take_faulty(byte);
    if (!aligned_) return;
    if (out_count_ == 1)
      watch(sent, last_out_);
    else
      aligned_ = false;  // a byte lost or added: positions no longer match
  }

  void take_faulty(uint8_t byte) {
    out_count_ = 0;
    if (seen_++ < rates_.quiet) return push(byte);
    if (hit(rates_.drop)) {
      ++counts_.drop;
      return;
    }
    if (hit(rates_.insert)) {
      ++counts_.insert;
      push(static_cast<uint8_t>(rng_()));
    }
    if (hit(rates_.corrupt)) {
      ++counts_.corrupt;
      byte ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng_));
    }
    push(byte);
    if (hit(rates_.dup)) {
      ++counts_.dup;
      push(byte);
    }
    if (hit(rates_.silence)) {
      ++counts_.silence;
      next_free_ = std::max(Clock::now(), next_free_) + std::chrono::milliseconds(rates_.silence_ms);
    }
  }

  const Rates& rates_;
  std::mt19937 rng_;
  Counts& counts_;
  std::deque<std::pair<uint8_t, Clock::time_point>> queue_;
  Clock::time_point next_free_{};
  long seen_ = 0;
  PacketWatch watch_;
  FILE* record_ = nullptr;
  long blind_ = 0, blind_most_ = 0, full_seen_ = 0;
  int out_count_ = 0;  // bytes the last byte taken became
  uint8_t last_out_ = 0;
  bool aligned_ = true;
};

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
    perror("proto_faulty_line: listen");
    exit(1);
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// "PORT_A PORT_B", written under another name and renamed, so that a test
// waiting for the file never reads half of it.
void write_ready(const std::string& path, int listen_a, int listen_b) {
  std::string partial = path + ".part";
  FILE* f = fopen(partial.c_str(), "w");
  if (f == nullptr) return;
  fprintf(f, "%d %d\n", bound_port(listen_a), bound_port(listen_b));
  if (fclose(f) == 0) rename(partial.c_str(), path.c_str());
}

int accept_within(int listen_fd, Clock::time_point deadline) {
  pollfd p{listen_fd, POLLIN, 0};
  while (Clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept(listen_fd, nullptr, nullptr);
    int one = 1;  // small writes go out at once, as on a serial line
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  return -1;
}

// Where the relay stops reading: after `at` bytes (0: never), announced by
// the file `path`, until the file is gone.
struct Hold {
  long at = 0;
  std::string path;
  long passed = 0;  // bytes read from both sides
  bool announced = false;

  // How many bytes the next read may take.
  size_t room(size_t size) const {
    if (at <= 0) return size;
    return std::min(size, static_cast<size_t>(at > passed ? at - passed : 0));
  }
  // True while reading must wait.
  bool holding() {
    if (at <= 0 || passed < at) return false;
    if (!announced) {
      announced = true;
      close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    if (access(path.c_str(), F_OK) == 0) return true;
    at = 0;
    return false;
  }
};

// Passes bytes both ways until a side closes or the time limit passes.
void relay(int a, int b, Direction& a_to_b, Direction& b_to_a, Clock::time_point deadline, Hold& hold) {
  uint8_t buffer[4096];
  while (Clock::now() < deadline) {
    int wait = 50;
    for (int w : {a_to_b.wait_ms(), b_to_a.wait_ms()})
      if (w >= 0 && w < wait) wait = w;
    bool holding = hold.holding();
    if (holding && wait > 5) wait = 5;
    pollfd fds[2] = {{a, static_cast<short>(holding ? 0 : POLLIN), 0}, {b, static_cast<short>(holding ? 0 : POLLIN), 0}};
    poll(fds, 2, wait);
    for (int i = 0; i < 2 && !holding; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      size_t room = hold.room(sizeof buffer);
      if (room == 0) break;
      ssize_t n = read(fds[i].fd, buffer, room);
      if (n <= 0) return;
      hold.passed += n;
      (i == 0 ? a_to_b : b_to_a).take(buffer, n);
    }
    if (!a_to_b.send_due(b) || !b_to_a.send_due(a)) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a far end that hangs up fails send_due instead
  if (argc < 3) {
    fprintf(stderr, "usage: proto_faulty_line PORT_A PORT_B [option VALUE]...\n");
    return 1;
  }
  Rates rates;
  long seed = 1, limit = 120;
  std::string ready, record;
  Hold hold;
  std::map<std::string, long*> numbers = {
      {"--seed", &seed},       {"--corrupt", &rates.corrupt}, {"--drop", &rates.drop},
      {"--dup", &rates.dup},   {"--insert", &rates.insert},   {"--silence", &rates.silence},
      {"--silence-ms", &rates.silence_ms}, {"--quiet", &rates.quiet}, {"--bps", &rates.bps},
      {"--delay-ms", &rates.delay_ms},
      {"--blind", &rates.blind}, {"--blind-most", &rates.blind_most},
      {"--limit", &limit}, {"--hold-at", &hold.at}};
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--ready") == 0) ready = argv[i + 1];
    else if (std::strcmp(argv[i], "--hold") == 0) hold.path = argv[i + 1];
    else if (std::strcmp(argv[i], "--record") == 0) record = argv[i + 1];
    else if (numbers.count(argv[i])) *numbers[argv[i]] = std::atol(argv[i + 1]);
  }
  int listen_a = listen_on(std::atoi(argv[1]));
  int listen_b = listen_on(std::atoi(argv[2]));
  if (!ready.empty()) write_ready(ready, listen_a, listen_b);

  auto deadline = Clock::now() + std::chrono::seconds(limit);
  int a = accept_within(listen_a, deadline);
  int b = accept_within(listen_b, deadline);
  Counts counts;
  Direction a_to_b(rates, static_cast<unsigned>(seed), counts);
  Direction b_to_a(rates, static_cast<unsigned>(seed + 1), counts);
  if (rates.blind > 0) a_to_b.make_blind(rates.blind, rates.blind_most);
  if (!record.empty()) a_to_b.record_into(record + ".ab"), b_to_a.record_into(record + ".ba");
  if (hold.path.empty()) hold.at = 0;
  if (a >= 0 && b >= 0) relay(a, b, a_to_b, b_to_a, deadline, hold);
  fprintf(stderr, "faults corrupt=%ld drop=%ld dup=%ld insert=%ld silence=%ld blind=%ld\npast the check %ld\npassed %ld bytes\n",
          counts.corrupt, counts.drop, counts.dup, counts.insert, counts.silence, counts.blind, counts.past_check,
          hold.passed);
  return 0;
}
