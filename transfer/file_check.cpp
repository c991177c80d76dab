// CRC-32C by a table of 256 words, built once: at line speeds the check
// costs nothing beside the line, and at the speed of a local socket a few
// nanoseconds a byte.
#include "transfer/file_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

namespace {

constexpr uint32_t kPolynomial = 0x82f63b78u;  // Castagnoli, reflected

// Entry n is what eight one-bit steps, low bit first, make of the byte n, so check_add can take a
// whole byte with one lookup.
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
  // Built at the first call and kept; later calls only return it.
  static const Table kTable;
  return kTable;
}

constexpr const char* kCheckPrefix = "crc32c=";
constexpr const char* kGoodPrefix = "good=0x";
constexpr const char* kUptoPrefix = "upto=0x";

// A field "<prefix><hex digits>": its value, or -1.
long read_hex_field(const char* text, const char* prefix) {
  size_t length = strlen(prefix);
  // The first character must be a hex digit because strtol would also skip blanks and take a sign.
  if (strncmp(text, prefix, length) != 0 || !isxdigit(static_cast<unsigned char>(text[length]))) return -1;
  char* end = nullptr;
  long value = strtol(text + length, &end, 16);
  return *end == '\0' && value >= 0 ? value : -1;
}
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
    // A read may bring fewer bytes than asked for, so a piece is filled over as many reads as it
    // takes; its check must cover exactly `piece` bytes unless the file ends first.
    while (have < piece) {
      long left = piece - have;
      int n = dos_read(handle, block,
                       left < static_cast<long>(sizeof block) ? static_cast<unsigned>(left) : sizeof block);
      if (n < 0) return -1;
      if (n == 0) break;
      check_add(check, block, n);
      have += n;
    }
    // A file that ends on a piece boundary gets no empty piece after it: 8192 bytes in pieces of
    // 4096 give two checks, 8193 give three.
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
  // The state carries over between calls, so how the bytes are split into blocks does not matter,
  // but their order does.
  for (long i = 0; i < count; ++i) c = word[(c ^ p[i]) & 0xff] ^ (c >> 8);
  check.state = c;
}

// The last inversion is made on the result only; the running state is untouched and more bytes can
// still be added.
uint32_t check_value(const FileCheck& check) { return check.state ^ 0xffffffffu; }

void format_check(char* text, int size, uint32_t value) {
  snprintf(text, static_cast<size_t>(size), "%s%08x", kCheckPrefix, static_cast<unsigned>(value));
}

int read_check(const char* text, uint32_t* value) {
  size_t prefix = strlen(kCheckPrefix);
  if (strncmp(text, kCheckPrefix, prefix) != 0) return -1;
  const char* digits = text + prefix;
  // Exactly the form format_check writes: eight digits in lower case. The test comes before
  // sscanf, which would also accept a sign or fewer digits.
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
    // A negative left stands for "to the end of the file" and is never counted down, so full
    // blocks are asked for until a read brings nothing.
    unsigned want = left < 0 || left > static_cast<long>(sizeof block) ? sizeof block : static_cast<unsigned>(left);
    int n = dos_read(handle, block, want);
    if (n < 0) return -1;
    if (n == 0) break;
    check_add(check, block, n);
    if (left > 0) left -= n;
  }
  // Still above 0 only when the file ended before count bytes; a read to the end keeps its
  // negative value and succeeds.
  return left > 0 ? -1 : 0;
}

int check_of_file(int handle, uint32_t* value) {
  FileCheck check;
  if (check_add_file(check, handle, -1) != 0 || dos_seek(handle, 0) != 0) return -1;
  *value = check_value(check);
  return 0;
}

// Doubles from 4096 until sixteen pieces cover the size: 65536 bytes still fit pieces of 4096,
// while 100000 need 8192, as 16 * 8192 is 131072.
long piece_size_for(long size) {
  long piece = kSmallestPiece;
  while (piece * kMostPieces < size) piece *= 2;
  return piece;
}

void damaged_reply(char* reply, int size, int handle) {
  // The bare reply is written first, so each early return below leaves a complete answer.
  snprintf(reply, static_cast<size_t>(size), "%s", kDamagedReply);
  long length = dos_filelength(handle);
  if (length <= 0) return;
  long piece = piece_size_for(length);
  uint32_t checks[kMostPieces];
  int count = piece_checks(handle, piece, checks, kMostPieces);
  if (count <= 0) return;
  int used = snprintf(reply, static_cast<size_t>(size), "%s 0x%lx", kDamagedReply, piece);
  // Each check takes nine characters, a blank and eight digits. One that would not fit whole with
  // the terminator is left out; the sender then counts fewer pieces and takes the end of the file
  // as not proven.
  for (int i = 0; i < count && used > 0 && used + 9 < size; ++i)
    used += snprintf(reply + used, static_cast<size_t>(size - used), " %08x", static_cast<unsigned>(checks[i]));
}

// Compares piece by piece from the front, then from the back. With five pieces of 0x1000 in a file
// of 0x5000 bytes, of which the third and fourth differ, *good is 0x2000 and *upto 0x4000.
void damaged_span(const char* reply, int handle, long* good, long* upto) {
  *good = 0;
  *upto = -1;
  size_t letters = strlen(kDamagedReply);
  if (strncmp(reply, kDamagedReply, letters) != 0) return;
  unsigned long size = 0;
  int used = 0;
  // The piece size comes from the neighbour, so it is held to a range before it is used. %n gives
  // the place where the checks begin and does not count in sscanf's result.
  if (sscanf(reply + letters, " 0x%lx%n", &size, &used) != 1 || size < kSmallestPiece || size > 1ul << 30) return;
  long piece = static_cast<long>(size);
  uint32_t theirs[kMostPieces];
  int count = 0;
  for (const char* p = reply + letters + used; count < kMostPieces;) {
    unsigned value = 0;
    int n = 0;
    if (sscanf(p, " %8x%n", &value, &n) != 1) break;
    theirs[count++] = value;
    p += n;
  }
  // One more than a reply can carry: a file that runs past sixteen pieces then gives 17, which
  // never equals count, and its end is not taken as proven.
  uint32_t mine[kMostPieces + 1];
  // On a read error this is -1: no piece is compared and *upto stays -1.
  int have = piece_checks(handle, piece, mine, kMostPieces + 1);
  int first = 0;
  while (first < have && first < count && mine[first] == theirs[first]) ++first;
  long length = dos_filelength(handle);
  *good = std::min(first * piece, length);
  // The rest is proven only when the receiver has as many pieces as this
  // file, the last differing one found before them.
  if (have != count || first == count) return;
  // Piece `first` is known to differ, so the walk back stops there at the latest.
  int last = count - 1;
  while (last > first && mine[last] == theirs[last]) --last;
  long end = std::min((last + 1) * piece, length);
  // A span that reaches the end of the file leaves nothing good behind it, so *upto stays -1.
  if (end < length) *upto = end;
}

long proven_good(const char* reply, int handle) {
  long good = 0, upto = -1;
  damaged_span(reply, handle, &good, &upto);
  return good;
}

void format_good(char* text, int size, long good) {
  snprintf(text, static_cast<size_t>(size), "%s%lx", kGoodPrefix, good);
}

long read_good(const char* text) { return read_hex_field(text, kGoodPrefix); }

void format_upto(char* text, int size, long upto) {
  snprintf(text, static_cast<size_t>(size), "%s%lx", kUptoPrefix, upto);
}

long read_upto(const char* text) { return read_hex_field(text, kUptoPrefix); }
