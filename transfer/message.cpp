// Commands and replies of the file-transfer layer on the packet link.
#include "transfer/message.h"

#include <cstdio>
#include <cstring>

#include "proto/protocols.h"

int send_message(const char* text, uint8_t* buffer, int is_message) {
  int length = snprintf(reinterpret_cast<char*>(buffer), kCommandSize, "%s", text);
  return protocol.pktsend(buffer, length, is_message);
}

// Joins packets in text, which must hold kCommandSize bytes, until one contains a NUL; returns
// that last packet's length, so 64 bytes then 10 give 10.
int get_message(char* text, uint8_t* packet_buffer) {
  int gathered = 0;
  for (;;) {
    int length = 0;
    if (protocol.pktget(packet_buffer, &length) != 0) return -1;
    // A negative length would become a huge size_t in memcpy.
    if (length < 0) length = 0;
    int room = kCommandSize - 1 - gathered;
    int taken = length < room ? length : room;
    memcpy(text + gathered, packet_buffer, static_cast<size_t>(taken));
    gathered += taken;
    text[gathered] = '\0';
    if (memchr(packet_buffer, '\0', static_cast<size_t>(taken)) != nullptr) return length;
    // Without a NUL, a cut packet or full buffer can't be completed.
    if (taken < length || gathered == kCommandSize - 1) return -1;
  }
}
