// A node-side echo for the serial line's tests: opens COM1, sends back every
// byte that comes until the line has been silent for the given seconds,
// reports on the console, and ends without closing the line, so that the
// driver's exit hook has to release the port. A hook registered before the
// line was opened runs after the driver's and reports what it left.
#include <cstdlib>

#include "line/line.h"
#include "platform/dos.h"
#include "platform/pc.h"

namespace {

int echoed = 0;

void report_port_state() {
  bool vector_back = pc_peekw(0, 0x0C * 4 + 2) == 0xF000;
  bool masked = (inp(0x21) & 0x10) != 0;
  bool quiet = inp(0x3F9) == 0;
  dos_fprintf(dos_stderr(), "port released: %s\n", vector_back && masked && quiet ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  int16_t silence = static_cast<int16_t>(argc > 1 ? std::atoi(argv[1]) : 5);
  pc_peekw(0x40, 0);  // the machine is wired (and takes its ends down last)
  dos_atexit(report_port_state);
  line_open("COM1", "9600");
  char c;
  while (line_read(&c, 1, silence) >= 1) {
    line_write(&c, 1);
    ++echoed;
  }
  dos_fprintf(dos_stdout(), "echoed %d\n", echoed);
  line_delay(1);  // let the last bytes leave
  dos_exit(0);
}
