// What a COM port can be wired to, each over the real host end: a node-side
// echo (the line_echo helper) under stdio, listen and pty wiring, and a
// host serial device (a pseudo-terminal standing in for one) in process.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "line_fixture.h"
#include "support/harness.h"

namespace line_test {
namespace {

harness::Env node_env(const std::string& com1, const std::string& listen_file = "") {
  return {{"COM1", com1}, {"PC_CLOCK", "fast:50"}, {"PC_LISTEN_FILE", listen_file}};
}

std::string read_fd(int fd, size_t n, int ms = 2000) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) break;
    char buf[256];
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

bool appears(const std::string& path) {
  for (int i = 0; i < 200 && !harness::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return harness::exists(path);
}

TEST(Ends, StdioOwnsStandardInputAndOutput) {
  harness::Result r = harness::run({harness::bin("line_echo"), "2"}, node_env("stdio"), 20, "", "ping");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ping");  // only the line's bytes on standard output
  EXPECT_NE(r.err.find("echoed 4\n"), std::string::npos) << r.err;  // the console moved to the error output
  EXPECT_NE(r.err.find("port released: yes"), std::string::npos) << r.err;
}

TEST(Ends, ListenTakesOneCaller) {
  harness::TempDir dir;
  harness::Process node({harness::bin("line_echo"), "2"}, node_env("listen:0", dir / "listen.port"));
  int port = harness::wait_for_port(dir / "listen.port", 10);
  ASSERT_GT(port, 0);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  EXPECT_EQ(read_fd(fd, 3), "abc");
  ::close(fd);
  harness::Result r = node.wait(20);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("echoed 3"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("port released: yes"), std::string::npos) << r.err;
}

TEST(Ends, AListenPortInUseIsReportedAndLeavesThePortUnwired) {
  LoopbackPeer holder;  // already listens on the port
  ::testing::internal::CaptureStderr();
  wire("listen:" + std::to_string(holder.port()));
  EXPECT_EQ(pc_peekw(0x40, 0), 0);  // the firmware lists no serial port
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "COM1: cannot wire the port to \"listen:" + std::to_string(holder.port()) +
                      "\": address already in use\n");
  wire("");
}

// A serial device another run has open is not wired a second time.
TEST(Ends, ATtyAnotherRunHoldsIsReportedBusy) {
  std::string device;
  int master = open_pty_master(&device);
  ASSERT_GE(master, 0);
  int other = ::open(device.c_str(), O_RDWR | O_NOCTTY);
  struct flock held{};
  held.l_type = F_WRLCK;
  held.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &held), 0);  // as the other run's line holds it
  ::testing::internal::CaptureStderr();
  wire("tty:" + device);
  EXPECT_EQ(pc_peekw(0x40, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "COM1: cannot wire the port to \"tty:" + device + "\": device or resource busy\n");
  ::close(other);  // that run ends: the device is free
  wire("tty:" + device);
  EXPECT_NE(pc_peekw(0x40, 0), 0);
  wire("");
  ::close(master);
}

// On a host that refuses record locks the device is held by a BSD lock,
// which another run's keeps out in the same way.
TEST(Ends, ATtyIsHeldWhereRecordLocksAreRefused) {
  std::string device;
  int master = open_pty_master(&device);
  ASSERT_GE(master, 0);
  int other = ::open(device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);  // as the other run's line holds it there
  host_fail("lock", 1, FaultMode::keep_failing, EINVAL);
  ::testing::internal::CaptureStderr();
  wire("tty:" + device);
  EXPECT_EQ(pc_peekw(0x40, 0), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "COM1: cannot wire the port to \"tty:" + device + "\": device or resource busy\n");
  ::close(other);
  wire("tty:" + device);
  EXPECT_NE(pc_peekw(0x40, 0), 0);
  host_fail_call(0);
  int again = ::open(device.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);  // this run holds it
  ::close(again);
  wire("");
  ::close(master);
}

TEST(Ends, PtyLinksItsOtherSideForAnotherProgram) {
  harness::TempDir dir;
  std::string link = dir / "ttyline";
  harness::Process node({harness::bin("line_echo"), "3"}, node_env("pty:" + link));
  ASSERT_TRUE(appears(link));
  int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "xyz\r\n", 5), 5);  // raw: CR and LF pass unchanged
  EXPECT_EQ(read_fd(fd, 5), "xyz\r\n");
  ::close(fd);
  harness::Result r = node.wait(20);
  EXPECT_EQ(r.status, 0);
  struct stat st{};
  EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link goes with the program
}

TEST(Ends, TtyTakesSpeedAndFramingFromTheDriver) {
  std::string device;
  int master = open_pty_master(&device);
  ASSERT_GE(master, 0);
  wire("tty:" + device);
  line_open("COM1", "2400");
  int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ASSERT_EQ(tcgetattr(probe, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  line_set_speed("1200");
  ASSERT_EQ(tcgetattr(probe, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  ASSERT_EQ(::write(master, "tty", 3), 3);
  EXPECT_EQ(read_line_bytes(3, 5), "tty");
  line_write("out", 3);
  line_delay(1);
  EXPECT_EQ(read_fd(master, 3), "out");
  line_close();
  ::close(probe);
  ::close(master);
  wire("");
}

}  // namespace
}  // namespace line_test
