// The COM port driver on the emulated UART: how it programs the registers,
// which record a port number selects, flow control and parity.
#include <cstdlib>
#include <string>

#include "line_fixture.h"

namespace line_test {
namespace {

// Drives the COM port driver against the emulated UART and checks what it leaves in the registers,
// the interrupt vectors and the bytes reaching a peer. The direct tests follow the driver's order:
// select a port, save the vector, install, initialise, then drop DTR, disable and restore the
// vector. The flow control tests start from a line already opened to a loopback peer and call
// com_init again to change its settings.
TEST(ComDriver, ProgramsDivisorAndFraming) {
  struct Case {
    const char* model;
    uint16_t speed;
    char parity;
    int stop_bits;
    uint16_t divisor;
    uint8_t lcr;
  };
  // On model FC the divisor is 115200 / speed, so 2400 gives 48; FD expects 11 instead of 12 at
  // 9600. In the line control value, 0x1E means 7 data bits, 2 stop bits and even parity, and the
  // unknown parity 'x' gives 8 bits without parity.
  const Case cases[] = {
      {"FC", 9600, 'N', 1, 12, 0x03}, {"FD", 9600, 'N', 1, 11, 0x03}, {"FC", 2400, 'E', 2, 48, 0x1E},
      {"FC", 300, 'O', 1, 384, 0x0A}, {"FC", 1200, 'M', 1, 96, 0x2A}, {"FC", 19200, 'x', 2, 6, 0x07},
  };
  for (const Case& c : cases) {
    setenv("PC_MODEL", c.model, 1);
    wire("modem:");
    com_select(1);
    com_save_vector();
    ASSERT_EQ(com_install(), 0);
    com_init(c.speed, 'D', c.parity, c.stop_bits, 'D');
    // Reading the divisor switches the latch bit on and puts the line control register back, so
    // the next check still sees the driver's value.
    EXPECT_EQ(programmed_divisor(0x3F8), c.divisor) << c.model << " " << c.speed;
    EXPECT_EQ(inp(0x3FB), c.lcr) << c.parity << c.stop_bits;
    EXPECT_EQ(inp(0x3F9), 0x0D);  // received data, line status and modem status interrupts
    EXPECT_EQ(inp(0x3FC), 0x0B);  // DTR, RTS, OUT2
    com_dtr_off();
    com_disable();
    com_restore_vector();
  }
  unsetenv("PC_MODEL");
}

TEST(ComDriver, OddNumbersSelectTheFirstPortEvenTheSecond) {
  struct Case {
    const char* com1;
    const char* com2;
    int number;
    bool installed;
    uint8_t vector;
  };
  const std::string wired = "modem:";
  const Case cases[] = {
      {wired.c_str(), "", 3, true, 0x0C}, {"", wired.c_str(), 4, true, 0x0B},
      {wired.c_str(), "", 2, false, 0x0B},  // the firmware lists only 3F8h
  };
  for (const Case& c : cases) {
    wire(c.com1, c.com2);
    // A vector takes four bytes, offset then segment, so this reads the segment word: for 0x0C,
    // address 0x32.
    uint16_t before = pc_peekw(0, static_cast<uint16_t>(c.vector * 4 + 2));
    com_select(c.number);
    com_save_vector();
    EXPECT_EQ(com_install(), c.installed ? 0 : -1) << c.number;
    EXPECT_EQ(pc_peekw(0, static_cast<uint16_t>(c.vector * 4 + 2)) != before, c.installed);
    // Also run after a failed install, where the calls must leave the vector alone and com_getc
    // must find nothing.
    com_init(9600, 'D', 'N', 1, 'D');
    EXPECT_EQ(com_getc(), -1);
    com_dtr_off();
    com_disable();
    com_restore_vector();
    EXPECT_EQ(pc_peekw(0, static_cast<uint16_t>(c.vector * 4 + 2)), before);
  }
}

bool untouched_before_select() {
  wire("tcp:127.0.0.1:1");
  uint8_t mask = inp(0x21), mcr = inp(0x3FC);
  uint16_t vector = pc_peekw(0, 0x0C * 4);
  com_dtr_off();
  com_disable();
  com_restore_vector();
  com_putc('x');
  bool same = inp(0x21) == mask && inp(0x3FC) == mcr && pc_peekw(0, 0x0C * 4) == vector;
  return same && com_install() == -1 && com_getc() == -1;
}

TEST(ComDriver, NothingIsTouchedBeforeAPortIsSelected) {
  // In a fresh process, where no record is current yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result travels as the exit code because the check runs in a child process.
  EXPECT_EXIT(std::exit(untouched_before_select() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

class ComFlow : public TcpLine {};

TEST_F(ComFlow, XoffAboveTwoHundredFiftyXonBelowTwentyFive) {
  com_init(9600, 'D', 'N', 1, 'E');
  // 251 is the first count above 250, which makes the driver send XOFF (0x13).
  peer.send(std::string(251, 'r'));
  ASSERT_TRUE(wait_pending(251));
  settle();
  EXPECT_EQ(peer.receive(1), "\x13");
  while (com_rx_count() > 25) com_getc();
  settle();
  EXPECT_EQ(peer.receive(1, 100), "");  // XON only once below 25
  // The loop stopped with 25 bytes waiting; this read leaves 24 and brings XON (0x11).
  com_getc();
  settle();
  EXPECT_EQ(peer.receive(1), "\x11");
}

TEST_F(ComFlow, ThePeersXoffPausesSendingUntilXonAndTheNextByte) {
  com_init(9600, 'D', 'N', 1, 'E');
  peer.send("\x13");
  ASSERT_TRUE(wait_pending(1));
  line_write("abc", 3);
  settle();
  EXPECT_EQ(peer.receive(3, 100), "");
  peer.send("\x11");
  // The unread XOFF still counts in the receive ring, so XON makes two.
  ASSERT_TRUE(wait_pending(2));
  // The held "abc" leaves with this next write, ahead of its byte.
  line_write("d", 1);
  settle();
  EXPECT_EQ(peer.receive(4), "abcd");
}

TEST_F(ComFlow, SevenBitParitiesClearTheHighBit) {
  for (char parity : {'N', 'O'}) {
    com_init(9600, 'D', parity, 1, 'D');
    peer.send("\xC1");
    ASSERT_TRUE(wait_pending(1));
    // Parity 'O' uses 7 data bits, so 0xC1 & 0x7F = 0x41.
    EXPECT_EQ(com_getc(), parity == 'N' ? 0xC1 : 0x41);
  }
}

}  // namespace
}  // namespace line_test
