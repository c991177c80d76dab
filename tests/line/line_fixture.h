// Shared by the serial line's tests: the emulated machine on a fast clock,
// wired afresh for each test.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "line/com.h"
#include "line/line.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "platform/pc.h"
#include "platform/pc_wire.h"
#include "support/harness.h"
#include "support/line_socket.h"

namespace line_test {

// For ends wired in this process on port 0 ("listen:0", a modem's
// "listen=0"): while it lives, a listening end writes the port it took into
// a file of its own, and port() reads it.
class ListenReport {
 public:
  ListenReport() { setenv("PC_LISTEN_FILE", file_.c_str(), 1); }
  ~ListenReport() { unsetenv("PC_LISTEN_FILE"); }
  int port() const { return harness::wait_for_port(file_, 5); }

 private:
  harness::TempDir dir_;
  std::string file_ = dir_ / "listen.port";
};

// A caller on 127.0.0.1:port, as a plain TCP connection; -1 when refused.
inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A new pseudo-terminal standing in for a host serial device: its master
// side, the path of its device side in *device; -1 when none can be made.
inline int open_pty_master(std::string* device) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
    *device = ::ptsname(master);
    return master;
  }
  if (master >= 0) ::close(master);
  return -1;
}

// Wires COM1 and COM2 ("" = not wired) and starts the machine afresh.
inline void wire(const std::string& com1, const std::string& com2 = "") {
  if (com1.empty()) unsetenv("COM1"); else setenv("COM1", com1.c_str(), 1);
  if (com2.empty()) unsetenv("COM2"); else setenv("COM2", com2.c_str(), 1);
  pcemu::reset_machine();
}

// Spins on the clock (as the line does) until n bytes wait in the receive
// ring or the emulated seconds pass; takes nothing.
inline bool wait_pending(int n, int seconds = 10) {
  int32_t start = clock_seconds();
  while (com_rx_count() < n) {
    if (clock_seconds() - start >= seconds) return false;
  }
  return true;
}

// The divisor latch of the UART at base, read as a program would.
inline uint16_t programmed_divisor(uint16_t base) {
  uint8_t lcr = inp(static_cast<uint16_t>(base + 3));
  outp(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(lcr | 0x80));
  uint16_t divisor = static_cast<uint16_t>(inp(base) | inp(static_cast<uint16_t>(base + 1)) << 8);
  outp(static_cast<uint16_t>(base + 3), lcr);
  return divisor;
}

// Written bytes leave for the host at the next clock reading, as before any
// wait of the line.
inline void settle() { clock_seconds(); }

inline std::string read_line_bytes(int16_t count, int16_t timeout) {
  std::string buf(static_cast<size_t>(count), '\0');
  int16_t got = line_read(buf.data(), count, timeout);
  return got >= count ? buf : std::string();
}

// A line on COM1 connected to a loopback peer.
class TcpLine : public ::testing::Test {
 protected:
  void SetUp() override {
    wire("tcp:" + peer.address());
    line_open("COM1", "9600");
    ASSERT_TRUE(peer.accept());
  }
  void TearDown() override { line_close(); }
  LoopbackPeer peer;
};

}  // namespace line_test
