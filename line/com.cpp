// The COM port driver: an 8250 UART at 3F8h or 2F8h, interrupt-driven
// through the 8259, with a 500-byte receive ring and a 500-byte transmit
// ring. It installs its own interrupt handler through the DOS vector
// services and puts the previous one back when the port is closed.
#include "line/com.h"

#include <algorithm>

#include "platform/dos.h"
#include "platform/pc.h"
#include "platform/pc_chips.h"

namespace {

using namespace i8250;
using i8259::kCommand, i8259::kMask;

// Received data, line status and modem status interrupts; the transmitter
// interrupt is added while bytes wait in the transmit ring.
constexpr uint8_t kIerReceive = kIerErbfi | kIerElsi | kIerEdssi, kIerReceiveTransmit = kIerReceive | kIerEtbei;
constexpr uint8_t kMcrOn = kMcrDtr | kMcrRts | kMcrOut2;
constexpr uint8_t kXon = 0x11, kXoff = 0x13;
constexpr int kXoffAbove = 250, kXonBelow = 25;
constexpr int kModemPolls = 1000;
constexpr uint16_t kOrdinaryClock = 2304, kPcjrClock = 2237;  // 50 x clock = UART clock / 16
constexpr uint8_t kPcjrModel = 0xFD;
// Speeds 0 and 1 cannot be programmed (a division by zero, a divisor that
// does not fit 16 bits); the driver refuses them by running the port at
// this speed instead.
constexpr uint16_t kRefusedSpeedFallback = 9600;

struct ComPort {
  uint8_t port_number;
  uint8_t vector;
  uint8_t mask_bit;
  uint8_t unmask_value;
  uint8_t end_of_interrupt;
  InterruptHandler entry;
  FarAddress saved_vector;
  uint8_t installed;
  uint16_t speed;
  char handshake;
  char parity;
  uint8_t stop_bits;
  char flow;
  uint8_t xoff_sent;
  uint8_t xoff_received;
  uint8_t carrier_seen;  // DCD has been up since the line was opened
  uint8_t carrier_up;    // DCD at the last reading of the modem status
  uint16_t errors[kComErrorCounters];
  uint16_t reg[kRegisters];
  uint16_t tx_out, tx_in;
  uint16_t rx_out, rx_in;
  uint16_t tx_count, rx_count;
  uint8_t tx_ring[kComRingSize];
  uint8_t rx_ring[kComRingSize];
};

void com_interrupt_1();
void com_interrupt_2();

// IRQ n arrives through vector 08h + n; its specific end of interrupt is
// 60h + n.
ComPort make_port(uint8_t number, uint8_t irq, InterruptHandler entry) {
  ComPort p{};
  p.port_number = number;
  p.vector = static_cast<uint8_t>(i8259::kVectorBase + irq);
  p.mask_bit = static_cast<uint8_t>(1u << irq);
  p.unmask_value = static_cast<uint8_t>(~p.mask_bit);
  p.end_of_interrupt = static_cast<uint8_t>(i8259::kSpecificEoi + irq);
  p.entry = entry;
  return p;
}

ComPort ports[2] = {make_port(1, kCom1Irq, com_interrupt_1), make_port(2, kCom2Irq, com_interrupt_2)};
ComPort* current = nullptr;
uint16_t clock_constant = kOrdinaryClock;
bool exit_hook_registered = false;

bool installed() { return current != nullptr && current->installed; }

uint16_t next_index(uint16_t i) { return static_cast<uint16_t>(i + 1 == kComRingSize ? 0 : i + 1); }

void set_vector(uint8_t number, FarAddress address) {
  DosRegs regs;
  regs.ax = static_cast<uint16_t>(0x2500 | number);
  regs.ds = address.segment;
  regs.dx = address.offset;
  dos_intdos(&regs);
}

void enable_transmitter(ComPort* p) {
  if (!(inp(p->reg[kIer]) & kIerEtbei)) outp(p->reg[kIer], kIerReceiveTransmit);
}

// With interrupts disabled (the handler, or com_getc around its XON).
void putc_first(ComPort* p, uint8_t byte) {
  if (p->tx_count >= kComRingSize) {
    ++p->errors[kComRingOverflow];
    p->tx_ring[p->tx_out] = byte;
  } else {
    p->tx_out = static_cast<uint16_t>(p->tx_out == 0 ? kComRingSize - 1 : p->tx_out - 1);
    p->tx_ring[p->tx_out] = byte;
    ++p->tx_count;
  }
  enable_transmitter(p);
}

// Every reading of the modem status passes here, so the carrier is
// followed even where a wait for DSR or CTS takes the delta bits. A carrier
// that came and went between two readings shows only as its latched delta
// with DCD low: it was there, so the line has hung up.
uint8_t read_modem_status(ComPort* p) {
  uint8_t msr = inp(p->reg[kMsr]);
  p->carrier_up = (msr & kMsrDcd) != 0;
  if (p->carrier_up || (msr & kMsrDdcd)) p->carrier_seen = 1;
  return msr;
}

// Waits for DSR and CTS when the handshake asks for it; counts a busy
// transmitter. The byte is sent in every case.
void modem_check(ComPort* p) {
  if (p->handshake == 'M') {
    outp(p->reg[kMcr], kMcrOn);
    int n = 0;
    while (n < kModemPolls && !(read_modem_status(p) & kMsrDsr)) ++n;
    if (n == kModemPolls) {
      ++p->errors[kComDsrTimeout];
    } else {
      n = 0;
      while (n < kModemPolls && !(read_modem_status(p) & kMsrCts)) ++n;
      if (n == kModemPolls) ++p->errors[kComCtsTimeout];
    }
  }
  if (!(inp(p->reg[kLsr]) & kLsrThre)) ++p->errors[kComTransmitterBusy];
}

void on_received(ComPort* p) {
  uint8_t byte = inp(p->reg[kData]);
  if (p->flow == 'E') {
    uint8_t seven = byte & 0x7F;
    if (seven == kXoff) p->xoff_received = 1;
    if (seven == kXon) p->xoff_received = 0;
  }
  if (p->rx_count >= kComRingSize) {
    ++p->errors[kComRingOverflow];
    return;
  }
  p->rx_ring[p->rx_in] = byte;
  ++p->rx_count;
  p->rx_in = next_index(p->rx_in);
  if (p->flow == 'E' && !p->xoff_sent && p->rx_count > kXoffAbove) {
    putc_first(p, kXoff);
    p->xoff_sent = 1;
  }
}

// False when transmission pauses for the peer's XOFF.
bool on_transmitter_empty(ComPort* p) {
  if (p->xoff_received) {
    if (!p->xoff_sent) {
      outp(p->reg[kIer], kIerReceive);
      return false;
    }
    p->xoff_sent = p->xoff_received = 0;  // both had stopped: this side gives way
    putc_first(p, kXon);
  }
  if (p->tx_count > 0) {
    modem_check(p);
    outp(p->reg[kData], p->tx_ring[p->tx_out]);
    p->tx_out = next_index(p->tx_out);
    --p->tx_count;
  } else {
    outp(p->reg[kIer], kIerReceive);
  }
  return true;
}

// Reading LSR clears its error bits: whoever reads it counts them. Returns
// what it read.
uint8_t on_line_status(ComPort* p) {
  uint8_t lsr = inp(p->reg[kLsr]);
  if (lsr & kLsrOe) ++p->errors[kComOverrun];
  if (lsr & kLsrPe) ++p->errors[kComParityError];
  if (lsr & kLsrFe) ++p->errors[kComFramingError];
  if (lsr & kLsrBi) ++p->errors[kComBreak];
  return lsr;
}

// The handler body: end of interrupt first, then every pending event until
// the UART reports none. It never enables interrupts.
void com_interrupt(ComPort* p) {
  outp(kCommand, p->end_of_interrupt);
  for (;;) {
    switch (inp(p->reg[kIir])) {
      case kIirReceived: on_received(p); break;
      case kIirThre: on_transmitter_empty(p); break;
      case kIirLineStatus: on_line_status(p); break;
      case kIirModemStatus: read_modem_status(p); break;
      default: return;
    }
  }
}

void com_interrupt_1() { com_interrupt(&ports[0]); }
void com_interrupt_2() { com_interrupt(&ports[1]); }

// Every way out of the program while a port is installed passes here: the
// port is closed as line_close would close it.
void release_ports_at_exit() {
  ComPort* was = current;
  for (ComPort& p : ports) {
    current = &p;
    com_dtr_off();
    com_disable();
    com_restore_vector();
  }
  current = was;
}

// Parities other than 'O', 'E' and 'M' count as 'N': eight data bits.
bool seven_data_bits(char parity) { return parity == 'O' || parity == 'E' || parity == 'M'; }

uint8_t framing_value(char parity, uint8_t stop_bits) {
  constexpr uint8_t kOdd = kLcr7Bits | kLcrPen, kEven = kOdd | kLcrEps, kMark = kOdd | kLcrStick;
  uint8_t lcr = parity == 'O' ? kOdd : parity == 'E' ? kEven : parity == 'M' ? kMark : kLcr8Bits;
  return static_cast<uint8_t>(stop_bits & 0x02 ? lcr | kLcrStb : lcr);
}

}  // namespace

void com_select(int port_number) { current = port_number % 2 != 0 ? &ports[0] : &ports[1]; }

void com_save_vector() {
  if (current == nullptr || current->installed) return;
  DosRegs regs;
  regs.ax = 0x3000;
  dos_intdos(&regs);
  if ((regs.ax & 0xFF) >= 2) {
    regs = DosRegs{};
    regs.ax = static_cast<uint16_t>(0x3500 | current->vector);
    dos_intdos(&regs);
    current->saved_vector = {regs.bx, regs.es};
  } else {
    uint16_t at = static_cast<uint16_t>(current->vector * 4);
    current->saved_vector = {pc_peekw(0, at), pc_peekw(0, static_cast<uint16_t>(at + 2))};
  }
}

int com_install() {
  if (current == nullptr) return -1;
  if (current->installed) return 0;
  for (uint16_t& counter : current->errors) counter = 0;
  clock_constant = pc_peekb(0xF000, 0xFFFE) == kPcjrModel ? kPcjrClock : kOrdinaryClock;
  uint16_t base = current->port_number == 1 ? kCom1Base : kCom2Base;
  if (base != pc_peekw(0x40, 0) && base != pc_peekw(0x40, 2)) {
    current->installed = 0;
    return -1;
  }
  for (int r = 0; r < kRegisters; ++r) current->reg[r] = static_cast<uint16_t>(base + r);
  set_vector(current->vector, pc_handler_address(current->entry));
  current->installed = 1;
  if (!exit_hook_registered) {
    exit_hook_registered = true;
    dos_atexit(release_ports_at_exit);
  }
  return 0;
}

// The emulated bus needs no I/O recovery delay between UART accesses, so
// none is inserted.
void com_init(uint16_t speed, char handshake, char parity, int stop_bits, char flow) {
  pc_disable();
  ComPort* p = current;
  if (p == nullptr) {
    pc_enable();
    return;
  }
  p->speed = speed < 2 ? kRefusedSpeedFallback : speed;
  p->handshake = handshake;
  p->parity = parity;
  p->stop_bits = static_cast<uint8_t>(stop_bits);
  p->flow = flow;
  p->xoff_sent = p->xoff_received = 0;
  p->tx_out = p->tx_in = p->rx_out = p->rx_in = 0;
  p->tx_count = p->rx_count = 0;
  if (!p->installed) {
    pc_enable();
    return;
  }
  outp(p->reg[kMcr], 0);
  inp(p->reg[kLsr]);
  inp(p->reg[kData]);
  read_modem_status(p);
  uint16_t divisor = static_cast<uint16_t>(uint32_t{50} * clock_constant / p->speed);
  outp(p->reg[kLcr], kLcrDlab);
  outp(p->reg[kDivisorLow], static_cast<uint8_t>(divisor & 0xFF));
  outp(p->reg[kDivisorHigh], static_cast<uint8_t>(divisor >> 8));
  outp(p->reg[kLcr], framing_value(parity, p->stop_bits));
  outp(kMask, inp(kMask) & p->unmask_value);
  outp(p->reg[kIer], kIerReceive);
  outp(p->reg[kMcr], kMcrOn);
  pc_enable();
}

void com_dtr_on() {
  if (installed()) outp(current->reg[kMcr], kMcrOn);
}

void com_dtr_off() {
  if (installed()) outp(current->reg[kMcr], kMcrOut2);
}

void com_disable() {
  if (!installed()) return;
  outp(current->reg[kIer], 0);
  outp(kMask, inp(kMask) | current->mask_bit);
}

void com_restore_vector() {
  if (!installed()) return;
  set_vector(current->vector, current->saved_vector);
  current->installed = 0;
}

int com_rx_count() { return installed() ? current->rx_count : 0; }

int com_getc() {
  if (!installed() || current->rx_count == 0) return -1;
  ComPort* p = current;
  uint8_t byte = p->rx_ring[p->rx_out];
  if (seven_data_bits(p->parity)) byte &= 0x7F;
  p->rx_out = next_index(p->rx_out);
  --p->rx_count;
  if (p->flow == 'E' && p->xoff_sent && p->rx_count < kXonBelow) {
    pc_disable();
    p->xoff_sent = 0;
    putc_first(p, kXon);
    pc_enable();
  }
  return byte;
}

void com_putc(uint8_t byte) {
  if (!installed()) return;
  ComPort* p = current;
  if (p->tx_count >= kComRingSize) {
    ++p->errors[kComRingOverflow];
    return;
  }
  p->tx_ring[p->tx_in] = byte;
  p->tx_in = next_index(p->tx_in);
  ++p->tx_count;
  enable_transmitter(p);
}

// A byte queued while the transmitter is idle interrupts at once, and the
// handler, finding nothing more, turns the transmitter interrupt off
// again: queued one by one with the interrupts on, every byte costs its
// own interrupt and two changes of IER. A ring-full at a time costs one.
// A caller that had the interrupts off finds them off again. A port not
// installed takes every byte (the line is dead).
int com_put_block(const uint8_t* bytes, int count) {
  if (!installed()) return count;
  bool enabled = pc_interrupts_enabled();
  pc_disable();
  int room = std::min(count, kComRingSize - current->tx_count);
  for (int i = 0; i < room; ++i) com_putc(bytes[i]);
  if (enabled) pc_enable();
  return room;
}

bool com_can_send() { return installed() && pc_interrupts_enabled(); }

bool com_tx_empty() {
  if (!installed()) return true;
  if (current->tx_count > 0) return false;
  bool enabled = pc_interrupts_enabled();
  pc_disable();
  bool empty = (on_line_status(current) & kLsrTemt) != 0;
  if (enabled) pc_enable();
  return empty;
}

// Deltas latched while the port was not watched (a far end that went after
// the last call) are read away first: they are no news of this call.
void com_watch_carrier() {
  if (!installed()) return;
  inp(current->reg[kMsr]);
  current->carrier_seen = 0;
  read_modem_status(current);
}

const char* com_connect_failure() { return installed() ? pc_port_failure(current->reg[kData]) : nullptr; }

const char* com_caller() { return installed() ? pc_port_caller(current->reg[kData]) : nullptr; }

bool com_carrier_lost() { return installed() && current->carrier_seen && !current->carrier_up; }

uint16_t com_error_count(ComErrorCounter which) {
  return current != nullptr && which >= 0 && which < kComErrorCounters ? current->errors[which] : 0;
}
