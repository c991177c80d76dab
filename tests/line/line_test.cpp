// The serial line over a real loopback TCP peer and the emulated UART: what
// the layers above rely on.
#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "line_fixture.h"
#include "local/entry.h"

namespace line_test {
namespace {

TEST_F(TcpLine, BytesWrittenArriveInOrder) {
  std::string sent;
  for (int i = 0; i < 1500; ++i) sent += static_cast<char>(i * 7 % 256);
  // More than a ring's worth: the handler drains the ring while it is filled.
  for (size_t at = 0; at < sent.size(); at += 300) {
    std::string chunk = sent.substr(at, 300);
    EXPECT_EQ(line_write(chunk.data(), static_cast<int16_t>(chunk.size())), static_cast<int16_t>(chunk.size()));
  }
  settle();
  EXPECT_EQ(peer.receive(sent.size()), sent);
}

// A read of a packet's worth whose bytes trickle in a millisecond apart
// (a paced line, which the idle wait sleeps through at their pace) gets
// them all, in order, as soon as they are in; one whose rest never comes
// still ends at its time-out with nothing taken.
TEST_F(TcpLine, TricklingBytesAreReadWholeAndAMissingRestTimesOut) {
  std::string sent;
  for (int i = 0; i < 100; ++i) sent += static_cast<char>('a' + i % 26);
  std::thread trickle([&] {
    for (char c : sent) {
      peer.send(std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_EQ(read_line_bytes(100, 10), sent);
  trickle.join();
  peer.send("abc");
  char buf[8];
  EXPECT_EQ(line_read(buf, 8, 1), 3);
  EXPECT_EQ(read_line_bytes(3, 1), "abc");
}

TEST_F(TcpLine, BytesSentInArriveThroughTheHandlerIntoTheRing) {
  peer.send(std::string("hello\x00\xff", 7));
  EXPECT_EQ(read_line_bytes(7, 5), std::string("hello\x00\xff", 7));
  EXPECT_EQ(com_rx_count(), 0);
}

// A packet that comes in the middle of a clock reading must not be read
// from the host after the UART took its byte: nothing would have moved
// since the last reading, the machine would go to sleep with the packet
// already taken from the host and no descriptor to wake it, and the line
// would stall until the emulated second changed. The reading that comes
// 32nd in an idle run is the one that decides to sleep; the packet is in
// the host when it starts, and once more its first host read finds nothing
// (as one that came just before the packet). Either way the packet waits
// in the host for the poll, which returns at once.
TEST_F(TcpLine, APacketThatComesDuringAReadingDoesNotWaitForTheNextSecond) {
  for (bool first_read_finds_nothing : {false, true}) {
    SCOPED_TRACE(first_read_finds_nothing ? "the first read finds nothing" : "the packet is there");
    int64_t quiet = pcemu::quiet_sleeps();
    while (pcemu::quiet_sleeps() == quiet) clock_seconds();  // idle: the count starts afresh
    for (int i = 1; i < pcemu::kSpinReadsBeforeWait; ++i) clock_seconds();
    quiet = pcemu::quiet_sleeps();
    peer.send("packet");
    if (first_read_finds_nothing) host_fail("read", 1, FaultMode::once, EAGAIN);
    clock_seconds();
    EXPECT_EQ(pcemu::quiet_sleeps(), quiet);
    EXPECT_EQ(read_line_bytes(6, 5), "packet");
  }
}

TEST_F(TcpLine, ReadIsAllOrNothing) {
  struct Case {
    int waiting;
    int16_t asked, timeout;
    int16_t result;
    int left;
  };
  const Case cases[] = {
      {3, 5, 0, 3, 3},  // too few with time-out 0: one poll, nothing taken
      {6, 4, 4, 6, 2},  // more than asked: the count taken, the rest stays
      {2, 2, 0, 2, 0},
  };
  for (const Case& c : cases) {
    peer.send(std::string(static_cast<size_t>(c.waiting), 'x'));
    ASSERT_TRUE(wait_pending(c.waiting));
    char buf[16] = {};
    EXPECT_EQ(line_read(buf, c.asked, c.timeout), c.result) << c.waiting << " of " << c.asked;
    EXPECT_EQ(com_rx_count(), c.left);
    while (com_getc() >= 0) {
    }
  }
}

// Time-out 0 polls exactly once; each poll is traced at level 20.
TEST_F(TcpLine, EachPollIsTracedAtLevelTwenty) {
  peer.send("abc");
  ASSERT_TRUE(wait_pending(3));
  const Session saved = session;
  session.role = 1;  // the console copy shows the lines
  session.log_stream = nullptr;
  for (int16_t level : {20, 21}) {
    session.debuglevel = level;
    ::testing::internal::CaptureStdout();
    char buf[5];
    EXPECT_EQ(line_read(buf, 5, 0), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), level > 20 ? "---> pending=3 expected=5\n" : "");
  }
  session = saved;
}

TEST_F(TcpLine, TimeOutCountsWholeSecondsOfTheClock) {
  for (int16_t timeout : {1, 3}) {
    int32_t before = clock_seconds();
    char c;
    EXPECT_EQ(line_read(&c, 1, timeout), 0);
    int32_t waited = clock_seconds() - before;
    EXPECT_GE(waited, timeout - 1);
    EXPECT_LE(waited, timeout + 1);
  }
  auto real_start = std::chrono::steady_clock::now();
  line_delay(5);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));  // fast clock
}

TEST_F(TcpLine, SpeedChangeDiscardsUnreadInput) {
  peer.send("stale");
  ASSERT_TRUE(wait_pending(5));
  line_set_speed("1200");
  EXPECT_EQ(com_rx_count(), 0);
  peer.send("new");
  EXPECT_EQ(read_line_bytes(3, 5), "new");
}

// DTR low counts as a hang-up only when the program waited on the clock
// meanwhile: a speed change keeps the call however slowly the host runs it.
TEST_F(TcpLine, ADtrDropHangsUpOnlyAcrossAWait) {
  struct Case {
    bool waits;
    bool hangs_up;
  };
  const Case cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    com_dtr_off();
    if (c.waits) line_delay(1);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));  // 1 emulated second, unseen
    com_dtr_on();
    settle();
    EXPECT_EQ(peer.sees_hang_up(100), c.hangs_up) << c.waits;
  }
}

// A write never drops a byte: with the interrupts off nothing empties the
// ring, and the count says what was queued; with them on, a write of more
// than the ring waits for room.
TEST_F(TcpLine, AWriteQueuesAllOrSaysHowMuch) {
  pc_disable();  // nothing is sent while the bytes are queued
  std::string bytes(501, 'q');
  bytes[499] = 'L';
  EXPECT_EQ(line_write(bytes.data(), 501), 500);
  pc_enable();
  std::string more(1200, 'm');
  EXPECT_EQ(line_write(more.data(), 1200), 1200);
  EXPECT_EQ(com_error_count(kComRingOverflow), 0);
  settle();
  std::string got = peer.receive(1700, 100);
  EXPECT_EQ(got, bytes.substr(0, 500) + more);
}

TEST_F(TcpLine, APeerThatHangsUpLeavesTheLineSilent) {
  peer.send("ab");
  ASSERT_TRUE(wait_pending(2));
  peer.hang_up();
  char buf[4];
  EXPECT_EQ(line_read(buf, 4, 2), 2);  // what came before stays readable
  EXPECT_EQ(line_write("more", 4), 4);  // no broken-pipe signal
  EXPECT_EQ(line_write("more", 4), 4);
  EXPECT_EQ(line_read(buf, 3, 2), 2);
}

TEST_F(TcpLine, ClosingHangsUpAfterTheLastBytesAndOpeningCallsAgain) {
  line_write("bye", 3);
  line_close();
  EXPECT_EQ(peer.receive(3), "bye");
  EXPECT_TRUE(peer.sees_hang_up());
  line_open("COM1", "9600");
  ASSERT_TRUE(peer.accept());
  peer.send("again");
  EXPECT_EQ(read_line_bytes(5, 5), "again");
}

// A port that is not wired (or that the PC does not have: COM3 is not the
// first port's wiring) is refused with a message naming it; a device text
// without a port number opens nothing. Either way the line is dead.
TEST(DeadLine, AnUnwiredPortIsRefusedAndTimesOutWithNothing) {
  struct Case {
    bool com1_wired;
    const char* device;
    int16_t opened;
    const char* message;
  };
  const Case cases[] = {
      {false, "COM1", -1, "COM1 is not wired\n"},  // nothing wired
      {true, "COM2", -1, "COM2 is not wired\n"},   // only the first port exists
      {true, "COM3", -1, "COM3 is not wired\n"},   // no third port
      {true, "modem", 0, ""},                      // no port number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    LoopbackPeer peer;
    wire(c.com1_wired ? "tcp:" + peer.address() : "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(line_open(c.device, "2400"), c.opened);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_FALSE(peer.accept(50)) << "no call on the first port's wiring";
    EXPECT_EQ(line_write("lost", 4), 4);
    char buf[2];
    EXPECT_EQ(line_read(buf, 1, 2), 0);
    EXPECT_EQ(com_getc(), -1);
    line_close();
  }
  wire("");
}

TEST(LineOpen, ClosingRestoresTheVectorAndMasksTheIrq) {
  LoopbackPeer peer;
  wire("tcp:" + peer.address());
  uint16_t offset = pc_peekw(0, 0x0C * 4), segment = pc_peekw(0, 0x0C * 4 + 2);
  line_open("COM1", "2400");
  EXPECT_NE(pc_peekw(0, 0x0C * 4 + 2), segment);
  EXPECT_EQ(programmed_divisor(0x3F8), 48);
  EXPECT_EQ(inp(0x21) & 0x10, 0);
  line_open("COM1", "9600");  // again on the same port: the first saved vector stays
  line_close();
  for (int round = 0; round < 2; ++round) {  // a second close changes nothing
    EXPECT_EQ(pc_peekw(0, 0x0C * 4), offset);
    EXPECT_EQ(pc_peekw(0, 0x0C * 4 + 2), segment);
    EXPECT_EQ(inp(0x21) & 0x10, 0x10);
    EXPECT_EQ(inp(0x3F9), 0);  // IER
    EXPECT_EQ(inp(0x3FC), 0x08);  // DTR and RTS low
    line_close();
  }
}

TEST(LineOpen, OpeningTheOtherPortClosesTheFirst) {
  LoopbackPeer one, two;
  wire("tcp:" + one.address(), "tcp:" + two.address());
  uint16_t vector_c = pc_peekw(0, 0x0C * 4 + 2);
  line_open("COM1", "9600");
  line_open("COM2", "9600");
  EXPECT_EQ(pc_peekw(0, 0x0C * 4 + 2), vector_c);
  EXPECT_EQ(inp(0x21) & 0x18, 0x10);  // IRQ 4 masked again, IRQ 3 open
  ASSERT_TRUE(two.accept());
  two.send("2");
  EXPECT_EQ(read_line_bytes(1, 5), "2");
  line_close();
}

TEST(LineOpen, SpeedTextsThatAreNoSpeedNeverFault) {
  LoopbackPeer peer;
  wire("tcp:" + peer.address());
  struct Case {
    const char* text;
    uint16_t divisor;
  };
  const Case cases[] = {{"2400", 48}, {"0", 12}, {"1", 12}, {"-300", 12}, {"fast", 12}, {"70000", 12}, {"2", 57600}};
  for (const Case& c : cases) {
    line_open("COM1", c.text);
    EXPECT_EQ(programmed_divisor(0x3F8), c.divisor) << c.text;
  }
  line_set_speed("1200");
  line_set_speed("nonsense");  // keeps 1200
  EXPECT_EQ(programmed_divisor(0x3F8), 96);
  line_close();
}


// Whichever host call of the wiring fails (the connection's set-up, a read,
// a write, a poll), once or from then on, the line never faults and its
// reads still end: with all three bytes the peer sent, or with none. The
// same exchange without a failing call must bring them, so a dead line
// does not pass; nor does one where no failing call lets the bytes through.
TEST(LineFaults, AFailingHostCallLeavesTheLineUsableOrSilent) {
  struct Plan {
    const char* call;
    long nth;
    FaultMode mode;
  };
  std::vector<Plan> plans = {{"any", 0, FaultMode::once}};
  for (const char* call : {"resolve", "socket", "fcntl", "connect", "poll", "getsockopt", "setsockopt", "read", "write"}) {
    for (FaultMode mode : {FaultMode::once, FaultMode::keep_failing}) {
      for (long nth = 1; nth <= 2; ++nth) plans.push_back({call, nth, mode});
    }
  }
  int usable = 0;
  for (const Plan& plan : plans) {
    SCOPED_TRACE(std::string(plan.call) + " #" + std::to_string(plan.nth) +
                 (plan.mode == FaultMode::once ? "" : " and on"));
    LoopbackPeer peer;
    wire("tcp:" + peer.address());
    host_fail(plan.call, plan.nth, plan.mode);
    line_open("COM1", "9600");
    bool connected = peer.accept(200);
    if (connected) peer.send("abc");
    line_write("xyz", 3);
    char buf[4] = {};
    int16_t got = line_read(buf, 3, 2);
    if (plan.nth == 0) {
      EXPECT_EQ(got, 3) << "no call failing";
    } else {
      EXPECT_TRUE(got == 0 || got == 3) << got;
    }
    if (got == 3) {
      EXPECT_STREQ(buf, "abc");
      ++usable;
    }
    line_close();
    host_fail_call(0);
  }
  EXPECT_GT(usable, 1);
}

}  // namespace
}  // namespace line_test

namespace line_test {
namespace {

// A caller on 127.0.0.1:port from the loopback address `from`.
int connect_from(int port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// An end that took a caller's connection knows the caller's address; one
// that made the call itself knows none.
TEST(LineCaller, AnEndThatTookACallKnowsTheCallersAddress) {
  struct Case {
    const char* wiring;  // listening on port 0
    const char* from;
  };
  const Case cases[] = {{"listen:127.0.0.1:0", "127.0.0.2"}, {"listen:0", "127.0.0.1"}, {"modem:listen=0", "127.0.0.3"}};
  for (const Case& c : cases) {
    ListenReport report;
    wire(c.wiring);
    int port = report.port();
    ASSERT_GT(port, 0) << c.wiring;
    int fd = connect_from(port, c.from);
    ASSERT_GE(fd, 0) << c.wiring;
    line_open("COM1", "9600");  // a listen: end answers here
    wait_pending(1, 2);         // the modem answers at a clock reading ("RING")
    ASSERT_NE(line_caller(), nullptr) << c.wiring;
    EXPECT_STREQ(line_caller(), c.from) << c.wiring;
    line_close();
    ::close(fd);
  }
}

TEST_F(TcpLine, ACallThisSideMadeHasNoCallerAndTypedAheadInputIsDropped) {
  EXPECT_EQ(line_caller(), nullptr);
  peer.send("nuucp\r\r");
  ASSERT_TRUE(wait_pending(7));
  line_discard_input();
  EXPECT_EQ(com_rx_count(), 0);
  peer.send("next");
  EXPECT_EQ(read_line_bytes(4, 5), "next");
}

}  // namespace
}  // namespace line_test
