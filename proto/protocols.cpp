// The protocol table, and the binding of the 'g' engine to the node: its
// wire is the serial line and the calendar clock, its limits come from the
// settings, and what it agreed sets the sender's block size.
#include "proto/protocols.h"

#include <algorithm>
#include <cstdlib>

#include "line/line.h"
#include "local/entry.h"
#include "local/log.h"
#include "platform/clock.h"

namespace {

const LinkWire kSerialWire = {line_read, line_write, clock_milliseconds, line_hung_up, clock_wake_by};
GLink serial_link;

int setting_number(const char* text, int fallback) {
  int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

}  // namespace

LinkLimits node_link_limits() {
  int window = std::min(setting_number(settings.gwindow, kDefaultLimits.window), kLargestWindow);
  int size = setting_number(settings.gpacket, kDefaultLimits.size);
  return {static_cast<int16_t>(window), static_cast<int16_t>(packet_size_of_code(packet_code_for(size)))};
}

int gpktopen() {
  serial_link.wire = &kSerialWire;
  serial_link.limits = node_link_limits();
  int result = g_open(serial_link);
  session.block_size = serial_link.send_size;
  return result;
}
int gpktclose() { return g_close(serial_link); }
int gpktsend(const uint8_t* data, int length, int is_message) {
  return g_send(serial_link, data, length, is_message);
}
int gpktget(uint8_t* buffer, int* length) { return g_get(serial_link, buffer, length); }
GprotoStats gproto_stats() { return g_stats(serial_link); }

const ProtocolEntry protocol_table[] = {
    {'g', gpktget, gpktsend, gpktopen, gpktclose},
    {'\0', nullptr, nullptr, nullptr, nullptr},
};

ProtocolEntry protocol;

int setproto(char letter) {
  for (const ProtocolEntry* row = protocol_table; row->letter != '\0'; ++row) {
    if (row->letter != letter) {
      // No letter at all (a lone "U") shows as 0: a NUL would cut the line.
      logmsg(kLogSteps, "setproto: %c %c", letter != '\0' ? letter : '0', row->letter);
      continue;
    }
    protocol = *row;
    return 0;
  }
  logmsg(kLogCall, "setproto:You said I had it but I cant find it");
  return -1;
}
