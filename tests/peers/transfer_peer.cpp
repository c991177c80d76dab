// One side of the transfer level over the emulated serial line, without the
// login and start-up exchange: the settings as a run reads them, the spool
// made current, LOGFILE opened, the line opened on DEVICE, 'g' selected,
// then the master or slave transfer machine. Usage:
//   transfer_peer -r1|-r0 NEIGHBOUR [-xLEVEL]
// Exit status 0 when the machine ended with 'Y', 2 when it aborted.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connect/handshake.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/host.h"
#include "session/driver.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    dos_fprintf(dos_stderr(), "usage: transfer_peer -r1|-r0 NEIGHBOUR [-xLEVEL]\n");
    return 64;
  }
  read_settings();
  dos_chdir(settings.spooldir);
  session.role = static_cast<int16_t>(strcmp(argv[1], "-r1") == 0 ? 1 : 0);
  session.debuglevel = static_cast<int16_t>(argc > 3 ? atoi(argv[3] + 2) : 1);
  session.xfer_handle = -1;
  snprintf(session.remote_name, sizeof session.remote_name, "%s", argv[2]);
  session.log_stream = open_stream("LOGFILE", "a", 't');
  line_open(settings.device, settings.speed);
  setproto('g');
  char result = session.role == 1 ? master_transfer() : slave_transfer();
  line_close();
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
  dos_exit(result == 'Y' ? 0 : 2);
}
