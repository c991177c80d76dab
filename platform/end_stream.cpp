// The buffered, non-blocking half shared by every end over host
// descriptors.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/pc_wire.h"

namespace pcemu {

// --- ByteQueue ----------------------------------------------------------------

bool ByteQueue::push(uint8_t b) {
  if (full()) return false;
  bytes_[(head_ + count_) % kSize] = b;
  ++count_;
  return true;
}

int ByteQueue::pop() {
  if (empty()) return -1;
  uint8_t b = bytes_[head_];
  head_ = (head_ + 1) % kSize;
  --count_;
  return b;
}

ssize_t ByteQueue::fill_from(int fd) {
  // A full queue returns 0, the same value a read gives at end of input, so read_more checks
  // full() before it calls here.
  if (full()) return 0;
  if (count_ == 0) head_ = 0;
  size_t tail = (head_ + count_) % kSize;
  // The free run from tail ends at the array's end, or at head_ once the data wraps: with kSize 8,
  // head_ 6 and count_ 4, tail is 2 and room is 4.
  size_t room = (tail >= head_ ? kSize - tail : head_ - tail);
  ssize_t got = host_read(fd, bytes_ + tail, room);
  if (got > 0) count_ += static_cast<size_t>(got);
  return got;
}

ssize_t ByteQueue::drain_to(int fd) {
  if (empty()) return 0;
  // One write takes only the bytes up to the array's end; a wrapped rest, or what a short write
  // left, waits for the next call.
  size_t run = head_ + count_ <= kSize ? count_ : kSize - head_;
  ssize_t sent = host_write(fd, bytes_ + head_, run);
  if (sent > 0) {
    head_ = (head_ + static_cast<size_t>(sent)) % kSize;
    count_ -= static_cast<size_t>(sent);
  }
  return sent;
}

// --- StreamEnd ------------------------------------------------------------------

StreamEnd::~StreamEnd() { detach(); }

void StreamEnd::attach(int read_fd, int write_fd) {
  detach();
  read_fd_ = read_fd;
  write_fd_ = write_fd;
  reading_ = true;
  // A descriptor that would block could stop the whole machine: without
  // non-blocking mode the end goes silent instead.
  bool nonblocking = host_set_nonblocking(read_fd_) == 0;
  if (nonblocking && write_fd_ != read_fd_) nonblocking = host_set_nonblocking(write_fd_) == 0;
  if (!nonblocking) detach();
}

void StreamEnd::detach() {
  if (owns_fds_) {
    host_close(read_fd_);
    // One descriptor may serve both directions; closing it twice could hit a number already
    // reused.
    if (write_fd_ != read_fd_) host_close(write_fd_);
  }
  read_fd_ = write_fd_ = -1;
  reading_ = false;
  in_.clear();
  out_.clear();
}

bool StreamEnd::put_byte(uint8_t byte) {
  if (!attached()) return true;  // nobody there: the byte is lost on the wire
  return out_.push(byte);
}

static bool transient(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void StreamEnd::send_queued() {
  // EAGAIN or EINTR keeps the bytes queued for the next pump; another write error means the peer
  // is gone.
  if (attached() && !out_.empty() && out_.drain_to(write_fd_) < 0 && !transient(errno)) peer_gone();
}

void StreamEnd::pump() {
  send_queued();
  if (attached() && in_.empty()) read_more();
}

void StreamEnd::read_more() {
  if (!attached() || !reading_ || in_.full()) return;
  ssize_t got = in_.fill_from(read_fd_);
  if (got == 0 || (got < 0 && !transient(errno))) input_ended();
}

// An IPv4 caller reached through an IPv6 socket (::ffff:192.0.2.7) is
// shown as the IPv4 address it is.
void StreamEnd::note_caller(int fd) {
  forget_caller();
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (host_getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, caller_, sizeof caller_);
  } else if (address.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a))
      inet_ntop(AF_INET, a.s6_addr + 12, caller_, sizeof caller_);
    else
      inet_ntop(AF_INET6, &a, caller_, sizeof caller_);
  }
}

void StreamEnd::drain() {
  constexpr int kWaits = 50, kWaitMs = 20;
  for (int i = 0; i < kWaits && attached() && !out_.empty(); ++i) {
    pollfd p{write_fd_, POLLOUT, 0};
    host_poll(&p, 1, kWaitMs);
    // The qualified call skips overrides such as TcpEnd::pump, which could detach on a DTR hangup
    // while bytes are still queued.
    StreamEnd::pump();
  }
}

int StreamEnd::poll_set(pollfd* fds, int max) {
  if (!attached() || max < 1) return 0;
  int n = 0;
  // Same condition as in pump: asking for input while in_ still holds bytes would wake the poll
  // for data pump does not read.
  if (reading_ && in_.empty()) fds[n++] = {read_fd_, POLLIN, 0};
  if (!out_.empty() && n < max) fds[n++] = {write_fd_, POLLOUT, 0};
  return n;
}

int StreamEnd::input_poll_set(pollfd* fds, int max) {
  if (!attached() || !reading_ || in_.full() || max < 1) return 0;
  fds[0] = {read_fd_, POLLIN, 0};
  return 1;
}

// --- DtrWatch ---------------------------------------------------------------------

bool DtrWatch::low_long_enough() const {
  // Elapsed time alone is not enough: clock_readings() must also have moved on from its value at
  // the drop.
  return clock_readings() != readings_at_drop_ && clock_millis() - low_since_ >= kGuardMillis;
}

// Only changes count, so repeated lows do not restart the guard time. A raise settles the pending
// drop: after a dip shorter than kGuardMillis no hangup follows.
void DtrWatch::set(bool dtr) {
  if (dtr_ && !dtr) {
    drop_pending_ = true;
    low_since_ = clock_millis();
    readings_at_drop_ = clock_readings();
  } else if (!dtr_ && dtr && drop_pending_) {
    drop_pending_ = false;
    hangup_ = low_long_enough();
  }
  dtr_ = dtr;
}

// Reports a hangup once, since asking clears it; a line still low becomes due here without waiting
// for a raise.
bool DtrWatch::hangup_due() {
  if (drop_pending_ && low_long_enough()) {
    drop_pending_ = false;
    hangup_ = true;
  }
  bool due = hangup_;
  hangup_ = false;
  return due;
}

}  // namespace pcemu
