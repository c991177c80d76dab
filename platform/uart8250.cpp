// The 8250 UART, one at 3F8h (COM1, IRQ 4) and one at 2F8h (COM2, IRQ 3),
// each in front of the end its port is wired to.
//
// Register bits (8250 datasheet names):
//   IER  ERBFI 01h received data, ETBEI 02h transmitter holding register
//        empty, ELSI 04h receiver line status, EDSSI 08h modem status
//   IIR  01h none pending; 06h line status > 04h received data >
//        02h THR empty > 00h modem status
//   LCR  WLS 03h word length, STB 04h stop bits, PEN 08h parity enable,
//        EPS 10h even parity, stick parity 20h, set break 40h, DLAB 80h
//   MCR  DTR 01h, RTS 02h, OUT1 04h, OUT2 08h (gates the IRQ line), LOOP 10h
//   LSR  DR 01h, OE 02h, PE 04h, FE 08h, BI 10h, THRE 20h, TEMT 40h
//   MSR  DCTS 01h, DDSR 02h, TERI 04h, DDCD 08h, CTS 10h, DSR 20h, RI 40h,
//        DCD 80h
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
#include "platform/pc_wire.h"

namespace pcemu {

enum : uint8_t { kErbfi = 0x01, kEtbei = 0x02, kElsi = 0x04, kEdssi = 0x08 };
enum : uint8_t { kIirNone = 0x01, kIirLineStatus = 0x06, kIirData = 0x04, kIirThre = 0x02, kIirModem = 0x00 };
enum : uint8_t { kDlab = 0x80 };
enum : uint8_t { kDtr = 0x01, kRts = 0x02, kOut2 = 0x08 };
enum : uint8_t { kDr = 0x01, kOe = 0x02, kPe = 0x04, kFe = 0x08, kBi = 0x10, kThre = 0x20, kTemt = 0x40 };
enum : uint8_t { kLsrErrors = kOe | kPe | kFe | kBi, kMsrDeltas = 0x0F, kTeri = 0x04, kLineRiBit = 0x40 };

struct Uart {
  uint16_t base;
  int irq;
  int index;
  uint8_t rbr = 0, thr = 0, ier = 0, iir = kIirNone, lcr = 0, mcr = 0, lsr = 0, msr = 0, scr = 0;
  uint16_t divisor = 12;
  bool thr_full = false;
  bool thre_pending = false;  // the THR-empty interrupt condition
  bool flush_wanted = false;   // a modem control change: send what is queued
  uint16_t told_divisor = 0;  // format last handed to the end
  uint8_t told_lcr = 0xFF;
};

namespace {

Uart uarts[2] = {{0x3F8, 4, 0}, {0x2F8, 3, 1}};

// The one place that decides which interrupt is pending.
void update_interrupt(Uart* u) {
  if ((u->ier & kElsi) && (u->lsr & kLsrErrors)) u->iir = kIirLineStatus;
  else if ((u->ier & kErbfi) && (u->lsr & kDr)) u->iir = kIirData;
  else if ((u->ier & kEtbei) && u->thre_pending) u->iir = kIirThre;
  else if ((u->ier & kEdssi) && (u->msr & kMsrDeltas)) u->iir = kIirModem;
  else u->iir = kIirNone;
}

uint8_t line_status(const Uart* u) {
  return static_cast<uint8_t>(u->lsr | (u->thr_full ? 0 : kThre | kTemt));
}

// Status lines from the end; a change sets its delta bit.
void sample_modem_lines(Uart* u, LineEnd* end) {
  uint8_t now = end ? end->modem_lines() : 0;
  uint8_t old = u->msr & 0xF0;
  uint8_t changed = static_cast<uint8_t>((now ^ old) >> 4);
  uint8_t deltas = changed & static_cast<uint8_t>(~kTeri);
  if ((old & kLineRiBit) && !(now & kLineRiBit)) deltas |= kTeri;  // trailing edge of RI
  u->msr = static_cast<uint8_t>(now | (u->msr & kMsrDeltas) | deltas);
}

void tell_format(Uart* u) {
  if (u->lcr & kDlab) return;  // still being programmed
  if (u->divisor == u->told_divisor && u->lcr == u->told_lcr) return;
  u->told_divisor = u->divisor;
  u->told_lcr = u->lcr;
  if (LineEnd* end = com_end(u->index)) end->set_format(u->divisor, u->lcr);
}

uint8_t read_register(Uart* u, int reg) {
  bool dlab = u->lcr & kDlab;
  switch (reg) {
    case 0:
      if (dlab) return static_cast<uint8_t>(u->divisor & 0xFF);
      u->lsr &= static_cast<uint8_t>(~kDr);
      return u->rbr;
    case 1: return dlab ? static_cast<uint8_t>(u->divisor >> 8) : u->ier;
    case 2: {
      uint8_t v = u->iir;
      if (v == kIirThre) u->thre_pending = false;  // reading the cause clears it
      return v;
    }
    case 3: return u->lcr;
    case 4: return u->mcr;
    case 5: {
      uint8_t v = line_status(u);
      u->lsr &= static_cast<uint8_t>(~kLsrErrors);
      return v;
    }
    case 6: {
      uint8_t v = u->msr;
      u->msr &= 0xF0;
      return v;
    }
    default: return u->scr;
  }
}

void write_register(Uart* u, int reg, uint8_t value) {
  bool dlab = u->lcr & kDlab;
  switch (reg) {
    case 0:
      if (dlab) {
        u->divisor = static_cast<uint16_t>((u->divisor & 0xFF00) | value);
      } else {
        u->thr = value;
        u->thr_full = true;
        u->thre_pending = false;
      }
      break;
    case 1:
      if (dlab) {
        u->divisor = static_cast<uint16_t>((u->divisor & 0x00FF) | (value << 8));
      } else {
        u->ier = value & 0x0F;
        // Enabling ETBEI while THR is empty interrupts at once.
        if ((u->ier & kEtbei) && !u->thr_full) u->thre_pending = true;
      }
      break;
    case 3:
      u->lcr = value;
      tell_format(u);
      break;
    case 4: {
      uint8_t old = u->mcr;
      u->mcr = value & 0x1F;
      if ((old ^ u->mcr) & (kDtr | kRts)) {
        if (LineEnd* end = com_end(u->index)) end->set_control(u->mcr & kDtr, u->mcr & kRts);
        u->flush_wanted = true;  // what was sent before goes out first
      }
      break;
    }
    case 7: u->scr = value; break;
    default: break;  // LSR and MSR are read-only here
  }
}

}  // namespace

Uart* uart_by_index(int index) { return index == 0 || index == 1 ? &uarts[index] : nullptr; }

Uart* uart_at(uint16_t port) {
  for (Uart& u : uarts) {
    if (port >= u.base && port < u.base + 8) return com_end(u.index) ? &u : nullptr;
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

int uart_pump(Uart* u, bool in_handler) {
  LineEnd* end = com_end(u->index);
  if (end == nullptr) return 0;
  int moved = 0;
  if (u->thr_full && end->put_byte(u->thr)) {
    u->thr_full = false;
    u->thre_pending = true;
    ++moved;
  }
  if (!in_handler && !(u->lsr & kDr) && (u->mcr & kDtr)) {
    int b = end->take_byte();
    if (b >= 0) {
      u->rbr = static_cast<uint8_t>(b);
      u->lsr |= kDr;
      ++moved;
    }
  }
  sample_modem_lines(u, end);
  update_interrupt(u);
  return moved;
}

bool uart_take_flush_request(Uart* u) {
  bool wanted = u->flush_wanted;
  u->flush_wanted = false;
  return wanted;
}

bool uart_irq_line(const Uart* u) { return u->iir != kIirNone && (u->mcr & kOut2); }
int uart_irq(const Uart* u) { return u->irq; }

void uart_reset_all() {
  for (Uart& u : uarts) {
    u = Uart{u.base, u.irq, u.index};
  }
}

}  // namespace pcemu
