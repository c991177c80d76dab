// The 'g' protocol engine: window of 3, sequence numbers modulo 8.
#pragma once
#include <cstdint>

int gpktopen();
int gpktclose();
int gpktsend(const uint8_t* data, int length, int is_message);
int gpktget(uint8_t* buffer, int* length);

// The protocol machine under the four operations: reads the packets that
// have arrived, handles them and the retransmission clocks. 1 = link
// closed, -1 = something changed (or the line was idle).
int link_service();

// Figures of the current (or last) link, for tests and benchmarks.
struct GprotoStats {
  int errors;       // error_count
  int packets;      // data packets queued plus delivered
  int resent;       // data packets sent again (reject or time-out)
  int outstanding;  // sent and not yet acknowledged
};
GprotoStats gproto_stats();
