// The emulated 8250 and 8259 seen through their registers, with COM1 wired
// to the emulated modem (which echoes what it is sent in command mode).
#include "line_fixture.h"
#include "platform/dos.h"

namespace line_test {
namespace {

constexpr uint16_t kData = 0x3F8, kIer = 0x3F9, kIir = 0x3FA, kLcr = 0x3FB, kMcr = 0x3FC, kLsr = 0x3FD;

int handler_runs = 0;
bool send_eoi = true;
void count_and_clear() {
  ++handler_runs;
  if (send_eoi) outp(0x20, 0x64);
  while (inp(kIir) != 0x01) {
  }
}

class Uart : public ::testing::Test {
 protected:
  void SetUp() override {
    wire("modem:");
    outp(kLcr, 0x03);
    handler_runs = 0;
    send_eoi = true;
  }
};

TEST_F(Uart, InterruptIdentificationInOrderOfPriority) {
  outp(kIer, 0x02);  // THR empty: enabling raises it at once
  EXPECT_EQ(inp(kIir), 0x02);
  EXPECT_EQ(inp(kIir), 0x01);  // reading the cause cleared it
  outp(kMcr, 0x01);  // DTR up: the modem's echo may come in
  outp(kIer, 0x03);
  outp(kData, 'A');
  clock_seconds();
  EXPECT_EQ(inp(kLsr) & 0x61, 0x61);  // data ready, THR and transmitter empty
  EXPECT_EQ(inp(kIir), 0x04);        // received data before THR empty
  EXPECT_EQ(inp(kData), 'A');
  EXPECT_EQ(inp(kIir), 0x02);
  EXPECT_EQ(inp(kIir), 0x01);
  outp(kIer, 0x00);
}

TEST_F(Uart, InterruptsNeedOut2AnOpenIrqTheFlagAndAnEndOfInterrupt) {
  DosRegs regs;
  FarAddress entry = pc_handler_address(count_and_clear);
  regs.ax = 0x250C;
  regs.ds = entry.segment;
  regs.dx = entry.offset;
  pc_vector_services(&regs);
  struct Step {
    uint8_t mcr, imr;
    bool interrupts_on;
    int runs;
  };
  const Step steps[] = {
      {0x01, 0xB8, true, 0},   // OUT2 low: the UART's line is gated off
      {0x09, 0xB8, true, 0},   // IRQ 4 masked at the 8259
      {0x09, 0xA8, false, 0},  // interrupts disabled
      {0x09, 0xA8, true, 1},
  };
  for (const Step& s : steps) {
    outp(kMcr, s.mcr);
    outp(0x21, s.imr);
    if (!s.interrupts_on) pc_disable();
    outp(kIer, 0x00);
    outp(kIer, 0x02);
    EXPECT_EQ(handler_runs, s.runs) << std::hex << int(s.mcr) << " " << int(s.imr);
    pc_enable();
    handler_runs = 0;
    while (inp(kIir) != 0x01) {
    }
  }
  send_eoi = false;  // without an end of interrupt IRQ 4 stays in service
  outp(kIer, 0x00);
  outp(kIer, 0x02);
  outp(kIer, 0x00);
  outp(kIer, 0x02);
  EXPECT_EQ(handler_runs, 1);
  outp(0x20, 0x64);
  EXPECT_EQ(handler_runs, 2);  // the latched request is taken at once
  outp(kIer, 0x00);
  outp(0x21, 0xB8);
  regs.ax = 0x250C;
  regs.ds = 0xF000;
  regs.dx = 0xFF53;
  pc_vector_services(&regs);
}

}  // namespace
}  // namespace line_test
