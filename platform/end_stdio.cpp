// "stdio": the line is the process's own standard input and output (under
// inetd, socat, ssh). The line owns them from then on: console output goes
// to the error output (dos_release_stdio), a terminal on standard input is
// put in raw mode for the run, and end of input leaves the line silent.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/dos.h"
#include "platform/pc_wire.h"

namespace pcemu {

namespace {

termios saved_terminal;

void restore_terminal() { tcsetattr(0, TCSADRAIN, &saved_terminal); }

void make_terminal_raw() {
  if (!isatty(0) || tcgetattr(0, &saved_terminal) != 0) return;
  termios raw = saved_terminal;
  cfmakeraw(&raw);
  if (tcsetattr(0, TCSADRAIN, &raw) == 0) std::atexit(restore_terminal);
}

class StdioEnd : public StreamEnd {
 public:
  StdioEnd() {
    owns_fds_ = false;
    attach(0, 1);
  }
};

}  // namespace

LineEnd* make_stdio_end() {
  dos_release_stdio();
  make_terminal_raw();
  return new StdioEnd;
}

}  // namespace pcemu
