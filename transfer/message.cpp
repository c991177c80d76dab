// Commands and replies of the file-transfer layer on the packet link.
#include "transfer/message.h"

#include <cstdio>
#include <cstring>

#include "proto/protocols.h"

int send_message(const char* text, uint8_t* buffer, int is_message) {
  int length = snprintf(reinterpret_cast<char*>(buffer), kCommandSize, "%s", text);
  return protocol.pktsend(buffer, length, is_message);
}

int get_message(char* text, uint8_t* packet_buffer, bool* too_long) {
  int gathered = 0;
  long passed_over = 0;  // bytes of an over-long command not kept
  if (too_long != nullptr) *too_long = false;
  for (;;) {
    int length = 0;
    if (protocol.pktget(packet_buffer, &length) != 0) return -1;
    if (length < 0) length = 0;
    const void* end = memchr(packet_buffer, '\0', static_cast<size_t>(length));
    int text_here = end != nullptr ? static_cast<int>(static_cast<const uint8_t*>(end) - packet_buffer) : length;
    // One byte is kept back for the terminator. Once text is full the room is 0, and later bytes
    // are only counted.
    int room = kCommandSize - 1 - gathered;
    int taken = text_here < room ? text_here : room;
    memcpy(text + gathered, packet_buffer, static_cast<size_t>(taken));
    gathered += taken;
    // Terminated after each packet, so text is a proper string even when the command is too long.
    text[gathered] = '\0';
    if (taken < text_here) {
      if (too_long == nullptr) return -1;
      *too_long = true;
      passed_over += text_here - taken;
    }
    // Bytes after the NUL are dropped as padding. The length returned is this packet's, not the
    // message's; use text for that.
    if (end != nullptr) return length;
    // Tested after the terminator, so a command that ends in this packet is still accepted as too
    // long.
    if (passed_over > kLongestPassedOver) return -1;
  }
}
