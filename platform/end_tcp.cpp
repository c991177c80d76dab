// The TCP ends. "tcp:HOST:PORT" connects when the driver raises DTR (the
// line is opened) and hangs up when the line is closed (the driver gives
// its vector back) or DTR stays low; a later raise calls again.
// "listen:[HOST:]PORT" takes the port when the wiring is made, waits at the
// first raise of DTR for one caller and serves only that one. Port 0 takes
// a free port; the setting PC_LISTEN_FILE names a file where every listening
// end (this one, a modem's listen=) writes the port it took, so that a
// caller started later learns it, and knows the port listens by then.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc_wire.h"

namespace pcemu {

constexpr int kConnectTimeoutMs = 10000;  // real time

bool split_host_port(const char* text, const char* default_host, char* host, size_t host_size,
                     char* port, size_t port_size) {
  const char* colon = std::strrchr(text, ':');
  const char* port_text = colon ? colon + 1 : text;
  if (*port_text == '\0') return false;
  if (colon == nullptr && default_host == nullptr) return false;
  if (colon) {
    std::snprintf(host, host_size, "%.*s", static_cast<int>(colon - text), text);
  } else {
    std::snprintf(host, host_size, "%s", default_host);
  }
  if (*host == '\0' && default_host) std::snprintf(host, host_size, "%s", default_host);
  size_t n = std::strlen(host);
  if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {  // [v6 address]
    std::memmove(host, host + 1, n - 2);
    host[n - 2] = '\0';
  }
  std::snprintf(port, port_size, "%s", port_text);
  return *host != '\0';
}

static void tune(int fd) { host_setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

// One address: a non-blocking connect finished with poll. A failure leaves
// its cause in errno.
static int connect_one(const addrinfo* a, int timeout_ms) {
  int fd = host_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (fd < 0) return -1;
  if (host_set_nonblocking(fd) != 0) {
    host_close(fd);
    return -1;
  }
  int rc = host_connect(fd, a->ai_addr, a->ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    if (host_poll(&p, 1, timeout_ms) == 1 && host_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error) == 0) {
      rc = error == 0 ? 0 : -1;
      errno = error;
    } else {
      errno = ETIMEDOUT;
    }
  }
  if (rc != 0) {
    int error = errno;
    host_close(fd);
    errno = error;
    return -1;
  }
  tune(fd);
  return fd;
}

// A refusal from any of the host's addresses says the most (something
// answered there); otherwise the last address's cause stands.
int connect_tcp(const char* host, const char* port, int timeout_ms, int* error) {
  *error = 0;
  addrinfo* list = nullptr;
  if (host_resolve(host, port, false, &list) != 0) *error = kNoSuchHost;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = connect_one(a, timeout_ms);
    if (fd < 0 && *error != ECONNREFUSED) *error = errno;
  }
  if (list) freeaddrinfo(list);
  if (fd < 0 && *error == 0) *error = kNoSuchHost;  // a name with no address
  return fd;
}

void connect_failure_text(int error, char* out, size_t size) {
  if (error == kNoSuchHost) {
    std::snprintf(out, size, "%s", "no such host");
    return;
  }
  std::snprintf(out, size, "%s", std::strerror(error));
  out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
}

// The port as one line of decimal text, written under another name first
// and then renamed, so that a reader never sees part of it.
static void report_listening_port(int fd) {
  const char* path = std::getenv("PC_LISTEN_FILE");
  if (path == nullptr || *path == '\0') return;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (host_getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
  uint16_t port = address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&address)->sin_port;
  char text[16], partial[4096];
  int n = std::snprintf(text, sizeof text, "%u\n", static_cast<unsigned>(ntohs(port)));
  if (std::snprintf(partial, sizeof partial, "%s.part", path) >= static_cast<int>(sizeof partial)) return;
  int out = host_open(partial, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return;
  bool whole = host_write_all(out, text, static_cast<size_t>(n)) == n;
  if (host_close(out) == 0 && whole) host_rename(partial, path);
}

int listen_tcp(const char* host, const char* port) {
  addrinfo* list = nullptr;
  host_resolve(host, port, true, &list);
  int fd = -1;
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = host_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    host_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (host_bind(fd, a->ai_addr, a->ai_addrlen) != 0 || host_listen(fd, 4) != 0) {
      host_close(fd);
      fd = -1;
    }
  }
  if (list) freeaddrinfo(list);
  if (fd >= 0 && host_set_nonblocking(fd) != 0) {
    host_close(fd);
    fd = -1;
  }
  if (fd >= 0) report_listening_port(fd);
  return fd;
}

int accept_tcp(int listen_fd) {
  if (listen_fd < 0) return -1;
  int fd = host_accept(listen_fd);
  if (fd >= 0) tune(fd);
  return fd;
}

namespace {

constexpr size_t kHostSize = 256, kPortSize = 32;

class TcpEnd : public StreamEnd {
 public:
  TcpEnd(const char* host, const char* port) {
    std::snprintf(host_, sizeof host_, "%s", host);
    std::snprintf(port_, sizeof port_, "%s", port);
  }
  // A raise calls when no call is up, or when the far end has hung up.
  void set_control(bool dtr, bool) override {
    bool raise = dtr && !dtr_.high();
    dtr_.set(dtr);
    if (dtr_.hangup_due()) detach();
    if (raise && !reading()) call();
  }
  // Closing the line ends the call at once, after what was sent.
  void released() override {
    drain();
    detach();
  }
  void pump() override {
    if (dtr_.hangup_due()) detach();
    StreamEnd::pump();
  }
  const char* failure() const override { return failure_[0] != '\0' ? failure_ : nullptr; }

 private:
  // A call that cannot be made leaves the line dead and says why, so the
  // program ends the call at once instead of waiting out its login chat.
  void call() {
    detach();
    failure_[0] = '\0';
    int error = 0;
    int fd = connect_tcp(host_, port_, kConnectTimeoutMs, &error);
    if (fd >= 0) {
      attach(fd, fd);
      return;
    }
    char cause[128];
    connect_failure_text(error, cause, sizeof cause);
    std::snprintf(failure_, sizeof failure_, "tcp:%s:%s: %s", host_, port_, cause);
  }
  DtrWatch dtr_;
  char host_[kHostSize], port_[kPortSize];
  char failure_[kHostSize + kPortSize + 160] = {};
};

// The port is taken when the wiring is made, so that one that cannot be
// had (in use, not allowed) is reported as a wiring that fails.
class ListenEnd : public StreamEnd {
 public:
  bool listen(const char* host, const char* port) {
    listener_ = listen_tcp(host, port);
    return listener_ >= 0;
  }
  ~ListenEnd() override { host_close(listener_); }
  void set_control(bool dtr, bool) override {
    if (dtr && listener_ >= 0) answer();
  }

 private:
  // Blocks until the one caller arrives: the line is not usable before.
  void answer() {
    int fd = -1;
    while (fd < 0) {
      pollfd p{listener_, POLLIN, 0};
      if (host_poll(&p, 1, -1) < 0 && errno != EINTR) break;
      fd = accept_tcp(listener_);
    }
    host_close(listener_);
    listener_ = -1;
    if (fd < 0) return;
    attach(fd, fd);
    note_caller(fd);
  }
  int listener_ = -1;
};

}  // namespace

LineEnd* make_tcp_end(const char* host_port) {
  char host[kHostSize], port[kPortSize];
  if (!split_host_port(host_port, nullptr, host, sizeof host, port, sizeof port)) return nullptr;
  return new TcpEnd(host, port);
}

LineEnd* make_listen_end(const char* host_port) {
  char host[kHostSize], port[kPortSize];
  if (!split_host_port(host_port, "127.0.0.1", host, sizeof host, port, sizeof port)) return nullptr;
  ListenEnd* end = new ListenEnd;
  if (end->listen(host, port)) return end;
  delete end;
  return nullptr;
}

}  // namespace pcemu
