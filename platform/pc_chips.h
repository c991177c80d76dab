// The registers and bits of the PC's serial chips, named once for the
// devices that emulate them (uart8250.cpp, pic8259.cpp) and the driver that
// programs them (line/com.cpp). Names are the datasheets'.
#pragma once
#include <cstdint>

namespace i8250 {

// Register offsets from the port's base address. With LCR's DLAB set,
// offsets 0 and 1 are the divisor latch (low and high byte).
enum Register : uint8_t { kData, kIer, kIir, kLcr, kMcr, kLsr, kMsr, kScr, kRegisters };
constexpr uint8_t kDivisorLow = kData, kDivisorHigh = kIer;

// The two PC serial ports: base address, IRQ line.
constexpr uint16_t kCom1Base = 0x3F8, kCom2Base = 0x2F8;
constexpr int kCom1Irq = 4, kCom2Irq = 3;

// IER: the interrupts enabled.
constexpr uint8_t kIerErbfi = 0x01;  // received data available
constexpr uint8_t kIerEtbei = 0x02;  // transmitter holding register empty
constexpr uint8_t kIerElsi = 0x04;   // receiver line status
constexpr uint8_t kIerEdssi = 0x08;  // modem status
constexpr uint8_t kIerAll = 0x0F;

// IIR: the pending interrupt of highest priority (line status > received
// data > THR empty > modem status), or none.
constexpr uint8_t kIirNone = 0x01, kIirLineStatus = 0x06, kIirReceived = 0x04, kIirThre = 0x02,
                  kIirModemStatus = 0x00;

// LCR: word length 5 + (bits 0-1), stop bits, parity, break, DLAB.
constexpr uint8_t kLcrWordLength = 0x03, kLcr8Bits = 0x03, kLcr7Bits = 0x02;
constexpr uint8_t kLcrStb = 0x04;  // two stop bits
constexpr uint8_t kLcrPen = 0x08;  // parity enable
constexpr uint8_t kLcrEps = 0x10;  // even parity
constexpr uint8_t kLcrStick = 0x20;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

// MCR: the modem control outputs; OUT2 gates the IRQ line on a PC.
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
constexpr uint8_t kMcrWritable = 0x1F;

// LSR: received data ready, the receive errors, the transmitter's state.
constexpr uint8_t kLsrDr = 0x01, kLsrOe = 0x02, kLsrPe = 0x04, kLsrFe = 0x08, kLsrBi = 0x10;
constexpr uint8_t kLsrThre = 0x20;  // transmitter holding register empty
constexpr uint8_t kLsrTemt = 0x40;  // transmitter empty (THR and shift register)
constexpr uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

// MSR: the modem status inputs (high nibble) and their delta bits (low).
constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint8_t kMsrDeltas = 0x0F, kMsrLines = 0xF0;

}  // namespace i8250

namespace i8259 {

// The PC's one controller: command port and mask (data) port.
constexpr uint16_t kCommand = 0x20, kMask = 0x21;
// IRQ n arrives through vector kVectorBase + n.
constexpr uint8_t kVectorBase = 0x08;

// Written to the command port: ICW1 (bit 4) starts an initialisation; OCW3
// (bits 4-3 = 01) selects what a read returns; else OCW2, whose top three
// bits say what ends: 20h the highest in service, 60h + n IRQ n.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kOcw3Mask = 0x18, kOcw3 = 0x08, kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2Command = 0xE0, kNonSpecificEoi = 0x20, kSpecificEoi = 0x60, kOcw2Level = 0x07;

}  // namespace i8259
