// Fuzz target: the gatherer of the neighbour's commands (get_message) fed
// arbitrary packets. Each message it hands back is one terminated text
// within kCommandSize bytes, whatever the packets held; of one too long for
// it (read on to its end for the receiver), the beginning that fills it.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "transfer/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the reader: the receiver's, which reads an
  // over-long command on to its end, or the one that gives up on it.
  bool read_on = data[0] & 1;
  fuzz::serve_packets(data + 1, size - 1);
  for (;;) {
    char text[kCommandSize];  // exactly its room: the sanitizer sees a write past it
    std::memset(text, 'x', sizeof text);
    uint8_t packet[kXferBufferSize];
    bool too_long = false;
    int last = get_message(text, packet, read_on ? &too_long : nullptr);
    if (last < 0) break;
    if (last > kPacketDataSize || std::memchr(text, '\0', kCommandSize) == nullptr) std::abort();
    // What is kept of an over-long command is its beginning, the whole room.
    if (too_long && std::strlen(text) != kCommandSize - 1) std::abort();
  }
  return 0;
}
