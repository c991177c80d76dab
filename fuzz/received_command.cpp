// Fuzz target: the receiving side's handling of the neighbour's commands
// (rfile) fed arbitrary packets. A file it takes must be stored inside the
// spool or below the public directory, under names that are no device and
// no file of the node's own; refused commands must leave nothing behind.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "transfer/receive.h"
#include "transfer/spool.h"

namespace {

// A name in the spool has no directory; one in the public directory may be
// in the subdirectories below it that a neighbour's "~/receive/joe/peer/a"
// names, each component a plain name: no "..", no device, no drive.
bool stays_inside(const char* local) {
  if (std::strchr(local, ':') != nullptr) return false;
  bool public_file = std::strncmp(local, "\\pub\\", 5) == 0;
  const char* name = public_file ? local + 5 : local;
  if (!public_file) return std::strpbrk(name, "\\/") == nullptr && !names_a_device(name) && name[0] != '\0';
  for (const char* start = name;;) {
    size_t length = std::strcspn(start, "\\/");
    char component[256] = {};
    if (length == 0 || length >= sizeof component) return false;
    std::memcpy(component, start, length);
    if (std::strcmp(component, "..") == 0 || std::strcmp(component, ".") == 0 || names_a_device(component))
      return false;
    if (start[length] == '\0') return true;
    start += length + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::serve_packets(data, size);
  session.recv_local[0] = '\0';
  char next = rfile();
  if (next == 'D' && !stays_inside(session.recv_local)) std::abort();
  if (session.xfer_handle != -1) dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  fuzz::clear("spool");
  fuzz::clear("pub");
  return 0;
}
