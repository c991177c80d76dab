// Fuzz target: the gatherer of the neighbour's commands (get_message) fed
// arbitrary packets. Each message it hands back is one terminated text
// within kCommandSize bytes, whatever the packets held.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "transfer/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::serve_packets(data, size);
  for (;;) {
    char text[kCommandSize];  // exactly its room: the sanitizer sees a write past it
    std::memset(text, 'x', sizeof text);
    uint8_t packet[kXferBufferSize];
    int last = get_message(text, packet);
    if (last < 0) break;
    if (last > kPacketDataSize || std::memchr(text, '\0', kCommandSize) == nullptr) std::abort();
  }
  return 0;
}
