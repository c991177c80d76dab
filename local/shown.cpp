// Escaping text from outside for display. The rule is one function, so the
// log, the console and the listings agree on what a neighbour's byte looks
// like.
#include "local/shown.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"

namespace {

// The length of the UTF-8 sequence that starts at `p` (at most `left`
// bytes), or 0 when it is none; `*code` gets its code point.
size_t utf8_sequence(const unsigned char* p, size_t left, unsigned* code) {
  size_t length = p[0] >= 0xf0 && p[0] <= 0xf4 ? 4 : p[0] >= 0xe0 ? 3 : p[0] >= 0xc2 && p[0] < 0xe0 ? 2 : 0;
  if (length == 0 || length > left) return 0;
  unsigned value = p[0] & (0x7f >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3f);
  }
  static constexpr unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *code = value;
  return length;
}

bool is_c1_control(unsigned code) { return code >= 0x80 && code <= 0x9f; }

// The escape of one byte: "\n", "\r", "\t" or "\xNN".
int escape_of(unsigned char byte, char* out) {
  switch (byte) {
    case '\n': return std::snprintf(out, 5, "\\n");
    case '\r': return std::snprintf(out, 5, "\\r");
    case '\t': return std::snprintf(out, 5, "\\t");
    default: return std::snprintf(out, 5, "\\x%02x", byte);
  }
}

// Appends `piece` (of `length` bytes) when the whole of it fits.
bool put(char* out, size_t size, size_t* at, const char* piece, size_t length) {
  if (*at + length >= size) return false;
  std::memcpy(out + *at, piece, length);
  *at += length;
  return true;
}

}  // namespace

size_t escape_shown_bytes(const char* text, size_t length, char* out, size_t size) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0, i = 0;
  bool fits = true;
  while (fits && i < length) {
    unsigned code = 0;
    size_t sequence = p[i] >= 0x80 ? utf8_sequence(p + i, length - i, &code) : 0;
    if (sequence > 0 && !is_c1_control(code)) {
      fits = put(out, size, &at, text + i, sequence);
      i += sequence;
    } else if (p[i] < 0x20 || p[i] == 0x7f || (p[i] >= 0x80 && p[i] <= 0x9f) || sequence > 0) {
      // A C0 or C1 control, DEL, or a stray byte of the C1 range.
      size_t count = sequence > 0 ? sequence : 1;
      for (size_t k = 0; fits && k < count; ++k) {
        char escape[5];
        fits = put(out, size, &at, escape, static_cast<size_t>(escape_of(p[i + k], escape)));
      }
      i += count;
    } else {
      fits = put(out, size, &at, text + i, 1);  // ASCII, or a code page's letter
      ++i;
    }
  }
  if (size > 0) out[at] = '\0';
  return at;
}

size_t escape_shown(const char* text, char* out, size_t size) {
  return escape_shown_bytes(text, std::strlen(text), out, size);
}

void print_shown(DosFile* to, const char* format, ...) {
  char formatted[2048];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(formatted, sizeof formatted, format, ap);
  va_end(ap);
  size_t length = n < 0 ? 0 : n < static_cast<int>(sizeof formatted) ? static_cast<size_t>(n) : sizeof formatted - 1;
  bool line_end = length > 0 && formatted[length - 1] == '\n';
  char shown[4 * sizeof formatted];
  escape_shown_bytes(formatted, line_end ? length - 1 : length, shown, sizeof shown);
  dos_fputs(shown, to);
  if (line_end) dos_fputc('\n', to);
}
