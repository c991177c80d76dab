// Mail the node sends of its own accord (see notice.h). Each message is
// written to a temporary of the run's own and handed to the mail delivery
// as the rmail job's message, as the user's mail command does.
#include "jobs/notice.h"

#include <cstdio>
#include <cstring>

#include "jobs/bounce.h"
#include "jobs/jobrun.h"
#include "jobs/mail.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"
#include "local/temp.h"
#include "transfer/notify.h"

namespace {

constexpr int kTextSize = 2048;
constexpr int kAddressSize = 2 * kJobTextSize;

// Delivers text (a message with its header) to `to` as mail from uucp.
// Mail of this kind that cannot be delivered goes to dead.ltr, never back:
// its requester is not known to the delivery. 0 or -1.
int mail_text(const char* to, const char* text) {
  TempFile temp;
  if (create_temp(&temp, settings.tempdir, 'R', 0600, 'b') != 0) return -1;
  int length = static_cast<int>(std::strlen(text));
  bool written = dos_write(temp.handle, text, static_cast<unsigned>(length)) == length;
  int result = -1;
  if (written && dos_reopen_stdin(temp.path, 'b') == 0) {
    char rmail[] = "rmail";
    char address[kAddressSize];
    std::snprintf(address, sizeof address, "%s", to);
    char* words[] = {rmail, address, nullptr};
    set_mail_requester("");
    result = deliver_mail(2, words);
    dos_reopen_stdin("con", 't');
  }
  remove_temp(&temp);
  return result;
}

// The requester's address as the neighbour the job came from reaches it:
// "taylor!root" for "root taylor" from taylor, "taylor!far!ann" for "ann
// far". False when the U line names nobody.
bool requester_address(const Job& job, char* address, int size) {
  char user_line[kJobTextSize];
  std::snprintf(user_line, sizeof user_line, "%s", job.user.text);
  char* words[3];
  int count = split_words(user_line, words, 3);
  if (count < 1 || is_mailer_daemon(words[0]) || session.remote_name[0] == '\0') return false;
  if (count < 2 || std::strcmp(words[1], session.remote_name) == 0)
    std::snprintf(address, static_cast<size_t>(size), "%s!%s", session.remote_name, words[0]);
  else
    std::snprintf(address, static_cast<size_t>(size), "%s!%s!%s", session.remote_name, words[1], words[0]);
  return true;
}

}  // namespace

void report_refused_job(const char* job_name, const Job& job, const char* reason) {
  char to[kAddressSize];
  if (job.no_report || !requester_address(job, to, sizeof to)) return;
  char text[kTextSize];
  std::snprintf(text, sizeof text,
                "From: uucp@%s\nTo: %s\nSubject: Execution failed\n\n"
                "Your execution request was not run at %s: it %s.\n\n"
                "The command was:\n\n\t%s\n\n(job %s, received from %s)\n",
                settings.domain, to, settings.nodename, reason, job.command.text[0] ? job.command.text : "(none)",
                job_name, session.remote_name);
  if (mail_text(to, text) == 0)
    logmsg(kLogCall, "xqt: job %s: the refusal is reported to %s", job_name, to);
  else
    logmsg(kLogCall, "xqt: job %s: the refusal could not be reported to %s", job_name, to);
}

void send_stored_notices() {
  constexpr int kMax = 64;
  static StoredNotice notices[kMax];
  int count = take_stored_notices(notices, kMax);
  for (int i = 0; i < count; ++i) {
    const StoredNotice& n = notices[i];
    char shown[kXferTextSize + 128];
    path_for_user(shown, sizeof shown, n.stored);
    char text[kTextSize];
    std::snprintf(text, sizeof text,
                  "From: uucp@%s\nTo: %s\nSubject: UUCP succeeded\n\n"
                  "A file from %s!%s has come for you:\n\n\t%s\n\nIt was sent to %s.\n",
                  settings.domain, n.user, n.neighbour, n.sender, shown, n.asked);
    if (mail_text(n.user, text) == 0)
      logmsg(kLogCall, "the notice of %s went to %s", n.stored, n.user);
    else
      logmsg(kLogCall, "the notice of %s could not be sent to %s", n.stored, n.user);
  }
}
