// "pty:PATH": a new pseudo-terminal whose other side is linked at PATH for
// another program to open. The machine keeps a descriptor of that side open
// itself, so the line stays usable while the other program opens and closes
// it; bytes written before it opens wait in the terminal's queue.
//
// Carrier: the other side is watched for opens and closes (inotify on its
// device). DCD comes up when another program opens it and drops when the
// last one has closed it again and everything it wrote has been taken in,
// as a modem's carrier drops when the far end hangs up.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/pc_wire.h"

namespace pcemu {

namespace {

constexpr size_t kPathSize = 512;

class PtyEnd : public StreamEnd {
 public:
  bool open(const char* link_path) {
    std::snprintf(link_, sizeof link_, "%s", link_path);
    char name[kPathSize];
    int master = host_openpt(name, sizeof name);
    if (master < 0) return false;
    held_side_ = host_open(name, O_RDWR | O_NOCTTY);
    if (held_side_ < 0) return give_up(master);
    termios raw{};
    if (host_tcgetattr(held_side_, &raw) == 0) {
      cfmakeraw(&raw);
      host_tcsetattr(held_side_, TCSANOW, &raw);
    }
    // Only a link of ours may be replaced; any other file at PATH stays.
    struct stat st{};
    if (host_lstat(link_, &st) == 0 && S_ISLNK(st.st_mode)) host_unlink(link_);
    if (host_symlink(name, link_) != 0) return give_up(master);
    linked_ = true;
    attach(master, master);
    watch_other_side(name);
    return true;
  }
  ~PtyEnd() override {
    if (linked_) host_unlink(link_);
    host_close(held_side_);
    host_close(watch_);
  }
  void pump() override {
    StreamEnd::pump();
    take_open_events();
    if (draining_ && in_.empty() && nothing_left_to_read()) carrier_ = draining_ = false;
  }
  uint8_t modem_lines() override { return kLineCts | kLineDsr | (carrier_ ? kLineDcd : 0); }
  int poll_set(pollfd* fds, int max) override {
    int n = StreamEnd::poll_set(fds, max);
    if (watch_ >= 0 && n < max) fds[n++] = {watch_, POLLIN, 0};
    return n;
  }

 private:
  // Opened after the machine's own descriptor of that side, so only other
  // programs' opens and closes are counted.
  void watch_other_side(const char* name) { watch_ = host_watch_opens(name); }
  void take_open_events() {
    if (watch_ < 0) return;
    alignas(inotify_event) char events[1024];
    ssize_t got;
    while ((got = host_read(watch_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & IN_OPEN) ++others_open_;
        if ((e->mask & IN_CLOSE) && others_open_ > 0) --others_open_;
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
    if (others_open_ > 0) {
      carrier_ = true;
      draining_ = false;
    } else if (carrier_) {
      draining_ = true;
    }
  }
  bool nothing_left_to_read() const {
    int waiting = 0;
    return host_ioctl(read_fd_, FIONREAD, &waiting) != 0 || waiting == 0;
  }
  bool give_up(int master) {
    host_close(master);
    return false;
  }
  char link_[kPathSize] = {};
  int held_side_ = -1;
  bool linked_ = false;
  int watch_ = -1;        // inotify on the other side's device
  int others_open_ = 0;   // descriptors of other programs on that side
  bool carrier_ = false;  // another program has had it open
  bool draining_ = false; // closed again: what it wrote is still coming in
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
