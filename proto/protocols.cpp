#include "proto/protocols.h"

#include "local/log.h"
#include "proto/gproto.h"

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
