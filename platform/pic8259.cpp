// The 8259 interrupt controller at 20h/21h, as the PC's firmware leaves it:
// edge-triggered, fully nested (IRQ 0 highest), vectors 08h-0Fh.
//   20h write: OCW2 (20h non-specific EOI, 60h+n specific EOI for IRQ n),
//              OCW3 (0Ah/0Bh select IRR/ISR for reads); ICW1 clears
//              requests and service bits (the rest of the init is ignored)
//   20h read:  IRR or ISR as OCW3 selected
//   21h:       the interrupt mask register (IMR), bit n masks IRQ n
// A rising request line latches its IRR bit; the bit is dropped when the
// line is low again before the interrupt is taken (no spurious IRQ 7).
#include "platform/pc_chips.h"
#include "platform/pc_wire.h"

namespace pcemu {

using namespace i8259;

namespace {

// The firmware's mask: timer, keyboard and cascade open, the serial lines
// masked until a driver opens them.
constexpr uint8_t kFirmwareMask = 0xB8;

struct Pic {
  uint8_t imr = kFirmwareMask;
  uint8_t irr = 0, isr = 0;
  uint8_t lines = 0;  // request lines at the last sample
  bool read_isr = false;
};
Pic pic;

void end_of_interrupt(int irq) { pic.isr &= static_cast<uint8_t>(~(1u << irq)); }

}  // namespace

uint8_t pic_read(uint16_t port) {
  if (port == kMask) return pic.imr;
  return pic.read_isr ? pic.isr : pic.irr;
}

void pic_write(uint16_t port, uint8_t value) {
  if (port == kMask) {
    pic.imr = value;
    return;
  }
  if (value & kIcw1) {  // ICW1: nothing requested or in service any more
    pic.irr = pic.isr = 0;
    return;
  }
  if ((value & kOcw3Mask) == kOcw3) {
    if (value & kOcw3ReadRegister) pic.read_isr = value & kOcw3ReadIsr;
    return;
  }
  switch (value & kOcw2Command) {
    case kNonSpecificEoi:  // the highest in service
      for (int irq = 0; irq < 8; ++irq) {
        if (pic.isr & (1u << irq)) {
          end_of_interrupt(irq);
          break;
        }
      }
      break;
    case kSpecificEoi: end_of_interrupt(value & kOcw2Level); break;
    default: break;
  }
}

void pic_sample(uint8_t lines) {
  pic.irr |= static_cast<uint8_t>(lines & ~pic.lines);
  pic.irr &= lines;
  pic.lines = lines;
}

// Asked at every point of the machine: most of the time nothing is
// requested at all.
int pic_pending() {
  if ((pic.irr & ~pic.imr) == 0) return -1;
  for (int irq = 0; irq < 8; ++irq) {
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (pic.isr & bit) return -1;  // fully nested: lower priorities wait
    if ((pic.irr & bit) && !(pic.imr & bit)) return irq;
  }
  return -1;
}

void pic_acknowledge(int irq) {
  uint8_t bit = static_cast<uint8_t>(1u << irq);
  pic.irr &= static_cast<uint8_t>(~bit);
  pic.isr |= bit;
}

void pic_mask(int irq) { pic.imr |= static_cast<uint8_t>(1u << irq); }

void pic_reset() { pic = Pic{}; }

}  // namespace pcemu
