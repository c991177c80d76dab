// The emulated Hayes modem, driven through the serial line with the
// dialogue of the HAYES dialler: reset, dial, connect, talk, hang up.
#include <string>

#include "line_fixture.h"
#include "support/harness.h"

namespace line_test {
namespace {

void send(const std::string& text) { line_write(text.data(), static_cast<int16_t>(text.size())); }

// Reads byte by byte until the text has come (true) or a byte takes longer
// than the time-out (false), as the chat scripts do. The wait is the
// test's own: once a call has hung up the line no longer waits, and these
// tests go on talking to the modem in command mode.
bool expect(const std::string& wanted, int16_t seconds, std::string* seen = nullptr) {
  std::string window;
  for (;;) {
    if (window.find(wanted) != std::string::npos) break;
    char c;
    if (!wait_pending(1, seconds) || line_read(&c, 1, 0) < 1) {
      if (seen) *seen = window;
      return false;
    }
    window += c;
  }
  if (seen) *seen = window;
  return true;
}

class Modem : public ::testing::Test {
 protected:
  void wire_modem(const std::string& options) {
    wire("modem:" + options);
    line_open("COM1", "2400");
  }
  void dial(const std::string& number) {
    send("ATZ\r");
    ASSERT_TRUE(expect("OK", 2));
    line_delay(2);
    send("ATX4");
    send(number + "\r");
  }
  void TearDown() override { line_close(); }
  harness::TempDir dir;
  LoopbackPeer peer;
};

TEST_F(Modem, DialsAPhoneBookNumberTalksAndHangsUpOnDtrDrop) {
  harness::write_file(dir / "book", "# number  host:port\n5551234 " + peer.address() + "\n");
  wire_modem("phonebook=" + dir / "book");
  dial("DT555-1234");
  ASSERT_TRUE(expect("CONNECT ", 40));
  char speed[5] = {};
  ASSERT_GE(line_read(speed, 4, 4), 4);  // "2400" and CR LF come at once
  EXPECT_STREQ(speed, "2400");
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(expect("\n", 4));  // the end of the result line
  send("hello");
  settle();
  EXPECT_EQ(peer.receive(5), "hello");
  peer.send("world");
  EXPECT_EQ(read_line_bytes(5, 5), "world");
  line_set_speed("1200");  // DTR low only for an instant: the call stays
  EXPECT_FALSE(peer.sees_hang_up(50));
  line_close();
  line_delay(1);
  EXPECT_TRUE(peer.sees_hang_up());
}

TEST_F(Modem, PhoneBookNumbersMatchWithoutTheirDiallingMarks) {
  struct Case {
    const char* in_book;
    const char* dialled;
  };
  const Case cases[] = {{"555-1234", "DT5551234"}, {"(555)4321", "DT555-4321"}, {"5559876", "DP 555 9876"}};
  for (const Case& c : cases) {
    line_close();
    harness::write_file(dir / "book", std::string(c.in_book) + " " + peer.address() + "\n");
    wire_modem("phonebook=" + dir / "book");
    dial(c.dialled);
    std::string seen;
    EXPECT_TRUE(expect("CONNECT 2400", 40, &seen)) << c.in_book << ": " << seen;
    EXPECT_TRUE(peer.accept()) << c.in_book;
  }
}

// A HOST:PORT number is dialled as written: the marks of phone numbers
// are letters of host names; only a tone or pulse mark before it goes.
TEST_F(Modem, HostNamesAreDialledAsWritten) {
  std::string port = std::to_string(peer.port());
  const std::string numbers[] = {"Dlocalhost:" + port, "DT localhost:" + port, "DT127.0.0.1:" + port,
                                 "D 127.0.0.1:" + port, "DPlocalhost:" + port};
  wire_modem("");
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    dial(number);
    std::string seen;
    bool plain_host = number.rfind("DP", 0) != 0;  // "Plocalhost" is no host here
    EXPECT_EQ(expect(plain_host ? "CONNECT 2400" : "NO CARRIER", 40, &seen), true) << seen;
    if (plain_host) {
      EXPECT_TRUE(peer.accept());
    }
    line_close();  // DTR low hangs up
    line_delay(1);
    line_open("COM1", "2400");
  }
}

TEST_F(Modem, EscapeWithGuardTimesReturnsToCommandModeKeepingTheCall) {
  wire_modem("");
  dial("D" + peer.address());  // HOST:PORT as the number
  ASSERT_TRUE(expect("CONNECT 2400", 40));
  ASSERT_TRUE(peer.accept());
  line_delay(2);
  send("+++");
  line_delay(2);
  ASSERT_TRUE(expect("OK", 2));
  EXPECT_EQ(peer.receive(3, 200), "+++");  // a modem passes the pluses on
  EXPECT_FALSE(peer.sees_hang_up(50));
  send("ATH\r");
  ASSERT_TRUE(expect("OK", 2));
  EXPECT_TRUE(peer.sees_hang_up());
}

TEST_F(Modem, BackOnLineAfterAnEscapeAndAFreshCallAfterTheFarEndLeft) {
  wire_modem("");
  dial("D" + peer.address());
  ASSERT_TRUE(expect("CONNECT 2400\r\n", 40));
  ASSERT_TRUE(peer.accept());
  line_delay(2);
  send("+++");
  line_delay(2);
  ASSERT_TRUE(expect("OK", 2));
  send("ATO\r");
  ASSERT_TRUE(expect("CONNECT 2400\r\n", 2));
  send("x");
  settle();
  EXPECT_EQ(peer.receive(4, 500), "+++x");
  line_delay(2);
  send("+++");
  line_delay(2);
  ASSERT_TRUE(expect("OK", 2));
  peer.hang_up();  // while the modem is in command mode
  line_delay(1);
  send("ATO\r");
  EXPECT_TRUE(expect("ERROR", 2));
  LoopbackPeer second;
  dial("D" + second.address());
  ASSERT_TRUE(expect("CONNECT 2400\r\n", 40));
  ASSERT_TRUE(second.accept());
  second.send("still on");
  std::string seen;
  EXPECT_TRUE(expect("still on", 2, &seen)) << seen;
  EXPECT_EQ(seen.find("NO CARRIER"), std::string::npos);
}

TEST_F(Modem, CallsThatFailGiveTheirResult) {
  struct Case {
    std::string number;
    const char* result;
  };
  harness::ClosedPort closed;
  const Case cases[] = {
      {"DT127.0.0.1:" + std::to_string(closed.port()), "BUSY"},  // refused
      {"DT5550000", "NO CARRIER"},  // not in any phone book
  };
  wire_modem("");
  for (const Case& c : cases) {
    dial(c.number);
    std::string seen;
    EXPECT_TRUE(expect(c.result, 40, &seen)) << seen;
    EXPECT_EQ(seen.find("CONNECT"), std::string::npos);
  }
  send("ATQ0V0X9\r");  // X9 is no result set
  EXPECT_TRUE(expect("4\r", 2));
}

TEST_F(Modem, AnIncomingCallRingsAndIsAnswered) {
  ListenReport report;
  wire_modem("listen=0");
  int port = report.port();
  ASSERT_GT(port, 0);
  // The caller: a plain TCP connection to the port the modem listens on.
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(expect("RING", 5));
  ASSERT_TRUE(expect("CONNECT 2400\r\n", 5));
  ASSERT_EQ(::write(fd, "login", 5), 5);
  EXPECT_EQ(read_line_bytes(5, 5), "login");
  ::close(fd);
  EXPECT_TRUE(expect("NO CARRIER", 5));
}

}  // namespace
}  // namespace line_test
