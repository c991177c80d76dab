// "tty:PATH": a host serial device in raw mode. The divisor and line control
// the driver programs become its speed and framing; DTR and RTS in the modem
// control register become its modem control lines, so a real modem hangs up
// when the driver lowers DTR. Its CTS, DSR, DCD and RI show in the MSR.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/pc_wire.h"

namespace pcemu {

namespace {

struct SpeedCode {
  long bits_per_second;
  speed_t code;
};
constexpr SpeedCode kSpeeds[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},     {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};

const SpeedCode& nearest(uint16_t divisor) {
  long wanted = 115200 / (divisor ? divisor : 1);
  const SpeedCode* best = &kSpeeds[0];
  for (const SpeedCode& s : kSpeeds) {
    if (std::labs(s.bits_per_second - wanted) < std::labs(best->bits_per_second - wanted)) best = &s;
  }
  return *best;
}

speed_t speed_for(uint16_t divisor) { return nearest(divisor).code; }

void apply_framing(termios* t, uint8_t lcr) {
  using namespace i8250;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  t->c_cflag |= kSizes[lcr & kLcrWordLength];
  if (lcr & kLcrStb) t->c_cflag |= CSTOPB;
  if (lcr & kLcrPen) {
    t->c_cflag |= PARENB;
    if (!(lcr & kLcrEps)) t->c_cflag |= PARODD;
    if (lcr & kLcrStick) t->c_cflag |= CMSPAR;
  }
}

class TtyEnd : public StreamEnd {
 public:
  bool open(const char* path) {
    int fd = host_open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    // One run at a time on a serial device: every run of the node locks it
    // so, and the host drops the lock when the run ends, however it ends.
    // A host that refuses record locks (Linux before 3.15) takes a BSD lock.
    bool locked = host_lock(fd, F_WRLCK, 0, 1, false) == 0;
    if (!locked && errno != EAGAIN && errno != EACCES) locked = host_flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) {
      int error = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? EBUSY : errno;
      host_close(fd);
      host_failure(error);
      return false;
    }
    termios t{};
    if (host_tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      // The driver watches carrier itself; DTR drops when the device is
      // closed, however the program ends, so a modem hangs up.
      t.c_cflag |= CLOCAL | CREAD | HUPCL;
      t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
      host_tcsetattr(fd, TCSANOW, &t);
    }
    attach(fd, fd);
    set_control(false, false);
    return true;
  }
  void pump() override {
    StreamEnd::pump();
    if (!attached()) return;
    if (!has_modem_lines_) return;
    int bits = 0;
    if (host_ioctl(read_fd_, TIOCMGET, &bits) != 0) {
      // A device without modem control (a pty standing in for a line):
      // asking again at every wait only costs a failing call each time.
      if (errno == ENOTTY || errno == EINVAL) has_modem_lines_ = false;
    } else {
      lines_ = static_cast<uint8_t>((bits & TIOCM_CTS ? kLineCts : 0) | (bits & TIOCM_DSR ? kLineDsr : 0) |
                                    (bits & TIOCM_CAR ? kLineDcd : 0) | (bits & TIOCM_RNG ? kLineRi : 0));
    }
  }
  uint8_t modem_lines() override { return lines_; }
  void set_format(uint16_t divisor, uint8_t lcr) override {
    termios t{};
    if (!attached() || host_tcgetattr(read_fd_, &t) != 0) return;
    cfsetispeed(&t, speed_for(divisor));
    cfsetospeed(&t, speed_for(divisor));
    apply_framing(&t, lcr);
    host_tcsetattr(read_fd_, TCSADRAIN, &t);
  }
  void set_control(bool dtr, bool rts) override {
    if (!attached()) return;
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on) host_ioctl(read_fd_, TIOCMBIS, &on);
    if (off) host_ioctl(read_fd_, TIOCMBIC, &off);
  }

 private:
  uint8_t lines_ = 0;
  bool has_modem_lines_ = true;
};

}  // namespace

long standard_speed(uint16_t divisor) { return nearest(divisor).bits_per_second; }

LineEnd* make_tty_end(const char* path) {
  if (*path == '\0') return nullptr;
  TtyEnd* end = new TtyEnd;
  if (end->open(path)) return end;
  delete end;
  return nullptr;
}

}  // namespace pcemu
