// The keyboard key by key, for the terminal on the line: the console's
// terminal in raw mode while it is asked for, and reads that wait a bounded
// time so that the line is served between keys.
#include <poll.h>
#include <termios.h>

#include "platform/dos.h"
#include "platform/host_calls.h"

namespace {

termios saved{};
bool keys_on = false;

void restore_console() {
  if (keys_on) host_tcsetattr(0, TCSADRAIN, &saved);
  keys_on = false;
}

}  // namespace

void dos_console_keys(bool on) {
  if (!on) {
    restore_console();
    return;
  }
  if (keys_on || host_tcgetattr(0, &saved) != 0) return;  // not a terminal
  termios raw = saved;
  cfmakeraw(&raw);
  if (host_tcsetattr(0, TCSADRAIN, &raw) != 0) return;
  keys_on = true;
  static bool hooked = false;
  if (!hooked) dos_atexit(restore_console);
  hooked = true;
}

int dos_console_read(char* buf, int size, int wait_ms) {
  pollfd keyboard{0, POLLIN, 0};
  int ready = host_poll(&keyboard, 1, wait_ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  ssize_t n = host_read(0, buf, static_cast<size_t>(size));
  return n > 0 ? static_cast<int>(n) : -1;
}
