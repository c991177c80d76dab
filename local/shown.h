// Text from outside (a neighbour's commands, names and messages, a job's
// lines, a log written by an older version) as the node shows it: in
// LOGFILE, on the console and in every listing. Line ends and other control
// bytes are written as escapes ("\n", "\r", "\t", "\x1b"), so one event is
// one line and nothing a neighbour sends reaches a terminal as a control
// sequence. Letters beyond ASCII stay as they are: UTF-8 sequences and the
// 8-bit letters of a code page, except the C1 controls in either form.
#pragma once
#include <cstddef>

struct DosFile;

// Writes `text` escaped into `out` (of `size` bytes, at least 1), cut where
// it no longer fits (never inside an escape), and returns the length
// written.
size_t escape_shown(const char* text, char* out, size_t size);

// The same for the first `length` bytes of `text`, which may hold NULs.
size_t escape_shown_bytes(const char* text, size_t length, char* out, size_t size);

// Writes the formatted text to `to` with everything in it escaped but a
// final line end: for listings whose fields come from outside (a received
// job's command, a partial's names, a log line).
void print_shown(DosFile* to, const char* format, ...) __attribute__((format(printf, 2, 3)));

// An escaped copy held for one statement:
//   dos_fprintf(err, "shell: args: %s\n", Shown(word).text);
struct Shown {
  static constexpr size_t kSize = 512;
  char text[kSize];
  explicit Shown(const char* raw) { escape_shown(raw != nullptr ? raw : "", text, sizeof text); }
};
