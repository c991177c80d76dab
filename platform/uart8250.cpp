// The 8250 UART, one at 3F8h (COM1, IRQ 4) and one at 2F8h (COM2, IRQ 3),
// each in front of the end its port is wired to.
//
// The registers and bits are named in platform/pc_chips.h.
//
// Receive pacing: a byte enters RBR only when the previous one has been
// read, only while DTR is up (the computer is ready), and at most one per
// point where the program itself touches the machine (a port access, enabling
// interrupts, a clock reading), never while the handler runs. So a burst of
// kilobytes from TCP waits in the end's buffer and enters as fast as the
// program polls the line, one interrupt per byte, instead of flooding the
// 500-byte ring in one handler run; the ring overflows only when the
// program keeps the machine busy without taking what arrived, as on a real
// line. The transmitter sends THR as soon as the end accepts
// it. Loopback mode (LOOP) is not modelled; the driver never uses it.
#include "platform/pc_chips.h"
#include "platform/pc_wire.h"

namespace pcemu {

using namespace i8250;

struct Uart {
  uint16_t base;
  int irq;
  int index;
  uint8_t rbr = 0, thr = 0, ier = 0, iir = kIirNone, lcr = 0, mcr = 0, lsr = 0, msr = 0, scr = 0;
  uint16_t divisor = 12;
  bool thr_full = false;
  bool thre_pending = false;  // the THR-empty interrupt condition
  bool flush_wanted = false;   // a modem control change: send what is queued
  bool lines_stale = true;    // the end was called since its lines were read
  uint16_t told_divisor = 0;  // format last handed to the end
  uint8_t told_lcr = 0xFF;
};

namespace {

Uart uarts[2] = {{kCom1Base, kCom1Irq, 0}, {kCom2Base, kCom2Irq, 1}};

// The one place that decides which interrupt is pending.
void update_interrupt(Uart* u) {
  if ((u->ier & kIerElsi) && (u->lsr & kLsrErrors)) u->iir = kIirLineStatus;
  else if ((u->ier & kIerErbfi) && (u->lsr & kLsrDr)) u->iir = kIirReceived;
  else if ((u->ier & kIerEtbei) && u->thre_pending) u->iir = kIirThre;
  else if ((u->ier & kIerEdssi) && (u->msr & kMsrDeltas)) u->iir = kIirModemStatus;
  else u->iir = kIirNone;
}

uint8_t line_status(const Uart* u) {
  return static_cast<uint8_t>(u->lsr | (u->thr_full ? 0 : kLsrThre | kLsrTemt));
}

// Status lines from the end; a change sets its delta bit.
void sample_modem_lines(Uart* u, LineEnd* end) {
  uint8_t now = end ? end->modem_lines() : 0;
  uint8_t old = u->msr & kMsrLines;
  uint8_t changed = static_cast<uint8_t>((now ^ old) >> 4);
  uint8_t deltas = changed & static_cast<uint8_t>(~kMsrTeri);
  if ((old & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTeri;  // trailing edge of RI
  u->msr = static_cast<uint8_t>(now | (u->msr & kMsrDeltas) | deltas);
}

void tell_format(Uart* u) {
  if (u->lcr & kLcrDlab) return;  // still being programmed
  if (u->divisor == u->told_divisor && u->lcr == u->told_lcr) return;
  u->told_divisor = u->divisor;
  u->told_lcr = u->lcr;
  u->lines_stale = true;
  if (LineEnd* end = com_end(u->index)) end->set_format(u->divisor, u->lcr);
}

uint8_t read_register(Uart* u, int reg) {
  bool dlab = u->lcr & kLcrDlab;
  switch (reg) {
    case kData:
      if (dlab) return static_cast<uint8_t>(u->divisor & 0xFF);
      u->lsr &= static_cast<uint8_t>(~kLsrDr);
      return u->rbr;
    case kIer: return dlab ? static_cast<uint8_t>(u->divisor >> 8) : u->ier;
    case kIir: {
      uint8_t v = u->iir;
      if (v == kIirThre) u->thre_pending = false;  // reading the cause clears it
      return v;
    }
    case kLcr: return u->lcr;
    case kMcr: return u->mcr;
    case kLsr: {
      uint8_t v = line_status(u);
      u->lsr &= static_cast<uint8_t>(~kLsrErrors);
      return v;
    }
    case kMsr: {
      uint8_t v = u->msr;
      u->msr &= kMsrLines;
      return v;
    }
    default: return u->scr;
  }
}

void write_register(Uart* u, int reg, uint8_t value) {
  bool dlab = u->lcr & kLcrDlab;
  switch (reg) {
    case kData:
      if (dlab) {
        u->divisor = static_cast<uint16_t>((u->divisor & 0xFF00) | value);
      } else {
        u->thr = value;
        u->thr_full = true;
        u->thre_pending = false;
      }
      break;
    case kIer:
      if (dlab) {
        u->divisor = static_cast<uint16_t>((u->divisor & 0x00FF) | (value << 8));
      } else {
        u->ier = value & kIerAll;
        // Enabling ETBEI while THR is empty interrupts at once.
        if ((u->ier & kIerEtbei) && !u->thr_full) u->thre_pending = true;
      }
      break;
    case kLcr:
      u->lcr = value;
      tell_format(u);
      break;
    case kMcr: {
      uint8_t old = u->mcr;
      u->mcr = value & kMcrWritable;
      if ((old ^ u->mcr) & (kMcrDtr | kMcrRts)) {
        if (LineEnd* end = com_end(u->index)) end->set_control(u->mcr & kMcrDtr, u->mcr & kMcrRts);
        u->lines_stale = true;
        u->flush_wanted = true;  // what was sent before goes out first
      }
      break;
    }
    case kScr: u->scr = value; break;
    default: break;  // LSR and MSR are read-only here
  }
}

}  // namespace

Uart* uart_by_index(int index) { return index == 0 || index == 1 ? &uarts[index] : nullptr; }

Uart* uart_at(uint16_t port) {
  for (Uart& u : uarts) {
    if (port >= u.base && port < u.base + kRegisters) return com_end(u.index) ? &u : nullptr;
  }
  return nullptr;
}

uint8_t uart_read(Uart* u, uint16_t port) {
  uint8_t v = read_register(u, port - u->base);
  update_interrupt(u);
  return v;
}

void uart_write(Uart* u, uint16_t port, uint8_t value) {
  write_register(u, port - u->base, value);
  update_interrupt(u);
}

void uart_end_called(Uart* u) { u->lines_stale = true; }

size_t uart_input_on_the_way(const Uart* u) {
  const LineEnd* end = com_end(u->index);
  size_t queued = end ? end->input_queued() : 0;
  if (queued == LineEnd::kInputUnknown) return queued;
  return queued + ((u->lsr & kLsrDr) ? 1 : 0);
}

const char* uart_end_failure(const Uart* u) {
  const LineEnd* end = com_end(u->index);
  return end ? end->failure() : nullptr;
}

const char* uart_end_caller(const Uart* u) {
  const LineEnd* end = com_end(u->index);
  return end ? end->caller() : nullptr;
}

// An end's status lines change only when the machine calls it (host I/O,
// a byte handed over or taken, a modem control change), so they are read
// again only then: this runs at every point, several times a byte.
int uart_pump(Uart* u, bool in_handler) {
  LineEnd* end = com_end(u->index);
  if (end == nullptr) return 0;
  int moved = 0;
  if (u->thr_full) {
    u->lines_stale = true;
    if (end->put_byte(u->thr)) {
      u->thr_full = false;
      u->thre_pending = true;
      ++moved;
    }
  }
  if (!in_handler && !(u->lsr & kLsrDr) && (u->mcr & kMcrDtr)) {
    u->lines_stale = true;
    int b = end->take_byte();
    if (b >= 0) {
      u->rbr = static_cast<uint8_t>(b);
      u->lsr |= kLsrDr;
      ++moved;
    }
  }
  if (!u->lines_stale) return 0;
  u->lines_stale = false;
  sample_modem_lines(u, end);
  update_interrupt(u);
  return moved;
}

bool uart_take_flush_request(Uart* u) {
  bool wanted = u->flush_wanted;
  u->flush_wanted = false;
  return wanted;
}

bool uart_irq_line(const Uart* u) { return u->iir != kIirNone && (u->mcr & kMcrOut2); }
int uart_irq(const Uart* u) { return u->irq; }

void uart_reset_all() {
  for (Uart& u : uarts) {
    u = Uart{u.base, u.irq, u.index};
  }
}

}  // namespace pcemu
