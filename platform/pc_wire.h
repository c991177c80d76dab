// Inside the emulated PC only: what a COM port is wired to (a host end), the
// two devices behind the ports (8250 UARTs, the 8259), and the clock's fine
// reading. The program never sees these; it reaches the hardware through
// platform/pc.h and the time through platform/clock.h.
#pragma once
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/host_calls.h"
#include "platform/pc_chips.h"

namespace pcemu {

// --- the emulated clock (clock.cpp) -----------------------------------------

// Emulated milliseconds since the machine started (scaled by PC_CLOCK).
int64_t clock_millis();
// Real microseconds since the machine started, as clock_millis counts
// them: only forward, whatever steps the host's clock makes.
int64_t clock_real_us();
// Real milliseconds until the wake the program asked for (clock_wake_by)
// falls due, or without one until the emulated second changes (at least
// 1); the wake asked for is used up.
int clock_real_ms_to_next_wake();
// The bytes the program waits for from the serial line beyond those it has
// (clock_wait_for_bytes), used up by one wait; 0: none said.
int clock_take_bytes_wanted();
// How often the program has read the clock: the points at which it waits.
int64_t clock_readings();

// --- a host end -------------------------------------------------------------

// Modem status lines as the 8250's MSR shows them (upper nibble).
constexpr uint8_t kLineCts = i8250::kMsrCts, kLineDsr = i8250::kMsrDsr, kLineRi = i8250::kMsrRi,
                  kLineDcd = i8250::kMsrDcd;

// What a serial port is connected to. The UART hands it each byte it
// transmits and takes received bytes from it one at a time; nothing blocks
// except wait(), which the machine calls only when the program is idle.
class LineEnd {
 public:
  virtual ~LineEnd() = default;
  // Non-blocking: moves what the host has ready in and out, runs timers.
  virtual void pump() = 0;
  // Non-blocking: hands what is queued to the host, reads nothing.
  virtual void send_queued() = 0;
  virtual int take_byte() = 0;             // next received byte, or -1
  virtual bool put_byte(uint8_t byte) = 0;  // false when it cannot take more now
  virtual size_t output_queued() const = 0;  // bytes still waiting for the host
  // Descriptors to wait on while idle; returns how many were filled.
  virtual int poll_set(pollfd* fds, int max) = 0;
  virtual uint8_t modem_lines() { return kLineCts | kLineDsr | kLineDcd; }
  // The divisor latch and line control register as the driver programmed
  // them, and the modem control outputs.
  virtual void set_format(uint16_t /*divisor*/, uint8_t /*lcr*/) {}
  virtual void set_control(bool /*dtr*/, bool /*rts*/) {}
  // The program gave the port up: its handler left the IRQ's vector.
  virtual void released() {}
  // Why the connection this end makes when DTR rises could not be made (a
  // TCP call refused, a host not found), or nullptr.
  virtual const char* failure() const { return nullptr; }
  // The address of the caller on the line (a TCP caller's host address,
  // "192.0.2.7" or "2001:db8::7"), or nullptr where the end cannot tell
  // (a pty, a tty, a call this side made).
  virtual const char* caller() const { return nullptr; }
  // Received bytes the UART has not taken yet; kInputUnknown where the end
  // cannot tell (the idle wait then wakes the program for every byte).
  static constexpr size_t kInputUnknown = ~size_t{0};
  virtual size_t input_queued() const { return kInputUnknown; }
  // Descriptors that become readable when more input comes, whatever is
  // queued already; returns how many were filled. read_more takes what
  // the host has of it into the queue (non-blocking).
  virtual int input_poll_set(pollfd* /*fds*/, int /*max*/) { return 0; }
  virtual void read_more() {}
};

// A byte queue of fixed size between the UART and a host descriptor.
class ByteQueue {
 public:
  static constexpr size_t kSize = 4096;
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == kSize; }
  size_t size() const { return count_; }
  void clear() { head_ = count_ = 0; }
  bool push(uint8_t b);
  int pop();  // -1 when empty
  // Fills from fd (one read); returns the read() result, or 0 when full.
  ssize_t fill_from(int fd);
  // Writes as much as fd takes (one write); returns the write() result.
  ssize_t drain_to(int fd);

 private:
  uint8_t bytes_[kSize] = {};
  size_t head_ = 0, count_ = 0;
};

// An end over host descriptors (a socket, a pty master, a tty, fd 0/1):
// the common buffered, non-blocking part. A closed or failed descriptor
// makes the end silent.
class StreamEnd : public LineEnd {
 public:
  ~StreamEnd() override;
  void pump() override;
  void send_queued() override;
  int take_byte() override { return in_.pop(); }
  bool put_byte(uint8_t byte) override;
  size_t output_queued() const override { return out_.size(); }
  size_t input_queued() const override { return in_.size(); }
  int input_poll_set(pollfd* fds, int max) override;
  void read_more() override;
  int poll_set(pollfd* fds, int max) override;
  // Carrier is up while the far end sends: it drops when the peer closes
  // (or closes its sending half), as a modem's DCD drops when the call ends.
  uint8_t modem_lines() override { return kLineCts | kLineDsr | (reading() ? kLineDcd : 0); }
  const char* caller() const override { return caller_[0] != '\0' ? caller_ : nullptr; }

 protected:
  // Takes the descriptors over (read and write may be the same).
  void attach(int read_fd, int write_fd);
  void detach();  // closes the descriptors; the end goes silent
  bool attached() const { return read_fd_ >= 0; }
  bool reading() const { return reading_; }
  // Writes what is queued, waiting up to a second for the host to take it.
  void drain();
  // End of input: nothing more comes, what waits to be sent still goes
  // (the peer may have closed only its sending half).
  virtual void input_ended() { reading_ = false; }
  // The peer has gone (sending failed): the end goes silent.
  virtual void peer_gone() { detach(); }

  // The peer of a socket that a caller opened (an accepted call, a
  // connection handed over on standard input) is the line's caller; any
  // other descriptor has none.
  void note_caller(int fd);
  void forget_caller() { caller_[0] = '\0'; }

  ByteQueue in_, out_;
  char caller_[64] = {};
  int read_fd_ = -1, write_fd_ = -1;
  bool reading_ = false;
  bool owns_fds_ = true;
};

// Watches DTR the way a modem does: a drop counts as a hang-up only when DTR
// stays low for the guard time, so a quick lower-and-raise (a speed change)
// does not end the call. A program waits only where it reads the clock, so
// a drop ends the call only once the program has read the clock with DTR
// low (and the guard time has passed): a speed change never hangs up,
// however slowly the host runs it on a fast clock.
class DtrWatch {
 public:
  static constexpr int64_t kGuardMillis = 50;  // emulated time
  void set(bool dtr);
  bool high() const { return dtr_; }
  // True once per drop, when DTR has stayed low for the guard time.
  bool hangup_due();

 private:
  bool dtr_ = false;
  bool drop_pending_ = false;  // low, not yet for the guard time
  bool hangup_ = false;        // a long enough drop not yet reported
  int64_t low_since_ = 0;
  int64_t readings_at_drop_ = 0;
  bool low_long_enough() const;
};

// The standard line speed nearest to what a divisor gives (end_tty.cpp).
long standard_speed(uint16_t divisor);

// --- the ends that the settings COM1/COM2 name --------------------------------

LineEnd* make_tcp_end(const char* host_port);     // "HOST:PORT"
LineEnd* make_listen_end(const char* host_port);  // "[HOST:]PORT"
LineEnd* make_tty_end(const char* path);
LineEnd* make_pty_end(const char* path);
LineEnd* make_stdio_end();
LineEnd* make_modem_end(const char* options);

// TCP helpers shared by the tcp ends and the modem. Each returns a
// descriptor or -1. connect_tcp waits at most timeout_ms real milliseconds;
// on failure *error is the host's error number (ECONNREFUSED, ETIMEDOUT,
// EHOSTUNREACH, ...) or kNoSuchHost, which connect_failure_text puts in words.
constexpr int kNoSuchHost = -1;
int connect_tcp(const char* host, const char* port, int timeout_ms, int* error);
void connect_failure_text(int error, char* out, size_t size);
int listen_tcp(const char* host, const char* port);
int accept_tcp(int listen_fd);  // non-blocking accept: -1 when none waits
// Splits "HOST:PORT" (or "PORT" with default_host) into its two parts;
// false when the text has no port.
bool split_host_port(const char* text, const char* default_host, char* host, size_t host_size,
                     char* port, size_t port_size);

// --- the wiring (wiring.cpp) ---------------------------------------------------

// The ends of COM1 and COM2 (nullptr: not wired), once the settings have
// been read. Every byte on the line looks its end up several times, so the
// lookup is inline and the settings are read once, at the first use.
struct Wiring {
  bool read = false;
  LineEnd* ends[2] = {nullptr, nullptr};
};
extern Wiring wiring;
void read_wiring();

// The end of COM1 (index 0) or COM2 (index 1), nullptr when not wired.
inline LineEnd* com_end(int index) {
  if (!wiring.read) read_wiring();
  return index == 0 || index == 1 ? wiring.ends[index] : nullptr;
}
// Drops the ends and reads the settings again (tests rewire the machine).
void rewire();

// --- the devices (uart8250.cpp, pic8259.cpp) -----------------------------------

struct Uart;
Uart* uart_at(uint16_t port);  // the UART whose registers include port, or nullptr
uint8_t uart_read(Uart* u, uint16_t port);
void uart_write(Uart* u, uint16_t port, uint8_t value);
// Moves bytes between the UART and its end's queues (the host is not
// touched); returns the bytes moved. In the handler only the transmitter
// moves.
int uart_pump(Uart* u, bool in_handler);
// The machine called the UART's end (host I/O): its status lines may have
// changed and are read at the next pump.
void uart_end_called(Uart* u);
// The failure of the connection behind the UART's end, or nullptr.
const char* uart_end_failure(const Uart* u);
// The caller on the UART's end (LineEnd::caller), or nullptr.
const char* uart_end_caller(const Uart* u);
// Received bytes on their way to the program: in the end's queue and the
// UART's receive register (LineEnd::kInputUnknown when the end cannot tell).
size_t uart_input_on_the_way(const Uart* u);
bool uart_irq_line(const Uart* u);
// True once after the driver changed DTR or RTS.
bool uart_take_flush_request(Uart* u);
int uart_irq(const Uart* u);
Uart* uart_by_index(int index);  // 0 = 3F8h, 1 = 2F8h
void uart_reset_all();

uint8_t pic_read(uint16_t port);
void pic_write(uint16_t port, uint8_t value);
// Samples the request lines (bit n = IRQ n high); latches rising edges.
void pic_sample(uint8_t lines);
// The IRQ to deliver now, or -1; acknowledging marks it in service.
int pic_pending();
void pic_acknowledge(int irq);
void pic_mask(int irq);
void pic_reset();

// --- the machine (pc_ports.cpp) ---------------------------------------------

// A point where the machine moves bytes and takes pending interrupts. With
// host_io (clock readings) the ends read and write the host before the
// bytes move (not in a run of idle readings: there the idle wait's poll
// looks), and what the handler sent is written after. Port accesses touch
// the host only when an end's output queue runs full or the
// driver changed DTR or RTS, so the bytes of a burst of writes leave in one
// host write, at the latest when the program next reads the clock (as every
// wait does), closes the line, or ends.
void service(bool host_io);
// Sends what the ends still hold, waiting at most a few real seconds (at
// program end).
void flush_at_exit();
// Called at each clock reading. When the program only spins (many readings
// with no byte moved in between), blocks on the ends' descriptors until
// something happens or the emulated second changes; never while bytes wait
// to be sent.
void wait_if_idle();
// Readings in a row with nothing moved before the machine sleeps, and how
// often a sleep lasted until the emulated second changed, no end having
// anything for it.
constexpr int kSpinReadsBeforeWait = 32;
int64_t quiet_sleeps();
void reset_machine();  // rewire, reset the devices and the vector table

}  // namespace pcemu
