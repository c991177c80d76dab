// The job pass: every X. file waiting in the spool is read, its command run
// with its input file as standard input, and the job and its files deleted.
#include "jobs/jobrun.h"
#include "jobs/notice.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "jobs/batch.h"
#include "jobs/mail.h"
#include "jobs/news.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/shown.h"
#include "transfer/queued.h"
#include "transfer/received.h"
#include "transfer/spool.h"

namespace {

constexpr int kJobLineSize = kJobTextSize + 4;  // the kind letter, a blank, the value, LF
constexpr int kMaxWords = kJobTextSize / 2 + 1;  // every word of a command

using Handler = int (*)(int count, char** words);

struct CommandEntry {
  const char* name;
  Handler handler;
};

constexpr CommandEntry kCommands[] = {
    {"rmail", deliver_mail},
    {"rnews", store_news},
};

Handler handler_for(const char* name) {
  for (const auto& entry : kCommands) {
    if (strcmp(entry.name, name) == 0) return entry.handler;
  }
  return not_implemented;
}


// What a name of a job is to the pass.
enum class JobFile { data, refused, unknown };

// The local name of a job's input or output file. The job's words come from
// the neighbour, and the pass reads and deletes what they name: only a data
// file of the spool (a D. name) will do; a name that would reach outside the
// spool directory (a '/' or a drive survives the mapping), a device, another
// spool file (the logs, work files, jobs), or a data file this node has
// queued for sending (someone's mail on its way out) is refused. So is a
// data file of another neighbour: the job's neighbour names its own with
// its own name, as it named its job. A data file stored under a free name
// (its name was taken when it came) is found by its note. When the note or
// the work files cannot be read now, the pass cannot tell (unknown).
JobFile job_file(char* local, const char* spool_name) {
  char usual[kDosNameSize];
  dos_name(usual, spool_name);
  if (received_local_name(local, spool_name) != 0) return JobFile::unknown;
  if (strncmp(usual, "d_", 2) != 0 || !neighbour_may_use(spool_name, session.remote_name) ||
      strncmp(local, "d_", 2) != 0 || strpbrk(local, "/\\:") != nullptr || names_a_device(local))
    return JobFile::refused;
  Presence queued = queued_presence(local);
  return queued == Presence::absent ? JobFile::data : queued == Presence::there ? JobFile::refused : JobFile::unknown;
}

// A name of the job as the pass found it, before the job ran: the file it
// deletes afterwards is the one it checked.
struct JobName {
  JobFile kind = JobFile::data;
  char local[kDosNameSize] = "";
};

void find_job_name(JobName* name, const char* spool_name) {
  if (spool_name[0] != '\0') name->kind = job_file(name->local, spool_name);
}

// The worst of the job's two names: refused, unknown, or data.
JobFile worst_of(const JobName& input, const JobName& output) {
  if (input.kind == JobFile::refused || output.kind == JobFile::refused) return JobFile::refused;
  return input.kind == JobFile::unknown || output.kind == JobFile::unknown ? JobFile::unknown : JobFile::data;
}

JobFile job_files(const Job& job) {
  JobName input, output;
  find_job_name(&input, job.input.text);
  find_job_name(&output, job.output.text);
  return worst_of(input, output);
}

bool job_files_safe(const Job& job) { return job_files(job) != JobFile::refused; }

// A data file of the job goes with it, once its batch is committed (one
// that cannot be removed then is left, and the log names it: its job is
// done, and running it again would deliver twice).
void delete_job_file(const JobName& name, const char* spool_name) {
  if (name.kind == JobFile::data) remove_with_job(name.local, spool_name);
}

// A job the pass cannot take up now (its file, its input or the notes that
// tell which files are its own cannot be read) stays whole for the next
// pass, and the log says why.
void keep_for_later(const char* job_name, const char* what) {
  logmsg(kLogCall, "xqt: job %s stays for the next pass: %s: %s", job_name, what, failure_text());
  dos_fprintf(dos_stderr(), "shell: job %s stays for the next pass: %s: %s.\n", job_name, what, failure_text());
  pass_over_job(job_name);
}

// The command's first word (the empty text for a blank command).
void command_name(char* name, const char* command) {
  const char* start = command + strspn(command, " \t");
  snprintf(name, kJobTextSize, "%.*s", static_cast<int>(strcspn(start, " \t")), start);
}

// True when a C line (its whole text, "C rmail ...") asks for rmail.
bool is_mail_command(const char* line) {
  char name[kJobTextSize];
  command_name(name, strlen(line) > 2 ? line + 2 : "");
  return strcmp(name, "rmail") == 0;
}

// Narrows the job's command to the recipients kept: the others have their
// copy. The job file is rewritten whole before it replaces the old one;
// when that fails the old one stays (a recipient served twice rather than
// one never served). 0 or -1.
int narrow_job(const char* job_name, const char* kept) {
  char rewrite[kDosNameSize];
  rewrite_name(rewrite, job_name);
  DosFile* in = open_stream(job_name, "r", 'b');
  DosFile* out = open_stream(rewrite, "w", 'b');
  bool written = in != nullptr && out != nullptr;
  char line[kJobLineSize];
  bool at_line_start = true;
  while (written && dos_fgets(line, sizeof line, in) != nullptr) {
    bool is_command = at_line_start && line[0] == 'C';
    at_line_start = strchr(line, '\n') != nullptr;
    if (is_command && at_line_start)
      dos_fprintf(out, "C rmail%s\n", kept);
    else if (!is_command)
      dos_fputs(line, out);
  }
  if (in != nullptr) dos_fclose(in);
  if (out != nullptr) written = !dos_ferror(out) && dos_fclose(out) == 0 && written;
  if (written) return put_rewrite_in_place(rewrite, job_name);
  dos_unlink(rewrite);
  return -1;
}

// After a job whose handler failed: true when it stays in the spool with
// its data file, and the pass passes it over. An rmail job stays when some
// recipients' copies could not be written this time (a full disk, a
// mailbox directory missing), for those recipients only; an rnews job
// stays whole.
bool keeps_job(const char* job_name, const Job& job) {
  char name[kJobTextSize];
  command_name(name, job.command.text);
  if (strcmp(name, "rnews") == 0) {
    // Nothing of a news job is kept elsewhere: a batch not stored this
    // time (a full disk, a news tree that cannot be made) waits whole.
    keep_for_later(job_name, "its news could not be stored");
    return true;
  }
  const char* kept = mail_kept_recipients();
  if (strcmp(name, "rmail") != 0 || kept[0] == '\0') return false;
  logmsg(kLogCall, "xqt: job %s stays for the next pass: mail for%s not delivered", job_name, kept);
  dos_fprintf(dos_stderr(), "shell: job %s stays for the next pass: mail for%s not delivered.\n", job_name, kept);
  char command[kJobTextSize];
  snprintf(command, sizeof command, "rmail%s", kept);
  if (strcmp(command, job.command.text) != 0 && narrow_job(job_name, kept) != 0)
    logmsg(kLogCall, "xqt: job %s cannot be narrowed to%s; it stays whole", job_name, kept);
  pass_over_job(job_name);
  return true;
}

// A mail job refused whole, its recipients not known (its command line cut
// or longer than the pass takes), does not lose its letter: it goes back
// to its sender, or into dead.ltr. True when neither could be done: the
// job then stays for the next pass.
bool keeps_refused_mail(const char* job_name, const Job& job, const JobName& input, const char* reason) {
  if (!job.mail || !(job.cut || job.too_long()) || input.kind != JobFile::data || input.local[0] == '\0')
    return false;
  set_mail_requester(job.user.text);
  set_mail_input(input.local);
  int returned = return_job_mail(reason);
  set_mail_input("");
  if (returned == 0) return false;
  keep_for_later(job_name, "its mail could not be returned");
  return true;
}

// A refused job is discarded like a run one; only the names it may use are
// deleted. The log tells the refusal and its reason: the error output is
// lost when the node runs under socat or inetd. True when the job stays.
bool run_job(const char* job_name, Job* job) {
  if (job->unreadable) {
    keep_for_later(job_name, "its file cannot be read");
    return true;
  }
  JobName input, output;
  find_job_name(&input, job->input.text);
  find_job_name(&output, job->output.text);
  if (!job->cut && !job->too_long() && worst_of(input, output) == JobFile::unknown) {
    keep_for_later(job_name, "its files cannot be told");
    return true;
  }
  const char* reason = job_refusal(*job);
  if (reason != nullptr) {
    logmsg(kLogCall, "xqt: job %s refused, it %s: %s", job_name, reason, job->command.text);
    report_refused_job(job_name, *job, reason);
    if (keeps_refused_mail(job_name, *job, input, reason)) return true;
  }
  if (job->cut) {
    dos_fprintf(dos_stderr(), "shell: job %s ends in the middle of a line, not run.\n", job_name);
  } else if (job->too_long()) {
    dos_fprintf(dos_stderr(), "shell: job %s has a line longer than %d characters, not run.\n",
                job_name, kJobTextSize - 1);
  } else if (worst_of(input, output) == JobFile::refused) {
    dos_fprintf(dos_stderr(), "shell: job %s names a file that is not one of its data files, not run.\n",
                job_name);
  } else {
    if (reason == nullptr) logmsg(kLogCall, "xqt: %s", job->command.text);
    char command[kJobTextSize];
    snprintf(command, sizeof command, "%s", job->command.text);  // run_command splits it
    set_mail_requester(job->user.text);
    Ran ran = run_command(command, job->input.text, job->output.text);
    if (ran == Ran::later) {
      keep_for_later(job_name, "its input cannot be read");
      return true;
    }
    if (ran == Ran::failed && keeps_job(job_name, *job)) return true;
  }
  delete_job_file(input, job->input.text);
  delete_job_file(output, job->output.text);
  return false;
}

}  // namespace

// A line longer than the buffer counts once: the rest of it is not taken
// for a line of its own.
void read_job(DosFile* f, Job* job) {
  char line[kJobLineSize];
  bool at_line_start = true;
  while (dos_fgets(line, sizeof line, f) != nullptr) {
    char* line_end = strchr(line, '\n');
    bool starts_line = at_line_start;
    at_line_start = line_end != nullptr;
    if (line_end != nullptr) *line_end = '\0';
    if (!starts_line) continue;
    logmsg(kLogJobLines, "jobrun: %s", line);
    if (line[0] == 'N' && (line[1] == '\0' || line[1] == ' ')) job->no_report = true;
    if (line[0] == 'C') job->mail = is_mail_command(line);
    JobText* value = job->of_kind(line[0]);
    if (value != nullptr) value->set(strlen(line) > 2 ? line + 2 : "");
  }
  job->cut = !at_line_start;
  job->unreadable = dos_ferror(f);
}

const char* job_refusal(const Job& job) {
  if (job.cut) return "ends in the middle of a line";
  if (job.too_long()) return "has a line too long";
  if (!job_files_safe(job)) return "names a file that is not one of its data files";
  char name[kJobTextSize];
  command_name(name, job.command.text);
  if (name[0] == '\0') return "has no command";
  if (handler_for(name) == not_implemented) return "asks for a command that is not implemented";
  return nullptr;
}

namespace {

// Reads and runs one job this pass has claimed. False when the pass must
// end: the job file cannot be opened or removed.
bool run_claimed_job(const char* job_name) {
  session.work_stream = open_stream(job_name, "r", 'b');
  // The stream is shown by its number, 0 when it did not open (an address
  // would make the log differ from run to run).
  long stream = session.work_stream != nullptr ? dos_stream_number(session.work_stream) : 0;
  logmsg(kLogDialogue, "jobrun:%s %ld", job_name, stream);
  if (session.work_stream == nullptr) {
    if (failed_as_absent()) return true;  // another run took it up
    dos_fprintf(dos_stderr(), "shell: couldn't open job %s: %s, the pass ends.\n", job_name, failure_text());
    logmsg(kLogCall, "xqt: can't open job %s: %s; the pass ends", job_name, failure_text());
    return false;
  }
  Job job;
  read_job(session.work_stream, &job);
  dos_fclose(session.work_stream);
  session.work_stream = nullptr;
  char text[4 * kJobTextSize];
  snprintf(text, sizeof text, "%s\n%s\n%s\n%s", job.command.text, job.input.text, job.output.text, job.user.text);
  begin_job(job_name, text);
  end_job(!run_job(job_name, &job));
  return true;
}

// Claims and runs the job found in work_name under the name of the
// neighbour it came from; the run's own neighbour is the current one
// again afterwards. False when the pass must end.
bool run_job_of(const char* owner) {
  char talked_to[kRemoteNameSize];
  snprintf(talked_to, sizeof talked_to, "%s", session.remote_name);
  snprintf(session.remote_name, sizeof session.remote_name, "%s", owner);
  char job_name[kWorkNameSize];
  snprintf(job_name, sizeof job_name, "%s", session.work_name);
  Claim found = claim_for_batch(job_name);
  bool goes_on = true;
  if (found == Claim::busy || found == Claim::gone) {
    logmsg(kLogDialogue, "jobrun: %s is another pass's", job_name);
  } else if (found == Claim::failed) {
    keep_for_later(job_name, "it cannot be locked for this pass");  // never run unclaimed: another pass could run it too
  } else {
    goes_on = run_claimed_job(job_name);
    if (batch_full()) commit_batch();
  }
  snprintf(session.remote_name, sizeof session.remote_name, "%s", talked_to);
  return goes_on;
}

}  // namespace

// The scan reads on through one listing of the spool, so each job is met
// once; a job kept for another try is passed over, also when its rewritten
// file comes up again in the listing. A job file that cannot be opened
// (too many files open, say) stays for the next run: it is not lost, and
// the log tells of it. A job file that cannot be removed after its job ran
// ends the pass too. A pass that ends, or is killed, before the last job
// leaves the jobs not yet run in the spool, and the next run takes them up.
//
// The jobs run in batches (jobs/batch.h): their mailboxes are committed
// once for a batch, then the batch's jobs are removed. Passes of other
// runs go at the same time: each job is claimed (its file locked) before
// it is read, and the claim held until the job's files are removed, so a
// job is run by one pass only. A pass that is killed lets go of its claims
// with its end; the next pass runs those jobs again, but delivers no copy
// the killed pass had made: its record tells where to look.
//
// Every job waiting in the spool runs, whichever neighbour sent it and
// whichever the run talked to (or none), each under its own neighbour's
// name: the pass checks its files by it, and mail that cannot be delivered
// goes back there. Mail a neighbour brought waits for no later call to it.
int run_jobs() {
  release_held_files();
  begin_queued_checks();
  begin_batches();
  char owner[kRemoteNameSize];
  while (dscandir(owner, sizeof owner))
    if (!run_job_of(owner)) break;
  end_batches();
  end_dscandir();
  end_queued_checks();
  return 0;
}

Ran run_command(char* command, const char* input, const char*) {
  char* words[kMaxWords];
  int count = split_words(command, words, kMaxWords);
  if (log_wants(kLogPackets)) {
    for (int i = 0; i < count; ++i) {
      dos_fprintf(dos_stderr(), "shell: args: %d, %s\n", count - i, Shown(words[i]).text);
    }
  }
  if (count == 0) {
    dos_fprintf(dos_stderr(), "shell: job without a command.\n");
    return Ran::done;
  }
  Handler handler = handler_for(words[0]);
  // A job that names no input file reads empty input ("nul"), never the
  // node's own standard input: that is the console, where the run would
  // wait for typed text, or the line of a slave run. A job whose input file
  // is not there is not run: its data is gone (a job sent again after its
  // first copy ran), and an rmail on empty input would deliver an empty
  // message. One that is there but cannot be opened now waits (later).
  char local[kDosNameSize] = "nul";
  if (input[0] != '\0' && received_local_name(local, input) != 0) return Ran::later;
  Ran ran = Ran::done;
  if (dos_reopen_stdin(local, 'b') != 0) {
    char shown[256];
    path_for_user(shown, sizeof shown, local);
    dos_fprintf(dos_stderr(), "shell: couldn't open %s (%s), errno=%d.\n", Shown(input).text, local, dos_errno());
    bool gone = failed_as_absent();
    logmsg(kLogCall, "xqt: input %s (%s) cannot be opened: %s; %s", input, shown, failure_text(),
           gone ? "not run" : "the job waits");
    if (!gone) ran = Ran::later;
  } else {
    // rmail reads its message from the file where it lies.
    if (handler == deliver_mail && input[0] != '\0') set_mail_input(local);
    ran = handler(count, words) == 0 ? Ran::done : Ran::failed;
    set_mail_input("");
  }
  dos_reopen_stdin("con", 't');
  return ran;
}

int not_implemented(int, char** words) {
  dos_fprintf(dos_stderr(), "shell: command '%s' is not implemented.\n", Shown(words[0]).text);
  return 0;
}
