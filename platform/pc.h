// The PC hardware the serial driver programs: port I/O, the processor's
// interrupt flag, interrupt handlers reachable through the vector table, and
// the firmware data area. The devices behind the ports (8259, 8250 UARTs and
// what each COM port is wired to) are emulated in this folder, one file each.
#pragma once
#include <cstdint>

uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);

void pc_disable();  // cli
void pc_enable();   // sti; a pending interrupt is taken here
bool pc_interrupts_enabled();  // the interrupt flag, as pushf shows it

// Why the connection behind the serial port whose registers include port
// could not be made (the host end's words: "tcp:HOST:PORT: connection
// refused"), or nullptr while it is made or being made. A modem says so
// with its BUSY or NO CARRIER; a line straight to a host end has no other
// way to tell.
const char* pc_port_failure(uint16_t port);

// The address of the caller on the line behind the serial port whose
// registers include port ("192.0.2.7", "2001:db8::7"): a caller the end
// took a TCP connection from. nullptr where there is none or the end cannot
// tell.
const char* pc_port_caller(uint16_t port);

// Reads of the firmware data and of low memory (vector table, 40h:0 serial
// port table, F000h:FFFEh model byte).
uint8_t pc_peekb(uint16_t segment, uint16_t offset);
uint16_t pc_peekw(uint16_t segment, uint16_t offset);

// An interrupt handler of the program. pc_handler_address gives the far
// address (segment:offset) under which it can be put in the vector table
// with DOS function 25h; the emulated processor calls it when that vector's
// interrupt is taken.
using InterruptHandler = void (*)();
struct FarAddress {
  uint16_t offset;
  uint16_t segment;
};
FarAddress pc_handler_address(InterruptHandler handler);

// The interrupt-vector services of the general DOS call: functions 25h (set
// vector: AL = number, DS:DX = handler), 35h (get vector: ES:BX) and 30h
// (version: AL = major). dos_intdos hands these functions here.
struct DosRegs;
void pc_vector_services(DosRegs* regs);
