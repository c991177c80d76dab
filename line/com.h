// COM port driver: 8250 UART, interrupt-driven, 500-byte rings.
#pragma once
#include <cstdint>

constexpr int kComRingSize = 500;

void com_select(int port_number);
void com_save_vector();
int com_install();  // 0 installed (or already), -1 port absent
void com_init(uint16_t speed, char handshake, char parity, int stop_bits, char flow);
void com_dtr_on();
void com_dtr_off();
void com_disable();
void com_restore_vector();
int com_rx_count();
int com_getc();  // 0-255, or -1
void com_putc(uint8_t byte);
// Queues as many of the bytes, in order, as the transmit ring has room for,
// with the interrupts off, so the handler sends them in one run; returns
// how many (none is dropped).
int com_put_block(const uint8_t* bytes, int count);
// True when the handler can empty the transmit ring: the port is installed
// and the interrupts are on.
bool com_can_send();
// True when everything queued has left the port: the transmit ring is
// empty and so is the UART's transmitter (LSR TEMT). A port not installed
// has nothing to send.
bool com_tx_empty();
// Carrier detect: com_watch_carrier starts watching afresh (a line being
// opened); com_carrier_lost is true while DCD, up since then, is down.
void com_watch_carrier();
bool com_carrier_lost();
// Why the connection behind the current port could not be made, or nullptr.
const char* com_connect_failure();
// The address of the caller behind the current port, or nullptr.
const char* com_caller();

// The current port's error counters (cleared when the port is installed).
enum ComErrorCounter : int {
  kComRingOverflow, kComOverrun, kComBreak, kComFramingError, kComParityError,
  kComTransmitterBusy, kComDsrTimeout, kComCtsTimeout, kComErrorCounters
};
uint16_t com_error_count(ComErrorCounter which);
