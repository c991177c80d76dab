// Loaded into the node's processes, or Taylor's (LD_PRELOAD), by the
// benchmarks that show what a slow disk sees: each fsync and fdatasync
// takes 8 ms more before it is done (a spinning disk, an SD card, a busy
// server), PC_FLUSH_MS milliseconds when that is set.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

void wait_for_the_disk() {
  const char* setting = std::getenv("PC_FLUSH_MS");
  long ms = setting != nullptr ? std::atol(setting) : 8;
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&t, &t) != 0) {
  }
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  wait_for_the_disk();
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  wait_for_the_disk();
  static auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}
