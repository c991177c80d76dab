// The serial line: the one door to the serial port. It opens the port named
// by a device text ("COM1") at a speed given as decimal text, and turns
// reads, writes, delays and speed changes into calls on the COM port driver.
// Framing is fixed: 8 data bits, no parity, 1 stop bit, no XON/XOFF, no wait
// for modem signals.
#include "line/line.h"

#include <cstdio>

#include "line/com.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "local/log.h"

namespace {

constexpr char kNoHandshake = 'D', kNoParity = 'N', kNoFlowControl = 'D';
constexpr int kOneStopBit = 1;
constexpr int kNoPort = 0;
constexpr int kPorts = 2;  // COM1 and COM2
constexpr uint16_t kDefaultSpeed = 9600;
constexpr int32_t kWriteStallSeconds = 10;
constexpr int32_t kDiscardSeconds = 2;

// The port number of the open line, kNoPort when closed; and its speed.
int open_port = kNoPort;
bool refused = false;  // the last line_open named a port not wired
uint16_t open_speed = kDefaultSpeed;

// A speed text must be a decimal number from 2 to 65535. Anything else (no
// number, 0, 1, negative, too large) is refused: the line keeps the speed it
// has, or runs at 9600 when it is being opened.
uint16_t parse_speed(const char* text, uint16_t fallback) {
  int value = 0;
  if (text == nullptr || std::sscanf(text, "%d", &value) != 1 || value < 2 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

bool same_hardware(int a, int b) { return (a % 2 != 0) == (b % 2 != 0); }

bool install_port(int number) {
  com_select(number);
  com_save_vector();
  return com_install() == 0;
}

void program_port(uint16_t speed) {
  open_speed = speed;
  com_init(speed, kNoHandshake, kNoParity, kOneStopBit, kNoFlowControl);
  com_dtr_on();
}

}  // namespace

// A device text without a port number (or with 0, which names no COM port)
// opens no port: the line is dead. A line open on the other port is closed
// first, so that no handler stays installed behind the program's back;
// opening the same port again only reprograms it (the vector saved at the
// first opening is kept). A port the PC does not have (COM3 on a machine
// with two) or that is not wired is refused with a message: the run cannot
// use it.
int16_t line_open(const char* device, const char* speed) {
  int number = kNoPort;
  refused = false;
  if (device == nullptr || std::sscanf(device, "COM%d", &number) != 1 || number == kNoPort) {
    line_close();
    return 0;
  }
  if (open_port != kNoPort && !same_hardware(open_port, number)) line_close();
  if (number > kPorts || !install_port(number)) {
    line_close();
    dos_fprintf(dos_stderr(), "COM%d is not wired\n", number);
    logmsg(kLogCall, "COM%d is not wired", number);
    refused = true;
    return -1;
  }
  open_port = number;
  // Watched from before DTR rises, so a call that comes and goes at once
  // (a caller gone before it was taken) still shows as hung up.
  com_watch_carrier();
  program_port(parse_speed(speed, kDefaultSpeed));
  return 0;
}

void line_close() {
  com_dtr_off();
  com_disable();
  com_restore_vector();
  open_port = kNoPort;
}

// A full transmit ring is waited on, the clock readings serving the line,
// until the handler has made room: no byte is dropped on the way out. A
// ring that nothing empties (the interrupts off, or a host end that takes
// nothing for kWriteStallSeconds) ends the wait, and the count says what
// went.
int16_t line_write(const void* data, int16_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int16_t queued = 0;
  int32_t moved_at = 0;
  while (queued < count) {
    int n = com_put_block(bytes + queued, count - queued);
    queued = static_cast<int16_t>(queued + n);
    if (queued == count || !com_can_send()) break;
    int32_t now = clock_seconds();
    if (n > 0 || moved_at == 0) moved_at = now;
    if (now - moved_at >= kWriteStallSeconds) break;
  }
  return queued;
}

// While it waits, the machine is told what for: the bytes still missing
// (a slow line then wakes it once they could all have come, not for each
// one) and, for a wait of seconds, when it ends (so that a long wait is one
// sleep, not one a second).
namespace {

// The bytes waiting once count have come, or at the time-out, or once the
// line has hung up.
int16_t wait_for(int16_t count, int16_t timeout_seconds) {
  int64_t start = clock_milliseconds() / 1000;
  int64_t deadline_ms = (start + timeout_seconds) * 1000;  // when the whole seconds are up
  for (;;) {
    int pending = com_rx_count();
    logmsg(kLogPolls, "---> pending=%d expected=%d", pending, count);
    if (pending >= count) {
      clock_wait_for_bytes(0);
      return static_cast<int16_t>(pending);
    }
    if (com_carrier_lost()) return static_cast<int16_t>(pending);  // nothing more will come
    clock_wait_for_bytes(count - pending);
    if (timeout_seconds > 0) clock_wake_by(deadline_ms);
    if (clock_milliseconds() / 1000 - start >= timeout_seconds) return static_cast<int16_t>(pending);
  }
}

}  // namespace

int16_t line_read(void* buffer, int16_t count, int16_t timeout_seconds) {
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  int16_t pending = wait_for(count, timeout_seconds);
  if (pending >= count)
    for (int16_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(com_getc());
  return pending;
}

int16_t line_wait(int16_t timeout_seconds) { return wait_for(1, timeout_seconds); }

// Bytes come into the driver one at a clock reading, so the line is read
// until two readings in a row brought none; a caller that keeps sending
// holds it no longer than kDiscardSeconds.
void line_discard_input() {
  constexpr int64_t kDiscardMillis = 1000 * kDiscardSeconds;
  uint8_t byte = 0;
  int64_t end = clock_milliseconds() + kDiscardMillis;
  for (int empty = 0; empty < 2 && clock_milliseconds() < end;) empty = line_read(&byte, 1, 0) >= 1 ? 0 : empty + 1;
}

bool line_refused() { return refused; }

const char* line_connect_failure() { return open_port != kNoPort ? com_connect_failure() : nullptr; }

const char* line_caller() { return open_port != kNoPort ? com_caller() : nullptr; }

bool line_hung_up() { return open_port != kNoPort && com_carrier_lost(); }

void line_delay(int16_t seconds) {
  int64_t start = clock_milliseconds() / 1000;
  clock_wait_for_bytes(0);
  while (clock_milliseconds() / 1000 - start < seconds) clock_wake_by((start + seconds) * 1000);
}

// Once the port is empty one more clock reading hands its last byte on to
// the host.
void line_drain(int16_t seconds) {
  int64_t deadline_ms = clock_milliseconds() + int64_t{seconds} * 1000;
  clock_wait_for_bytes(0);
  while (!com_tx_empty() && clock_milliseconds() < deadline_ms) clock_wake_by(deadline_ms);
  clock_milliseconds();
}

// The speed the line already runs at changes nothing: reprogramming the
// port would throw away what has come in (a login prompt right behind the
// modem's "CONNECT 2400").
void line_set_speed(const char* speed) {
  uint16_t wanted = parse_speed(speed, open_speed);
  if (wanted == open_speed) return;
  com_dtr_off();
  com_disable();
  program_port(wanted);
}
