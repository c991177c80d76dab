// CRC-32C by a table of 256 words, built once: at line speeds the check
// costs nothing beside the line, and at the speed of a local socket a few
// nanoseconds a byte.
#include "transfer/file_check.h"

#include <cstdio>
#include <cstring>

#include "platform/dos.h"

namespace {

constexpr uint32_t kPolynomial = 0x82f63b78u;  // Castagnoli, reflected

struct Table {
  uint32_t word[256];
  Table() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ kPolynomial : c >> 1;
      word[n] = c;
    }
  }
};

const Table& table() {
  static const Table kTable;
  return kTable;
}

constexpr const char* kCheckPrefix = "crc32c=";

}  // namespace

void check_add(FileCheck& check, const void* data, long count) {
  const uint32_t* word = table().word;
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = check.state;
  for (long i = 0; i < count; ++i) c = word[(c ^ p[i]) & 0xff] ^ (c >> 8);
  check.state = c;
}

uint32_t check_value(const FileCheck& check) { return check.state ^ 0xffffffffu; }

void format_check(char* text, int size, uint32_t value) {
  snprintf(text, static_cast<size_t>(size), "%s%08x", kCheckPrefix, static_cast<unsigned>(value));
}

int read_check(const char* text, uint32_t* value) {
  size_t prefix = strlen(kCheckPrefix);
  if (strncmp(text, kCheckPrefix, prefix) != 0) return -1;
  const char* digits = text + prefix;
  if (strlen(digits) != 8 || strspn(digits, "0123456789abcdef") != 8) return -1;
  unsigned parsed = 0;
  if (sscanf(digits, "%8x", &parsed) != 1) return -1;
  *value = parsed;
  return 0;
}

int check_add_file(FileCheck& check, int handle, long count) {
  if (dos_seek(handle, 0) != 0) return -1;
  uint8_t block[4096];
  long left = count;
  while (left != 0) {
    unsigned want = left < 0 || left > static_cast<long>(sizeof block) ? sizeof block : static_cast<unsigned>(left);
    int n = dos_read(handle, block, want);
    if (n < 0) return -1;
    if (n == 0) break;
    check_add(check, block, n);
    if (left > 0) left -= n;
  }
  return left > 0 ? -1 : 0;
}

int check_of_file(int handle, uint32_t* value) {
  FileCheck check;
  if (check_add_file(check, handle, -1) != 0 || dos_seek(handle, 0) != 0) return -1;
  *value = check_value(check);
  return 0;
}
