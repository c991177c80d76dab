// uumail: the user's "send mail" command.
//
//   uumail [-x LEVEL] recipient...   < message
//
// The message on standard input goes to the same delivery code that runs
// received rmail jobs: a local recipient gets it in the mailbox (or where the
// mailbox's "Forward to" line points), a remote one (holding '!', '@' or '%')
// is queued as a forwarding job for the mail server and leaves with the next
// call to it; one whose first hop is a neighbour of the systems file goes to
// that neighbour.
//
// A message typed without a header gets "Date:", "From:" and "To:" lines,
// so that what arrives says when, who sent it and to whom; a header the
// user wrote is left as it is. The copy with those lines is made in
// TEMPDIR (a temporary of the run's own), which then becomes standard input
// for the delivery.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/mail.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/names.h"
#include "local/options.h"
#include "local/status.h"
#include "local/temp.h"

namespace {

constexpr int kMaxRecipients = 48;
constexpr int kLineSize = 512;

constexpr const char kUsage[] =
    "usage: uumail [-x LEVEL] RECIPIENT... < MESSAGE\n"
    "  Sends the message on standard input. A local name gets it in its\n"
    "  mailbox; neighbour!user goes to that neighbour of the systems file;\n"
    "  any other address with '!', '@' or '%' goes to the mail server MAILSERV.\n"
    "  -x LEVEL  debug level of the delivery traces (default 1)\n"
    "  --help    this text\n"
    "Exit status: 0 handed over, 64 usage error, 255 the message could not be\n"
    "copied or queued (the message says why).\n";

// A header line: a name of printable characters without blanks, then ':'.
bool is_header_line(const char* line) {
  const char* colon = std::strchr(line, ':');
  if (!colon || colon == line) return false;
  for (const char* p = line; p < colon; ++p)
    if (*p <= ' ' || *p > '~') return false;
  return true;
}

// The Date: field of a message sent now, in the form of the mail header
// standard; the PC keeps local time without its zone, which "-0000" says.
void write_date(DosFile* out) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DosTime t;
  dos_localtime(&t);
  dos_fprintf(out, "Date: %s, %02d %s %d %02d:%02d:%02d -0000\n", kDays[t.weekday % 7], t.day,
              kMonths[(t.month + 11) % 12], t.year, t.hour, t.minute, t.second);
}

void write_added_header(DosFile* out, int count, char** recipients) {
  char login[kUserNameSize];
  user_login(login, sizeof login);  // an address has no blanks: NAME may
  write_date(out);
  dos_fprintf(out, "From: %s@%s\n", login, settings.domain);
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
  OptionScan scan = option_scan(argc, argv, "uumail");
  for (int letter; (letter = next_option(&scan, "x#")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    session.debuglevel = static_cast<int16_t>(std::atoi(scan.value));
  }
  char* words[kMaxRecipients + 1];
  int count = 0;
  words[count++] = const_cast<char*>("rmail");
  for (int i = scan.index; i < argc; ++i) {
    if (count > kMaxRecipients) {
      dos_fprintf(dos_stderr(), "uumail: at most %d recipients\n", kMaxRecipients);
      return kExitUsage;
    }
    words[count++] = argv[i];
  }
  if (count == 1) {
    dos_fputs("uumail: no recipient\n", dos_stderr());
    show_usage(kUsage, false);
    return kExitUsage;
  }
  if (make_node_directories("uumail") != 0) return kExitBadSetting;
  report_malformed_lines("uumail");
  char login[kUserNameSize];
  user_login(login, sizeof login);
  set_mail_sender(login);
  // A copy of this run's own: uumail runs for other users, and for the
  // same user more than once, at the same time.
  TempFile copy;
  if (create_temp(&copy, settings.tempdir, 'U', 0600, 'b') != 0 || copy_message(copy.path, count - 1, words + 1) != 0 ||
      dos_reopen_stdin(copy.path, 'b') != 0) {
    char shown[256];
    path_for_user(shown, sizeof shown, copy.path[0] != '\0' ? copy.path : settings.tempdir);
    dos_fprintf(dos_stderr(), "uumail: can't copy the message to %s: %s\n", shown, failure_text());
    remove_temp(&copy);
    return kExitBadSetting;
  }
  int result = deliver_mail(count, words);
  for (const char* line = mail_queued_jobs(); *line != '\0'; line += std::strcspn(line, "\n") + 1)
    dos_fprintf(dos_stdout(), "uumail: queued %.*s\n", static_cast<int>(std::strcspn(line, "\n")), line);
  // There is no job to keep here: the user is told whom the mail missed.
  if (mail_kept_recipients()[0] != '\0')
    dos_fprintf(dos_stderr(), "uumail: not delivered to%s\n", mail_kept_recipients());
  dos_reopen_stdin("con", 't');
  remove_temp(&copy);
  return result == 0 ? kExitOk : kExitBadSetting;
}
