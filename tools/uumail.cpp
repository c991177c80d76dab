// uumail: the user's "send mail" command.
//
//   uumail [-xN] recipient...   < message
//
// The message on standard input goes to the same delivery code that runs
// received rmail jobs: a local recipient gets it in the mailbox (or where the
// mailbox's "Forward to" line points), a remote one (holding '!', '@' or '%')
// is queued as a forwarding job for the mail server and leaves with the next
// call to it.
//
// A message typed without a header gets "From:" and "To:" lines, so that
// what arrives says who sent it and to whom (the date is on the delivery's
// own "From uucp" line); a header the user wrote is left as it is. Those lines are put in front through a copy in TEMPDIR, which then
// becomes standard input for the delivery.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/mail.h"
#include "local/entry.h"

namespace {

constexpr int kMaxRecipients = 48;
constexpr int kLineSize = 512;
constexpr int kPathSize = 96;

void usage() {
  dos_fputs("usage: uumail [-xN] recipient... < message\n", dos_stderr());
}

// A header line: a name of printable characters without blanks, then ':'.
bool is_header_line(const char* line) {
  const char* colon = std::strchr(line, ':');
  if (!colon || colon == line) return false;
  for (const char* p = line; p < colon; ++p)
    if (*p <= ' ' || *p > '~') return false;
  return true;
}

void write_added_header(DosFile* out, int count, char** recipients) {
  dos_fprintf(out, "From: %s@%s\n", settings.name, settings.domain);
  dos_fputs("To:", out);
  for (int i = 0; i < count; ++i) dos_fprintf(out, "%s %s", i ? "," : "", recipients[i]);
  dos_fputs("\n", out);
  dos_fputs("\n", out);
}

// Copies standard input to `path`, with a header in front when the message
// has none. Returns 0, or -1 when the copy cannot be made.
int copy_message(const char* path, int count, char** recipients) {
  DosFile* out = dos_fopen(path, "w", 'b');
  if (!out) return -1;
  DosFile* in = dos_stdin();
  char line[kLineSize];
  bool first = true;
  while (dos_fgets(line, sizeof line, in)) {
    if (first && !is_header_line(line)) write_added_header(out, count, recipients);
    first = false;
    dos_fputs(line, out);
  }
  if (first) write_added_header(out, count, recipients);  // an empty message
  bool failed = dos_ferror(out);
  return dos_fclose(out) == 0 && !failed ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  char* words[kMaxRecipients + 1];
  int count = 0;
  words[count++] = const_cast<char*>("rmail");
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == 'x') {
      session.debuglevel = static_cast<int16_t>(std::atoi(argv[i] + 2));
    } else if (argv[i][0] == '-') {
      usage();
      return 2;
    } else if (count <= kMaxRecipients) {
      words[count++] = argv[i];
    } else {
      dos_fprintf(dos_stderr(), "uumail: at most %d recipients\n", kMaxRecipients);
      return 2;
    }
  }
  if (count == 1) {
    usage();
    return 2;
  }
  char copy[kPathSize];
  // One fixed name: the PC runs one program at a time for its one user.
  int length = std::snprintf(copy, sizeof copy, "%s\\uumail.tmp", settings.tempdir);
  if (length >= static_cast<int>(sizeof copy)) {
    dos_fprintf(dos_stderr(), "uumail: TEMPDIR is too long: %s\n", settings.tempdir);
    return 1;
  }
  if (copy_message(copy, count - 1, words + 1) != 0 || dos_reopen_stdin(copy, 'b') != 0) {
    dos_fprintf(dos_stderr(), "uumail: can't copy the message to %s\n", copy);
    dos_unlink(copy);
    return 1;
  }
  int result = deliver_mail(count, words);
  dos_reopen_stdin("con", 't');
  dos_unlink(copy);
  return result == 0 ? 0 : 1;
}
