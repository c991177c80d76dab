// A far end that hangs up: over each real end that carries carrier (a TCP
// call, a TCP caller, a pty, the emulated modem) the UART shows DCD lost,
// the line says it has hung up, and reads return at once with what came
// before. A direct line on a tty without modem control keeps its time-outs.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "line_fixture.h"
#include "support/harness.h"

namespace line_test {
namespace {

void send_line(const std::string& text) { line_write(text.data(), static_cast<int16_t>(text.size())); }

// Reads until the text has come or a byte takes longer than seconds.
bool expect(const std::string& wanted, int16_t seconds) {
  std::string window;
  while (window.find(wanted) == std::string::npos) {
    char c;
    if (line_read(&c, 1, seconds) < 1) return false;
    window += c;
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The far end of a line: how the port is wired, how the call comes up
// once the line is open, and the far end's own sending and hanging up.
class FarEnd {
 public:
  virtual ~FarEnd() = default;
  virtual std::string wiring() = 0;
  virtual void before_open() {}
  virtual bool answer() = 0;
  virtual void send(const std::string& bytes) = 0;
  virtual void hang_up() = 0;
  // What the port still receives after the far end has gone.
  virtual std::string farewell() { return ""; }
};

class TcpCallee : public FarEnd {
 public:
  std::string wiring() override { return "tcp:" + peer_.address(); }
  bool answer() override { return peer_.accept(); }
  void send(const std::string& bytes) override { peer_.send(bytes); }
  void hang_up() override { peer_.hang_up(); }

 private:
  LoopbackPeer peer_;
};

// The caller connects before the line is opened: the node takes it when it
// raises DTR.
class TcpCaller : public FarEnd {
 public:
  ~TcpCaller() override { hang_up(); }
  std::string wiring() override { return "listen:0"; }
  void before_open() override {
    fd_ = connect_loopback(report_.port());
  }
  bool answer() override { return fd_ >= 0; }
  void send(const std::string& bytes) override { write_all(fd_, bytes); }
  void hang_up() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  ListenReport report_;
  int fd_ = -1;
};

// Another program on the pty's other side: it opens the link and closes it.
class PtyProgram : public FarEnd {
 public:
  ~PtyProgram() override { hang_up(); }
  std::string wiring() override { return "pty:" + link_; }
  bool answer() override {
    fd_ = ::open(link_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd_ >= 0;
  }
  void send(const std::string& bytes) override { write_all(fd_, bytes); }
  void hang_up() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  harness::TempDir dir_;
  std::string link_ = dir_ / "ttyline";
  int fd_ = -1;
};

// The emulated modem dials a loopback peer, which later hangs up.
class ModemCall : public FarEnd {
 public:
  std::string wiring() override { return "modem:"; }
  bool answer() override {
    send_line("ATZ\r");
    if (!expect("OK", 2)) return false;
    send_line("ATX4D" + peer_.address() + "\r");
    return expect("CONNECT 9600\r\n", 20) && peer_.accept();
  }
  void send(const std::string& bytes) override { peer_.send(bytes); }
  void hang_up() override { peer_.hang_up(); }
  std::string farewell() override { return "\r\nNO CARRIER\r\n"; }

 private:
  LoopbackPeer peer_;
};

struct Case {
  const char* name;
  std::unique_ptr<FarEnd> (*make)();
};

template <class End>
std::unique_ptr<FarEnd> make() {
  return std::make_unique<End>();
}

const Case kCases[] = {
    {"tcp call", make<TcpCallee>},
    {"tcp caller", make<TcpCaller>},
    {"pty", make<PtyProgram>},
    {"modem", make<ModemCall>},
};

TEST(HangUp, CarrierLossEndsReadsAtOnceAfterWhatCameBefore) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FarEnd> far = c.make();
    wire(far->wiring());
    far->before_open();
    line_open("COM1", "9600");
    ASSERT_TRUE(far->answer());
    far->send("hello");
    EXPECT_EQ(read_line_bytes(5, 10), "hello");
    EXPECT_FALSE(line_hung_up());
    far->send("tail");
    ASSERT_TRUE(wait_pending(4));
    far->hang_up();
    char buf[64];
    int32_t start = clock_seconds();
    EXPECT_GE(line_read(buf, sizeof buf, 30), 4);  // short: what came before is still there
    EXPECT_LT(clock_seconds() - start, 5);
    EXPECT_TRUE(line_hung_up());
    line_delay(1);
    std::string rest = "tail" + far->farewell();
    EXPECT_EQ(read_line_bytes(static_cast<int16_t>(rest.size()), 30), rest);
    start = clock_seconds();
    EXPECT_EQ(line_read(buf, 1, 30), 0);
    EXPECT_LT(clock_seconds() - start, 2);
    line_close();
    EXPECT_FALSE(line_hung_up());
  }
  wire("");
}

// The register view: DCD low with its delta bit and the modem status
// interrupt, as a modem line shows a hang-up.
TEST(HangUp, TheUartShowsCarrierLostWithItsDeltaAndInterrupt) {
  LoopbackPeer peer;
  wire("tcp:" + peer.address());
  constexpr uint16_t kIer = 0x3F9, kIir = 0x3FA, kMcr = 0x3FC, kMsr = 0x3FE;
  outp(kIer, 0x08);  // modem status interrupt only
  outp(kMcr, 0x09);  // DTR and OUT2: the call is placed
  ASSERT_TRUE(peer.accept());
  settle();
  EXPECT_EQ(inp(kIir), 0x00);  // DCD came up
  EXPECT_EQ(inp(kMsr) & 0x88, 0x88);
  EXPECT_EQ(inp(kIir), 0x01);
  peer.hang_up();
  for (int i = 0; i < 1000 && inp(kIir) != 0x00; ++i) settle();
  EXPECT_EQ(inp(kIir), 0x00);
  EXPECT_EQ(inp(kMsr) & 0x88, 0x08);  // DCD low, DDCD set
  EXPECT_EQ(inp(kMsr) & 0x0F, 0x00);  // reading cleared the deltas
  EXPECT_EQ(inp(kIir), 0x01);
  outp(kIer, 0x00);
  outp(kMcr, 0x00);
  wire("");
}

// A caller that comes and goes before the line is opened, or before the
// driver has looked at the modem status even once, still hung up: the
// latched delta says the carrier was there.
TEST(HangUp, ACallerGoneBeforeTheFirstLookHasHungUp) {
  for (bool before_open : {true, false}) {
    SCOPED_TRACE(before_open ? "gone before the line was opened" : "gone at once after");
    TcpCaller far;
    wire(far.wiring());
    far.before_open();
    if (before_open) far.hang_up();
    line_open("COM1", "9600");
    if (!before_open) far.hang_up();
    char c;
    int32_t start = clock_seconds();
    EXPECT_EQ(line_read(&c, 1, 30), 0);
    EXPECT_LT(clock_seconds() - start, 5);
    EXPECT_TRUE(line_hung_up());
    line_close();
  }
  wire("");
}

// A pty standing in for a host serial device has no modem control lines:
// no carrier is ever seen, so a far end that goes leaves reads timing out.
TEST(HangUp, ALineWithoutCarrierDetectKeepsItsTimeOuts) {
  std::string device;
  int master = open_pty_master(&device);
  ASSERT_GE(master, 0);
  wire("tty:" + device);
  line_open("COM1", "9600");
  ASSERT_TRUE(write_all(master, "ab"));
  EXPECT_EQ(read_line_bytes(2, 10), "ab");
  ::close(master);
  char c;
  int32_t start = clock_seconds();
  EXPECT_EQ(line_read(&c, 1, 3), 0);
  EXPECT_GE(clock_seconds() - start, 3);
  EXPECT_FALSE(line_hung_up());
  line_close();
  wire("");
}

}  // namespace
}  // namespace line_test
