// The mailbox format (see mailbox.h).
#include "jobs/mailbox.h"

#include <cstring>

#include "local/host.h"

namespace {

constexpr int kLineSize = 512;  // 511 bytes a line; a longer one comes in pieces

}  // namespace

int mailbox_gap(const char* path) {
  int h = dos_open(path, DOS_RDONLY, 'b');
  if (h < 0) return -1;
  long length = dos_filelength(h);
  // Preset to LFs so that a shorter file needs no case of its own: a mailbox of one byte fills
  // only tail[1], and tail[0] still counts as an LF.
  char tail[2] = {'\n', '\n'};
  int want = length >= 2 ? 2 : static_cast<int>(length);
  bool read = length >= 0 && (want == 0 || (dos_lseek(h, -want, 2) >= 0 && dos_read(h, tail + 2 - want, want) == want));
  dos_close(h);
  if (!read) return -1;
  if (length == 0) return 0;
  // "x" at the end needs 2 LFs, "x\n" needs 1, "x\n\n" none.
  return tail[1] != '\n' ? 2 : tail[0] != '\n' ? 1 : 0;
}

HeaderScan::Line HeaderScan::take(const char* line, int length) {
  if (!in_header_) return Line::body;
  bool empty = (length == 1 && line[0] == '\n') || (length == 2 && line[0] == '\r' && line[1] == '\n');
  // A leading blank continues a field only once one was seen; before that the line needs a colon
  // to count as header.
  bool continues = had_field_ && length > 0 && (line[0] == ' ' || line[0] == '\t');
  if (!empty && (continues || std::memchr(line, ':', static_cast<size_t>(length)) != nullptr)) {
    had_field_ = true;
    return Line::field;
  }
  in_header_ = false;
  return empty ? Line::end : Line::body;
}

bool write_mailbox_text(DosFile* message, DosFile* box) {
  char line[kLineSize];
  HeaderScan scan;
  bool at_line_start = true, in_header = true;
  for (int length; (length = read_line(message, line, sizeof line)) > 0;) {
    // Later pieces of a line over 511 bytes skip the scan, since a piece without a colon would end
    // the header early.
    if (in_header && at_line_start) {
      HeaderScan::Line kind = scan.take(line, length);
      in_header = kind == HeaderScan::Line::field;
      // A header that runs straight into the body gets its empty line.
      if (kind == HeaderScan::Line::body) dos_fputc('\n', box);
    }
    if (at_line_start && length >= 5 && std::memcmp(line, "From ", 5) == 0) dos_fputc('>', box);
    dos_fwrite(line, 1, static_cast<size_t>(length), box);
    at_line_start = line[length - 1] == '\n';
  }
  if (!at_line_start) dos_fputc('\n', box);
  dos_fputc('\n', box);
  // Only read errors are reported here; write errors on box are left for the caller to check.
  return !dos_ferror(message);
}
