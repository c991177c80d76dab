// Test helper: a neighbour that answers one call, takes over the sending
// role when the caller has nothing more, announces a job in one E command
// and drops the line once the caller has accepted it ("EY"), with part of
// its data sent: a job cut off in the middle. The settings are those of a
// run (DEVICE, NODENAME, the systems file naming the caller). Usage:
//   cut_job_sender 'E D.0001 D.evil0001 uucp -C D.0001 0666 "" 0x40 rmail x'
// Exit status 0 when the E command was accepted and the line dropped.
#include <cstdio>
#include <cstring>

#include "connect/handshake.h"
#include "line/line.h"
#include "local/entry.h"
#include "local/host.h"
#include "transfer/command.h"
#include "transfer/message.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    dos_fprintf(dos_stderr(), "usage: cut_job_sender E-COMMAND\n");
    return 64;
  }
  // The start of an answering run, as "uunode -r0" makes it.
  char program[] = "cut_job_sender", role[] = "-r0";
  char* options[] = {program, role, nullptr};
  read_settings();
  dos_chdir(settings.spooldir);
  start_session(2, options);
  int status = 2;
  char text[kCommandSize];
  if (line_open(settings.device, settings.speed) == 0 && handshake() == 'R' && protocol.pktopen() == 0 &&
      get_message(text, session.recv_buffer) >= 0 && (text[0] & 0x7f) == 'H' &&
      send_message("HN", session.recv_buffer) == 0 && send_message(argv[1], session.send_buffer) == 0 &&
      get_message(text, session.send_buffer) >= 0) {
    dos_fprintf(dos_stderr(), "answer: %s\n", text);
    static const char kPart[] = "the first block of a job never finished\n";
    if (strcmp(text, "EY") == 0 && protocol.pktsend(reinterpret_cast<const uint8_t*>(kPart), sizeof kPart - 1, 0) == 0)
      status = 0;
  }
  line_close();
  dos_exit(status);
}
