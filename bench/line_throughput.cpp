// Bytes per second through the emulated serial port over loopback TCP, in
// each direction, and the CPU time the node uses while it waits on a silent
// line (an idle 60-second wait on the emulated clock).
#include <sys/resource.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "line/com.h"
#include "line/line.h"
#include "platform/clock.h"
#include "support/line_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kBytes = 4 * 1024 * 1024;
constexpr int16_t kBlock = 64;  // as the 'g' protocol reads

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void receive_direction(line_test::LoopbackPeer& peer) {
  std::string data(kBytes, 'r');
  auto start = Clock::now();
  std::thread sender([&] { peer.send(data); });
  size_t got = 0;
  char buf[kBlock];
  while (got < kBytes && line_read(buf, kBlock, 5) >= kBlock) got += kBlock;
  sender.join();
  std::printf("into the node:   %8.0f bytes/s (%zu bytes, %u ring overflows)\n", got / seconds_since(start), got,
              com_error_count(kComRingOverflow));
}

void send_direction(line_test::LoopbackPeer& peer) {
  std::string block(kBlock, 's');
  size_t arrived = 0;
  auto start = Clock::now();
  std::thread receiver([&] { arrived = peer.receive(kBytes, 20000).size(); });
  // Paced like a sender that waits for room: the ring takes 500 bytes.
  for (size_t sent = 0; sent < kBytes; sent += kBlock) {
    line_write(block.data(), kBlock);
    char none;
    line_read(&none, 1, 0);  // a poll of the line, as the protocol does between packets
  }
  receiver.join();
  std::printf("out of the node: %8.0f bytes/s (%zu of %zu bytes arrived)\n", arrived / seconds_since(start), arrived,
              kBytes);
}

void idle_wait() {
  double cpu = cpu_seconds();
  auto start = Clock::now();
  char c;
  line_read(&c, 1, 60);
  double real = seconds_since(start), used = cpu_seconds() - cpu;
  std::printf("idle 60 s wait:  %.2f s real, %.1f ms CPU (%.3f%% of a core; %.3f ms CPU per emulated second)\n",
              real, used * 1e3, 100 * used / real, used * 1e3 / 60);
}

}  // namespace

int main() {
  if (getenv("PC_CLOCK") == nullptr) setenv("PC_CLOCK", "fast:10", 1);
  line_test::LoopbackPeer peer;
  setenv("COM1", ("tcp:" + peer.address()).c_str(), 1);
  line_open("COM1", "9600");
  if (!peer.accept()) {
    std::printf("no connection\n");
    return 1;
  }
  std::printf("PC_CLOCK=%s\n", getenv("PC_CLOCK"));
  receive_direction(peer);
  send_direction(peer);
  idle_wait();
  line_close();
  return 0;
}
