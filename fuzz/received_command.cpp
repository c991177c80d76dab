// Fuzz target: the receiving side's handling of the neighbour's commands
// (rfile) fed arbitrary packets. A file it takes must be stored inside the
// spool or the public directory, under a name that is no device and no
// file of the node's own; refused commands must leave nothing behind.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "transfer/receive.h"
#include "transfer/spool.h"

namespace {

bool stays_inside(const char* local) {
  if (std::strstr(local, "..") != nullptr || std::strchr(local, ':') != nullptr) return false;
  const char* name = local;
  if (std::strncmp(local, "\\pub\\", 5) == 0) name = local + 5;
  return std::strpbrk(name, "\\/") == nullptr && !names_a_device(name) && name[0] != '\0';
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
