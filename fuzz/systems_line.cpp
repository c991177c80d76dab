// Fuzz target: the reader of the systems file (next_system, check_caller)
// fed an arbitrary file. A line taken over has its six fixed fields and at
// most the fields that are kept, each a terminated text inside the line.
#include <cstdlib>
#include <cstring>

#include "connect/handshake.h"
#include "connect/systems.h"
#include "fuzz/fuzz_support.h"
#include "local/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file("conf/systems", data, size);
  std::snprintf(systems_path, sizeof systems_path, "%s", "\\conf\\systems");
  std::snprintf(session.wanted_system, sizeof session.wanted_system, "%s", "all");
  session.systems_stream = open_stream(systems_path, "r", 't');
  if (session.systems_stream == nullptr) std::abort();
  for (int lines = 0; lines < 100000; ++lines) {
    char next = next_system();
    if (next == 'A') break;
    if (next != 'S') continue;
    if (sysline.count < 6 || sysline.count > kSysMaxFields) std::abort();
    for (int i = 0; i < sysline.count; ++i) {
      const char* field = sysline.fields[i];
      if (field < sysline.text || field >= sysline.text + kSysLineSize) std::abort();
    }
  }
  dos_fclose(session.systems_stream);
  session.systems_stream = nullptr;
  check_caller("fuzz");
  return 0;
}
