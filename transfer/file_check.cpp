// CRC-32C by a table of 256 words, built once: at line speeds the check
// costs nothing beside the line, and at the speed of a local socket a few
// nanoseconds a byte.
#include "transfer/file_check.h"

#include <cstdio>
#include <cstdlib>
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
constexpr const char* kGoodPrefix = "good=0x";
constexpr long kSmallestPiece = 4096;

// The checks of the open file's pieces from its start, at most `most`;
// their number, or -1 when it cannot be read.
int piece_checks(int handle, long piece, uint32_t* checks, int most) {
  if (dos_seek(handle, 0) != 0) return -1;
  int count = 0;
  uint8_t block[4096];
  while (count < most) {
    FileCheck check;
    long have = 0;
    while (have < piece) {
      long left = piece - have;
      int n = dos_read(handle, block,
                       left < static_cast<long>(sizeof block) ? static_cast<unsigned>(left) : sizeof block);
      if (n < 0) return -1;
      if (n == 0) break;
      check_add(check, block, n);
      have += n;
    }
    if (have == 0) break;
    checks[count++] = check_value(check);
    if (have < piece) break;
  }
  return count;
}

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

long piece_size_for(long size) {
  long piece = kSmallestPiece;
  while (piece * kMostPieces < size) piece *= 2;
  return piece;
}

void damaged_reply(char* reply, int size, int handle) {
  snprintf(reply, static_cast<size_t>(size), "%s", kDamagedReply);
  long length = dos_filelength(handle);
  if (length <= 0) return;
  long piece = piece_size_for(length);
  uint32_t checks[kMostPieces];
  int count = piece_checks(handle, piece, checks, kMostPieces);
  if (count <= 0) return;
  int used = snprintf(reply, static_cast<size_t>(size), "%s 0x%lx", kDamagedReply, piece);
  for (int i = 0; i < count && used > 0 && used + 9 < size; ++i)
    used += snprintf(reply + used, static_cast<size_t>(size - used), " %08x", static_cast<unsigned>(checks[i]));
}

long proven_good(const char* reply, int handle) {
  size_t letters = strlen(kDamagedReply);
  if (strncmp(reply, kDamagedReply, letters) != 0) return 0;
  unsigned long size = 0;
  int used = 0;
  if (sscanf(reply + letters, " 0x%lx%n", &size, &used) != 1 || size < kSmallestPiece || size > 1ul << 30) return 0;
  long piece = static_cast<long>(size);
  used += static_cast<int>(letters);
  uint32_t theirs[kMostPieces];
  int count = 0;
  for (const char* p = reply + used; count < kMostPieces;) {
    unsigned value = 0;
    int n = 0;
    if (sscanf(p, " %8x%n", &value, &n) != 1) break;
    theirs[count++] = value;
    p += n;
  }
  uint32_t mine[kMostPieces];
  int have = piece_checks(handle, piece, mine, count);
  long good = 0;
  for (int i = 0; i < have && i < count && mine[i] == theirs[i]; ++i) good += piece;
  long length = dos_filelength(handle);
  return good < length ? good : length;
}

void format_good(char* text, int size, long good) {
  snprintf(text, static_cast<size_t>(size), "%s%lx", kGoodPrefix, good);
}

long read_good(const char* text) {
  size_t prefix = strlen(kGoodPrefix);
  if (strncmp(text, kGoodPrefix, prefix) != 0 || text[prefix] == '\0') return -1;
  char* end = nullptr;
  long good = strtol(text + prefix, &end, 16);
  return *end == '\0' && good >= 0 ? good : -1;
}
