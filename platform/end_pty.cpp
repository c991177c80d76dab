// "pty:PATH": a new pseudo-terminal whose other side is linked at PATH for
// another program to open. The machine keeps a descriptor of that side open
// itself, so the line stays usable while the other program opens and closes
// it; bytes written before it opens wait in the terminal's queue.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/fault.h"
#include "platform/pc_wire.h"

namespace pcemu {

namespace {

constexpr size_t kPathSize = 512;

class PtyEnd : public StreamEnd {
 public:
  bool open(const char* link_path) {
    std::snprintf(link_, sizeof link_, "%s", link_path);
    int master = host_call_fails() ? -1 : posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return give_up(master);
    const char* name = ptsname(master);
    held_side_ = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (held_side_ < 0) return give_up(master);
    termios raw{};
    if (tcgetattr(held_side_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(held_side_, TCSANOW, &raw);
    }
    // Only a link of ours may be replaced; any other file at PATH stays.
    struct stat st{};
    if (lstat(link_, &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link_);
    if (symlink(name, link_) != 0) return give_up(master);
    linked_ = true;
    attach(master, master);
    return true;
  }
  ~PtyEnd() override {
    if (linked_) ::unlink(link_);
    host_close(held_side_);
  }

 private:
  bool give_up(int master) {
    host_close(master);
    return false;
  }
  char link_[kPathSize] = {};
  int held_side_ = -1;
  bool linked_ = false;
};

}  // namespace

LineEnd* make_pty_end(const char* path) {
  if (*path == '\0') return nullptr;
  PtyEnd* end = new PtyEnd;
  if (end->open(path)) return end;
  delete end;
  return nullptr;
}

}  // namespace pcemu
