/*
 * Plays the far end of a call over loopback TCP, so that a test can script what a neighbour says
 * and look at what it heard. A ScriptedPeer accepts or dials on its own thread, plays its steps in
 * order until one fails, then keeps recording until finish(). The received bytes and the failure
 * text pass between the threads under mutex_. A Relay joins two connections instead and can drop
 * them after a set number of bytes. Both take only the Listener's descriptor, so the Listener must
 * stay open until they have accepted.
 */
#include "support/connect_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace connect_peer {

Step send(const std::string& bytes) { return {Step::Kind::send, bytes, 0}; }
Step expect(const std::string& bytes, double seconds) { return {Step::Kind::expect, bytes, seconds}; }
Step hold(double seconds) { return {Step::Kind::hold, "", seconds}; }
Step hangup() { return {Step::Kind::hangup, "", 0}; }

std::string framed(const std::string& text) {
  // The length 2 is needed: without it the string would end at its leading NUL. "HY" becomes the
  // five bytes 00 10 48 59 00.
  return std::string("\0\x10", 2) + text + std::string(1, '\0');
}

Listener::Listener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one; getsockname() below reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() { ::close(fd_); }

ScriptedPeer::ScriptedPeer(const Listener& listener, std::vector<Step> steps)
    : steps_(std::move(steps)) {
  thread_ = std::thread([this, fd = listener.fd()] { run(fd, 0); });
}

ScriptedPeer::ScriptedPeer(int connect_port, std::vector<Step> steps, const std::string& from)
    : steps_(std::move(steps)), from_(from) {
  thread_ = std::thread([this, connect_port] { run(-1, connect_port); });
}

ScriptedPeer::~ScriptedPeer() { finish(); }

std::string ScriptedPeer::finish() {
  // Does not cut the script short: stop_ is looked at only once the steps are over, so the join
  // can last as long as they do.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string ScriptedPeer::failure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

int dial(int port, int timeout_ms, const std::string& from) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binds the near end to `from` with port 0, then reuses addr for the destination. A failed
    // bind gives up at once, while a refused connect is tried again with a new socket until the
    // time is up.
    if (!from.empty()) {
      inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
      }
    }
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    ::usleep(20000);
  }
  return -1;
}

namespace {

int accept_within(int listen_fd, int timeout_ms) {
  pollfd p{listen_fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return -1;
  return ::accept(listen_fd, nullptr, nullptr);
}

double elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// True also after a failed step or when no connection came; failure() tells these apart.
bool ScriptedPeer::played(double seconds) {
  auto start = std::chrono::steady_clock::now();
  while (!played_ && elapsed(start) < seconds) ::usleep(5000);
  return played_;
}

// Reads what is there within timeout_ms; false at the end of the stream.
bool ScriptedPeer::read_some(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // Silence is not the end of the stream, so a timeout returns true and callers keep their own
  // deadline.
  if (::poll(&p, 1, timeout_ms) != 1) return true;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  received_.append(buf, static_cast<size_t>(n));
  return true;
}

// Searches from *matched on, so each expect step needs bytes of its own: with "abcabc" received,
// two steps expecting "abc" leave it at 3, then 6. Unmatched bytes in between are skipped, and a
// text split over several reads is still found.
bool ScriptedPeer::expect_bytes(int fd, const Step& step, size_t* matched) {
  auto start = std::chrono::steady_clock::now();
  do {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      size_t at = received_.find(step.bytes, *matched);
      if (at != std::string::npos) {
        *matched = at + step.bytes.size();
        return true;
      }
    }
  } while (read_some(fd, 10) && elapsed(start) < step.seconds);
  return false;
}

bool ScriptedPeer::play(int fd, const Step& step, size_t* matched) {
  auto start = std::chrono::steady_clock::now();
  switch (step.kind) {
    case Step::Kind::send:
      return ::write(fd, step.bytes.data(), step.bytes.size()) ==
             static_cast<ssize_t>(step.bytes.size());
    case Step::Kind::hangup:
      ::shutdown(fd, SHUT_RDWR);
      return true;
    // Keeps reading while it waits, so what arrives now can still satisfy a later expect step.
    case Step::Kind::hold:
      while (elapsed(start) < step.seconds) read_some(fd, 10);
      return true;
    case Step::Kind::expect:
      return expect_bytes(fd, step, matched);
  }
  return false;
}

void ScriptedPeer::run(int listen_fd, int connect_port) {
  int fd = listen_fd >= 0 ? accept_within(listen_fd, 10000) : dial(connect_port, 10000, from_);
  if (fd < 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before played_, so whoever sees played() return true finds the reason in place.
    failure_ = "no connection";
    played_ = true;
    return;
  }
  // Each send goes out at once, as on a serial line: a small write behind
  // one not yet acknowledged would wait for the far end's delayed
  // acknowledgement (40 ms, seconds of a fast clock).
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  size_t matched = 0;  // received bytes already used by expect steps
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (play(fd, steps_[i], &matched)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = "step " + std::to_string(i) + " failed";
    break;
  }
  played_ = true;
  // Record what still comes: until finish(), then until a short silence.
  auto last = std::chrono::steady_clock::now();
  // From here `matched` holds the size last seen: any growth restarts the 0.1 s of silence that
  // ends the recording after finish().
  while (read_some(fd, 10)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_.size() != matched) {
      matched = received_.size();
      last = std::chrono::steady_clock::now();
    } else if (stop_ && elapsed(last) > 0.1) {
      break;
    }
  }
  ::close(fd);
}

Relay::Relay(const Listener& listener, int port, long cut_after) {
  thread_ = std::thread([this, fd = listener.fd(), port, cut_after] { run(fd, port, cut_after); });
}

// Nothing tells the thread to stop, so this waits until a side closes, the cut is reached or a 60
// s poll runs out.
Relay::~Relay() {
  if (thread_.joinable()) thread_.join();
}

long Relay::finish(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done_ && std::chrono::steady_clock::now() < until) ::usleep(10000);
  // Joins only a relay that is done; otherwise the count so far is returned and the join is left
  // to the destructor.
  if (done_ && thread_.joinable()) thread_.join();
  return passed_;
}

void Relay::run(int listen_fd, int port, long cut_after) {
  int from = accept_within(listen_fd, 60000);
  int to = from >= 0 ? dial(port, 10000) : -1;
  pollfd fds[2] = {{from, POLLIN, 0}, {to, POLLIN, 0}};
  char chunk[4096];
  while (from >= 0 && to >= 0 && ::poll(fds, 2, 60000) > 0) {
    int side = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 0 : 1;
    ssize_t n = ::read(fds[side].fd, chunk, sizeof chunk);
    if (n <= 0) break;
    // passed_ counts both directions together, and a cut_after of 0 means no cut. With cut_after
    // 1000 and 900 passed, a chunk of 300 is trimmed to 100, forwarded, and both connections are
    // closed.
    if (cut_after > 0 && passed_ + n >= cut_after) {
      n = cut_after - passed_;  // the line drops right there
      cut_ = true;
    }
    if (n > 0 && ::write(fds[1 - side].fd, chunk, static_cast<size_t>(n)) != n) break;
    passed_ += n;
    if (cut_) break;
  }
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  done_ = true;
}

Listener& wired_listener() {
  // The environment is set by the first call alone, so that call must come before whatever reads
  // COM1 or PC_CLOCK.
  static Listener* it = [] {
    auto* l = new Listener;  // lives for the whole program, as the port wired to it
    std::string wire = "tcp:127.0.0.1:" + std::to_string(l->port());
    setenv("COM1", wire.c_str(), 1);
    setenv("PC_CLOCK", "fast:50", 1);
    return l;
  }();
  return *it;
}

}  // namespace connect_peer
