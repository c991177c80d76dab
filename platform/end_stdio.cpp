// "stdio": the line is the process's own standard input and output (under
// inetd, socat, ssh). The line owns them for the whole run: when a COM port
// is wired to stdio, the machine takes descriptors 0 and 1 over as the
// program starts, before anything can be written to them, and leaves the
// error output on 1 and an empty input on 0 for everything else; the DOS
// console then writes to the error output as well (dos_release_stdio). A
// terminal on the line is put in raw mode for the run, and end of input
// leaves the line silent.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dos.h"
#include "platform/pc_wire.h"

namespace pcemu {

namespace {

struct Takeover {
  int in = -1, out = -1;
};

bool wired_to_stdio(const char* setting) {
  const char* value = std::getenv(setting);
  return value != nullptr && std::strcmp(value, "stdio") == 0;
}

Takeover take_stdio() {
  Takeover t;
  if (!wired_to_stdio("COM1") && !wired_to_stdio("COM2")) return t;
  t.in = host_dup(0);
  t.out = host_dup(1);
  if (t.in < 0 || t.out < 0) return t;
  host_dup2(2, 1);
  int empty = host_open("/dev/null", O_RDONLY);
  if (empty >= 0) {
    host_dup2(empty, 0);
    host_close(empty);
  }
  host_ignore_sigpipe();  // a peer that hangs up leaves the line silent
  return t;
}

// Taken while the program starts, before main.
const Takeover takeover = take_stdio();

class StdioEnd : public StreamEnd {
 public:
  StdioEnd() {
    bool taken = takeover.in >= 0 && takeover.out >= 0;
    owns_fds_ = taken;
    int in = taken ? takeover.in : 0, out = taken ? takeover.out : 1;
    make_terminal_raw(in);
    attach(in, out);
    note_caller(in);  // a connection handed over by inetd or systemd
  }
  ~StdioEnd() override {
    if (raw_fd_ >= 0) host_tcsetattr(raw_fd_, TCSADRAIN, &saved_);
  }

 private:
  void make_terminal_raw(int fd) {
    if (host_tcgetattr(fd, &saved_) != 0) return;  // not a terminal
    termios raw = saved_;
    cfmakeraw(&raw);
    if (host_tcsetattr(fd, TCSADRAIN, &raw) == 0) raw_fd_ = fd;
  }
  termios saved_{};
  int raw_fd_ = -1;  // the terminal put in raw mode, restored at the end
};

}  // namespace

// One port at most can own the standard streams.
LineEnd* make_stdio_end() {
  static bool made = false;
  if (made) return nullptr;
  made = true;
  dos_release_stdio();
  return new StdioEnd;
}

}  // namespace pcemu
