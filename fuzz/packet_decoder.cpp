// Fuzz target: the 'g' packet decoder fed arbitrary line bytes, piece by
// piece as the engine feeds it. Every packet it returns must describe data
// that fits the buffer; nothing may be read or written outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "proto/gproto.h"
#include "proto/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PacketReader reader;
  reader.largest = kPacketLargestData;
  PacketFields fields{};
  uint8_t buffer[kSlotSize];
  size_t at = 0;
  for (;;) {
    size_t want = static_cast<size_t>(packet_wanted(reader));
    if (want > size - at) break;
    // The data area is read straight into the packet buffer, as the engine
    // does; smaller pieces come from a buffer of their own.
    uint8_t piece[kPacketPieceSize];
    uint8_t* into = reader.position == PacketReader::kDataDue ? buffer + reader.data_have : piece;
    std::memcpy(into, data + at, want);
    at += want;
    int code = packet_take(reader, into, &fields, buffer);
    if (code == kPacketData && (fields.length < 0 || fields.length > kPacketLargestData || buffer[fields.length] != 0))
      std::abort();
    if (code >= 0 && code < 32 && (fields.x < 0 || fields.x > 7 || fields.y < 0 || fields.y > 7)) std::abort();
  }
  return 0;
}
