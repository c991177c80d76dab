// The emulated PC itself: port I/O dispatch, the processor's interrupt flag,
// interrupt delivery, the vector table with its DOS services, the firmware
// data, and the idle wait.
//
// There is one thread. The machine moves bytes between the UARTs and their
// ends, and takes a pending interrupt, at well-defined points: every port
// access, enabling interrupts, and every clock reading. An interrupt is taken
// when the UART's line is up (an enabled cause, OUT2 set), its IRQ is open in
// the 8259 and the interrupt flag is set; the processor then clears the flag,
// calls the handler whose far address is in the IRQ's vector and sets the
// flag again on return, as IRET does.
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/pc_chips.h"
#include "platform/pc_wire.h"

namespace pcemu {

namespace {

constexpr uint16_t kProgramSegment = 0x1000;  // where program handlers "live"
constexpr uint16_t kHandlerStride = 0x10;
constexpr FarAddress kFirmwareIret = {0xFF53, 0xF000};  // the BIOS's dummy handler
constexpr int kMaxHandlers = 16;
constexpr int kMaxDeliveriesPerPoint = 64;  // a handler that never clears its cause
constexpr uint8_t kDosMajor = 3, kDosMinor = 30;

struct Machine {
  bool interrupts_enabled = true;  // DOS programs start with IF set
  bool in_handler = false;
  bool servicing = false;
  uint64_t moved = 0;
  FarAddress vectors[256];
  InterruptHandler handlers[kMaxHandlers] = {};
  int handler_count = 0;
  // Idle detection.
  uint64_t moved_at_last_reading = 0;
  int idle_readings = 0;
  int64_t quiet_sleeps = 0;  // idle waits that nothing ended early
  Machine() { reset_vectors(); }
  void reset_vectors() {
    for (FarAddress& v : vectors) v = kFirmwareIret;
  }
};
Machine machine;

InterruptHandler handler_at(FarAddress a) {
  if (a.segment != kProgramSegment || a.offset % kHandlerStride != 0) return nullptr;
  int index = a.offset / kHandlerStride - 1;
  return index >= 0 && index < machine.handler_count ? machine.handlers[index] : nullptr;
}

// What the firmware's own handler does with a hardware interrupt nobody
// claimed: it closes the IRQ at the 8259 and ends the interrupt.
void unclaimed_interrupt(int irq) {
  pic_mask(irq);
  pic_write(i8259::kCommand, static_cast<uint8_t>(i8259::kSpecificEoi + irq));
}

void take_interrupt(int irq) {
  pic_acknowledge(irq);
  InterruptHandler handler = handler_at(machine.vectors[i8259::kVectorBase + irq]);
  if (handler == nullptr) {
    unclaimed_interrupt(irq);
    return;
  }
  machine.interrupts_enabled = false;
  machine.in_handler = true;
  handler();
  machine.in_handler = false;
  machine.interrupts_enabled = true;
}

void deliver_interrupts() {
  for (int n = 0; n < kMaxDeliveriesPerPoint; ++n) {
    if (!machine.interrupts_enabled || machine.in_handler) return;
    int irq = pic_pending();
    if (irq < 0) return;
    take_interrupt(irq);
  }
}

// Inside a handler the host is not touched: what the handler sends goes out
// in one write when it returns.
void move_bytes() {
  uint8_t lines = 0;
  for (int i = 0; i < 2; ++i) {
    Uart* u = uart_by_index(i);
    machine.moved += static_cast<uint64_t>(uart_pump(u, machine.in_handler));
    if (uart_irq_line(u)) lines |= static_cast<uint8_t>(1u << uart_irq(u));
  }
  pic_sample(lines);
}

constexpr size_t kFlushBacklog = ByteQueue::kSize / 2;

// At a clock reading, before the UART moves its bytes, every end reads and
// writes the host and runs its timers (service says which readings).
void pump_ends() {
  for (int i = 0; i < 2; ++i) {
    Uart* u = uart_by_index(i);
    uart_take_flush_request(u);
    if (LineEnd* end = com_end(i)) {
      end->pump();
      uart_end_called(u);
    }
  }
}

// After the UART has moved its bytes: what the handler sent goes to the
// host, at a clock reading always, at a port access when an end's output
// queue runs full or the driver changed DTR or RTS. The host is not read
// here: bytes read after the UART took its byte would wait unseen by the
// idle check until the next reading.
void send_to_host(bool at_reading) {
  for (int i = 0; i < 2; ++i) {
    LineEnd* end = com_end(i);
    Uart* u = uart_by_index(i);
    bool flush = uart_take_flush_request(u);
    if (end && (at_reading || flush || end->output_queued() >= kFlushBacklog)) {
      end->send_queued();
      uart_end_called(u);
    }
  }
}

// The firmware's list of serial ports: wired ports, in order.
uint8_t bios_data_byte(uint16_t offset) {
  uint16_t table[4] = {0, 0, 0, 0};
  int n = 0;
  if (com_end(0)) table[n++] = i8250::kCom1Base;
  if (com_end(1)) table[n++] = i8250::kCom2Base;
  if (offset < 8) return static_cast<uint8_t>(table[offset / 2] >> (offset % 2 ? 8 : 0));
  if (offset == 0x11) return static_cast<uint8_t>(n << 1);  // equipment word: serial ports
  return 0;
}

uint8_t model_byte() {
  const char* text = std::getenv("PC_MODEL");
  if (text == nullptr || *text == '\0') return 0xFC;
  char* end = nullptr;
  long v = std::strtol(text, &end, 16);
  return *end == '\0' && v >= 0 && v <= 0xFF ? static_cast<uint8_t>(v) : 0xFC;
}

uint8_t vector_byte(uint32_t address) {
  const FarAddress& v = machine.vectors[address / 4];
  uint16_t word = address % 4 < 2 ? v.offset : v.segment;
  return static_cast<uint8_t>(address % 2 ? word >> 8 : word);
}

// A serial IRQ's vector that no longer leads to a program handler: the
// program has given that port up.
void tell_released(uint8_t vector) {
  for (int i = 0; i < 2; ++i) {
    LineEnd* end = com_end(i);
    Uart* u = uart_by_index(i);
    if (end && i8259::kVectorBase + uart_irq(u) == vector) {
      end->released();
      uart_end_called(u);
    }
  }
}

}  // namespace

void service(bool with_host_io) {
  if (machine.servicing) return;
  machine.servicing = true;
  // A program that spins on the clock with nothing moving asks the host
  // again only when it wakes from the idle wait: the readings in between
  // would each cost host calls that find nothing (32 per byte on a slow
  // line), and the wait's poll sees whatever has come meanwhile.
  if (with_host_io && machine.idle_readings == 0) pump_ends();
  move_bytes();
  machine.servicing = false;
  if (machine.in_handler) return;
  deliver_interrupts();
  send_to_host(with_host_io);
}

void flush_at_exit() {
  constexpr int kMaxWaits = 100, kWaitMs = 20;
  for (int wait = 0; wait < kMaxWaits; ++wait) {
    service(true);
    pollfd fds[8];
    int n = 0;
    for (int i = 0; i < 2; ++i) {
      LineEnd* end = com_end(i);
      if (end && end->output_queued() > 0) n += end->poll_set(fds + n, 4);
    }
    if (n == 0) return;
    host_poll(fds, static_cast<nfds_t>(n), kWaitMs);
  }
}

int poll_set_of_ends(pollfd* fds) {
  int n = 0;
  for (int i = 0; i < 2; ++i) {
    if (LineEnd* end = com_end(i)) n += end->poll_set(fds + n, 4);
  }
  return n;
}

int input_poll_set_of_ends(pollfd* fds) {
  int n = 0;
  for (int i = 0; i < 2; ++i) {
    if (LineEnd* end = com_end(i)) n += end->input_poll_set(fds + n, 4);
  }
  return n;
}

void read_more_of_ends() {
  for (int i = 0; i < 2; ++i) {
    if (LineEnd* end = com_end(i)) end->read_more();
  }
}

// Received bytes on their way to the program, over both ports.
size_t input_on_the_way() {
  size_t total = 0;
  for (int i = 0; i < 2; ++i) {
    if (!com_end(i)) continue;
    size_t on_the_way = uart_input_on_the_way(uart_by_index(i));
    if (on_the_way == LineEnd::kInputUnknown) return on_the_way;
    total += on_the_way;
  }
  return total;
}


// The bytes the program waits for are still coming: the next one that
// comes shows their pace, and the machine sleeps (woken by nothing) for
// three quarters of the time the rest take at that pace, again while some
// are missing (a sleep too short costs a host read, one too long the
// program's time), until all have come or the wait's time is up. Only the
// host is asked meanwhile; the program runs once they are there.
void gather_input(size_t wanted, int64_t until_us) {
  constexpr int64_t kShortestSleepUs = 1000;  // poll counts milliseconds
  pollfd fds[8];
  read_more_of_ends();
  int64_t first_at = clock_real_us();
  size_t first = input_on_the_way();
  for (;;) {
    read_more_of_ends();
    size_t have = input_on_the_way();
    int64_t now = clock_real_us();
    if (have == LineEnd::kInputUnknown || have >= wanted || now >= until_us) return;
    if (have <= first) {  // the pace is not known yet: wait for a byte
      int n = input_poll_set_of_ends(fds);
      int left_ms = static_cast<int>((until_us - now + 999) / 1000);
      if (n == 0 || host_poll(fds, static_cast<nfds_t>(n), left_ms) <= 0) return;
      continue;
    }
    int64_t per_byte_us = (now - first_at) / static_cast<int64_t>(have - first);
    int64_t sleep_us = std::min(until_us - now, static_cast<int64_t>(wanted - have) * per_byte_us * 3 / 4);
    if (sleep_us < kShortestSleepUs) {
      int n = input_poll_set_of_ends(fds);
      if (n == 0 || host_poll(fds, static_cast<nfds_t>(n), 1) < 0) return;
      continue;
    }
    host_poll(nullptr, 0, static_cast<int>(sleep_us / 1000));
  }
}

void wait_if_idle() {
  if (machine.moved != machine.moved_at_last_reading) {
    machine.moved_at_last_reading = machine.moved;
    machine.idle_readings = 0;
    return;
  }
  if (++machine.idle_readings < kSpinReadsBeforeWait) return;
  machine.idle_readings = 0;
  // Bytes the ends took from the host already would wake no descriptor.
  size_t on_the_way = input_on_the_way();
  if (on_the_way != LineEnd::kInputUnknown && on_the_way > 0) return;
  pollfd fds[8];
  int n = poll_set_of_ends(fds);
  int wait_ms = clock_real_ms_to_next_wake();
  int wanted = clock_take_bytes_wanted();
  int64_t until_us = clock_real_us() + int64_t{wait_ms} * 1000;
  if (host_poll(fds, static_cast<nfds_t>(n), wait_ms) == 0)
    ++machine.quiet_sleeps;
  else if (wanted > 1)
    gather_input(static_cast<size_t>(wanted), until_us);
  service(true);
}

int64_t quiet_sleeps() { return machine.quiet_sleeps; }

void reset_machine() {
  rewire();
  uart_reset_all();
  pic_reset();
  machine.reset_vectors();
  machine.interrupts_enabled = true;
}

}  // namespace pcemu

using namespace pcemu;

uint8_t inp(uint16_t port) {
  uint8_t value = 0xFF;  // nothing answers on an empty port
  if (port == i8259::kCommand || port == i8259::kMask) {
    value = pic_read(port);
  } else if (Uart* u = uart_at(port)) {
    value = uart_read(u, port);
  }
  service(false);
  return value;
}

void outp(uint16_t port, uint8_t value) {
  if (port == i8259::kCommand || port == i8259::kMask) {
    pic_write(port, value);
  } else if (Uart* u = uart_at(port)) {
    uart_write(u, port, value);
  }
  service(false);
}

const char* pc_port_failure(uint16_t port) {
  Uart* u = uart_at(port);
  return u ? uart_end_failure(u) : nullptr;
}

const char* pc_port_caller(uint16_t port) {
  Uart* u = uart_at(port);
  return u ? uart_end_caller(u) : nullptr;
}

void pc_disable() { machine.interrupts_enabled = false; }

void pc_enable() {
  machine.interrupts_enabled = true;
  service(false);
}

bool pc_interrupts_enabled() { return machine.interrupts_enabled; }

uint8_t pc_peekb(uint16_t segment, uint16_t offset) {
  uint32_t address = (uint32_t{segment} << 4) + offset;
  if (address < 0x400) return vector_byte(address);
  if (address < 0x500) return bios_data_byte(static_cast<uint16_t>(address - 0x400));
  if (address == 0xFFFFE) return model_byte();
  return 0;
}

uint16_t pc_peekw(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(pc_peekb(segment, offset) | pc_peekb(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

FarAddress pc_handler_address(InterruptHandler handler) {
  int index = 0;
  while (index < machine.handler_count && machine.handlers[index] != handler) ++index;
  if (index == machine.handler_count && index < kMaxHandlers) machine.handlers[machine.handler_count++] = handler;
  return {static_cast<uint16_t>((index + 1) * kHandlerStride), kProgramSegment};
}

void pc_vector_services(DosRegs* regs) {
  uint8_t function = static_cast<uint8_t>(regs->ax >> 8);
  uint8_t number = static_cast<uint8_t>(regs->ax);
  regs->carry = false;
  switch (function) {
    case 0x25:
      machine.vectors[number] = {regs->dx, regs->ds};
      if (handler_at(machine.vectors[number]) == nullptr) tell_released(number);
      break;
    case 0x35:
      regs->bx = machine.vectors[number].offset;
      regs->es = machine.vectors[number].segment;
      break;
    case 0x30:
      regs->ax = static_cast<uint16_t>(kDosMinor << 8 | kDosMajor);
      regs->bx = regs->cx = 0;
      break;
    default:
      regs->ax = 1;  // invalid function
      regs->carry = true;
      break;
  }
}
