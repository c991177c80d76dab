// Returned mail (see bounce.h).
#include "jobs/bounce.h"

#include <cstring>
#include <strings.h>

#include "jobs/mailbox.h"
#include "local/entry.h"
#include "local/host.h"

namespace {

constexpr int kLineSize = 512;
// The most of the returned message's header that goes back: a header is a
// few KB; a "header" of megabytes (no empty line, every line with a ':')
// is cut here.
constexpr long kHeaderReturned = 32 * 1024;

// Copies the message's header, up to the empty line that ends it.
void copy_header(DosFile* message, DosFile* out) {
  char line[kLineSize];
  HeaderScan scan;
  bool at_line_start = true;
  long copied = 0;
  for (int length; copied < kHeaderReturned && (length = read_line(message, line, sizeof line)) > 0;) {
    if (at_line_start && scan.take(line, length) != HeaderScan::Line::field) break;
    dos_fwrite(line, 1, static_cast<size_t>(length), out);
    copied += length;
    at_line_start = line[length - 1] == '\n';
  }
  if (!at_line_start) dos_fputc('\n', out);
}

}  // namespace

bool is_mailer_daemon(const char* address) {
  const char* last = std::strrchr(address, '!');
  return strcasecmp(last != nullptr ? last + 1 : address, kMailerDaemon) == 0;
}

bool write_bounce(DosFile* out, DosFile* message, const char* to, const char* names, const char* reasons) {
  dos_fprintf(out, "From: %s@%s\n", kMailerDaemon, settings.domain);
  dos_fprintf(out, "To: %s\n", to);
  dos_fprintf(out, "Subject: Returned mail: not delivered to%s\n\n", names);
  dos_fprintf(out, "Your message was not delivered at %s to these recipients:\n\n%s\n", settings.nodename, reasons);
  dos_fputs("The header of your message follows.\n\n", out);
  dos_fputs("----- The header of the returned message -----\n", out);
  copy_header(message, out);
  return !dos_ferror(message);
}
