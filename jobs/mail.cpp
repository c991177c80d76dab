// rmail: the message is copied to a temporary file with its header ended by
// a blank line, appended to each local mailbox (or where its "Forward to"
// line points), and queued in batches of remote recipients: for the
// neighbour that is an address's first hop, or else for the mail server.
// Every copy begins with a "From " line naming the real sender: the one
// the message's own envelope gives ("From joe ... remote from taylor" is
// taylor!joe), or the local user for mail sent here.
#include "jobs/mail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobs/queue.h"
#include "jobs/sequence.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/names.h"
#include "transfer/spool.h"

namespace {

constexpr int kLineSize = 512;        // 511 characters a line
constexpr int kMailboxPathSize = 32;  // 31 characters
constexpr int kRemoteListSize = kBatchSize + 1;
constexpr int kTimeTextSize = 32;
constexpr int kForwardHopLimit = 8;  // "Forward to" lines followed in a row
constexpr int kKeptSize = 512;       // the recipients kept for another try

int32_t seq_number;               // names the job's spool files
char temp_path[kJoinedPathSize];  // the normalised copy of the message
int32_t body_bytes, body_lines;   // the whole run's, for the trace
constexpr int kSenderSize = 64;
char sender[kSenderSize];         // the message's sender, for its "From " lines
char local_sender[kSenderSize];   // set by the user's mail command
const char* batch_system = "";    // the neighbour the batch being queued goes to

// The recipients whose copy could not be written this time, each after a
// blank: the job stays for them.
char kept[kKeptSize];
bool refused_any;  // a recipient was refused for good (the message said why)

void keep_recipient(const char* word) {
  size_t used = strlen(kept);
  snprintf(kept + used, sizeof kept - used, " %s", word);
}

DosFile* out() { return dos_stdout(); }
DosFile* err() { return dos_stderr(); }
bool tracing(int above) { return session.debuglevel > above; }

// "Tue Jan 05 10:30:00 1988"
void time_text(char* text) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DosTime t;
  dos_localtime(&t);
  snprintf(text, kTimeTextSize, "%s %s %02d %02d:%02d:%02d %d", kDays[t.weekday % 7],
           kMonths[(t.month + 11) % 12], t.day, t.hour, t.minute, t.second, t.year);
}

int temp_name(char* path, int32_t number) {
  int n = snprintf(path, kJoinedPathSize, "%s\\%.8d.Tmp", settings.tempdir, number);
  return n < kJoinedPathSize ? 0 : -1;
}

// A job's number is taken when its temporary file exists already.
bool temp_taken(int32_t number) {
  char path[kJoinedPathSize];
  return temp_name(path, number) == 0 && file_exists(path);
}

// The job's temporary file made new, while the sequence file is locked.
int claim_temp(int32_t number) {
  char path[kJoinedPathSize];
  if (temp_name(path, number) != 0) return 0;  // the open after it says so
  int handle = dos_creatnew(path, 0666, 'b');
  if (handle < 0) return dos_errno() == EEXIST ? -1 : 0;  // the open after it tells any other failure
  if (dos_close(handle) == 0) return 0;
  dos_unlink(path);
  return -1;
}

// --- copies ----------------------------------------------------------------

// A word of an envelope as it may stand in a "From " line: printable, no
// blanks, cut to what the sender's room holds.
void copy_word(char* out, int size, const char* word) {
  int n = 0;
  for (; word[n] > ' ' && word[n] <= '~' && n < size - 1; ++n) out[n] = word[n];
  out[n] = '\0';
}

// The envelope "From joe Tue Dec 22 20:15:03 2026 remote from taylor" of a
// received message gives its sender, taylor!joe ("joe" without the
// "remote from"); the line itself is not kept, as the copies get a "From "
// line of their own.
bool take_envelope(const char* line) {
  if (strncmp(line, "From ", 5) != 0 || line[5] <= ' ') return false;
  char user[kSenderSize];
  copy_word(user, sizeof user, line + 5);
  const char* remote = strstr(line, " remote from ");
  char system[kSenderSize] = "";
  if (remote != nullptr) copy_word(system, sizeof system, remote + 13);
  if (system[0] != '\0')
    snprintf(sender, sizeof sender, "%.30s!%.31s", system, user);
  else
    snprintf(sender, sizeof sender, "%s", user);
  return true;
}

// Copies standard input to the temporary file. In the header, an empty line
// ends it; so does a line without ':', with an empty line put before it.
// Only the first piece of a line longer than the buffer is looked at.
void copy_message(DosFile* copy) {
  char line[kLineSize];
  bool in_header = true, at_line_start = true, first = true;
  while (dos_fgets(line, sizeof line, dos_stdin()) != nullptr) {
    if (first && take_envelope(line)) {
      first = false;
      continue;
    }
    first = false;
    size_t length = strlen(line);
    bool line_ends = length > 0 && line[length - 1] == '\n';
    if (in_header && at_line_start) {
      if (strcmp(line, "\n") == 0) {
        in_header = false;
      } else if (strchr(line, ':') == nullptr) {
        dos_fputc('\n', copy);
        in_header = false;
      }
    }
    if (!in_header) {
      body_bytes += static_cast<int32_t>(length);
      if (at_line_start) ++body_lines;
    }
    dos_fputs(line, copy);
    at_line_start = line_ends;
  }
}

// Closes a file that was written; false when anything written was lost.
bool close_written(DosFile* f) {
  bool failed = dos_ferror(f);
  return dos_fclose(f) == 0 && !failed;
}

// The target's length before a copy is appended; -1 when it is not there
// (ENOENT), -2 when that cannot be told (the copy could not be undone).
long length_before(const char* target) {
  int h = dos_open(target, DOS_RDONLY, 'b');
  if (h < 0) return dos_errno() == ENOENT ? -1 : -2;
  long length = dos_filelength(h);
  dos_close(h);
  return length < 0 ? -2 : length;
}

// Puts the target back as it was before a copy that failed part-way: what
// the copy wrote is cut off (a cut message would have the next one's
// "From " line glued to it), a file it created is removed.
void undo_copy(const char* target, long before) {
  if (before == -1) {
    dos_unlink(target);
    return;
  }
  int h = dos_open(target, DOS_WRONLY, 'b');
  if (h >= 0) {
    dos_chsize(h, before);
    dos_close(h);
  }
}

// A copy that could not be written: on the standard output as ever, and
// with its cause on the error output and in the log, which outlast a run
// under socat or inetd.
int copy_failed(const char* target, int error) {
  dos_fprintf(out(), "lettro: cannot append to %s\n", target);
  dos_fprintf(err(), "lettro: cannot append to %s: %s\n", target, strerror(error));
  logmsg(kLogCall, "rmail: cannot append to %s: %s", target, strerror(error));
  return -1;
}

// Writes the two header lines and the temporary copy, every line ending in
// one LF and "From " lines quoted with '>'. False when anything was lost.
bool write_copy(DosFile* box, const char* target, bool remote) {
  if (tracing(5)) dos_fprintf(err(), "lettro: append to mailfile\n");
  char now[kTimeTextSize];
  time_text(now);
  if (remote)
    dos_fprintf(box, "From %s %s remote from %s\n", sender, now, settings.nodename);
  else
    dos_fprintf(box, "From %s %s\n", sender, now);
  dos_fprintf(box, "Received: by %s (lettro) %s\n", settings.domain, now);
  if (tracing(4)) dos_fprintf(err(), "lettro: copy tempfile %s to %s\n", temp_path, target);
  DosFile* copy = open_stream(temp_path, "r", 'b');
  if (copy == nullptr) {
    dos_fprintf(out(), "lettro: can't re-open %s\n", temp_path);
    return false;
  }
  char line[kLineSize];
  bool at_line_start = true;
  while (dos_fgets(line, sizeof line, copy) != nullptr) {
    size_t length = strlen(line);
    bool line_ends = length > 0 && line[length - 1] == '\n';
    if (line_ends) line[length - 1] = '\0';
    if (at_line_start && strncmp(line, "From ", 5) == 0) dos_fputc('>', box);
    dos_fputs(line, box);
    if (line_ends) dos_fputc('\n', box);
    at_line_start = line_ends;
  }
  if (!at_line_start) dos_fputc('\n', box);
  bool read_whole = !dos_ferror(copy);
  dos_fclose(copy);
  return read_whole;
}

// Appends the copy to the target, which this run has locked (before: its
// length then, -1 when this run made it).
int append_locked(const char* target, bool remote, long before) {
  DosFile* box = open_stream(target, "a", 'b');
  if (box == nullptr) return copy_failed(target, dos_errno());
  bool written = write_copy(box, target, remote) && dos_fcommit(box) == 0;
  if (close_written(box) && written) return 0;
  int error = dos_errno();
  undo_copy(target, before);
  return copy_failed(target, error);
}

// Appends the copy to the target whole, or leaves the target exactly as it
// was. 0, or -1 with the target and the cause reported.
//
// Other runs deliver to the same mailbox at the same time: the copy is
// appended while this run holds the mailbox's lock, a byte far past any
// mailbox's end, so that two copies never mix and the length to go back to
// is the one the copy started at. The copy is on the disk before the job
// that brought it can be removed.
int append_copy(const char* target, bool remote) {
  constexpr long kMailboxLockSlot = 1L << 30;
  long before = length_before(target);
  if (before == -2) return copy_failed(target, dos_errno());
  HeldLock lock;
  if (take_lock_slot(target, kMailboxLockSlot, DosLockWait::yes, &lock) == 0) {
    // Taking the lock makes a missing mailbox (empty): it still goes again
    // when the copy fails.
    long now = length_before(target);
    before = before == -1 && now == 0 ? -1 : now;
  }
  int result = before == -2 ? copy_failed(target, dos_errno()) : append_locked(target, remote, before);
  release_lock(&lock);
  return result;
}

// --- local recipients --------------------------------------------------------

// MAILDIR\name. -1 when the path would pass 31 characters (it is not cut:
// a cut path is another mailbox).
int mailbox_path(char* path, const char* recipient) {
  int n = snprintf(path, kMailboxPathSize, "%s\\%s", settings.maildir, recipient);
  return n < kMailboxPathSize ? 0 : -1;
}

// The recipient named by a "Forward to" first line of the mailbox, if any.
bool forward_target(const char* path, char* target) {
  DosFile* box = open_stream(path, "r", 'b');
  if (box == nullptr) return false;
  char line[kLineSize];
  bool forwards = dos_fgets(line, sizeof line, box) != nullptr &&
                  strncmp(line, "Forward to", 10) == 0;
  dos_fclose(box);
  if (!forwards) return false;
  snprintf(target, kLineSize, "%s", strlen(line) > 11 ? line + 11 : "");
  target[strcspn(target, "\r\n")] = '\0';
  return true;
}

bool is_remote(const char* word) { return strpbrk(word, "!@%") != nullptr; }

// A recipient is a mailbox name, never a path of its own nor a device.
bool names_a_path(const char* word) {
  return strpbrk(word, "\\/:") != nullptr || strstr(word, "..") != nullptr || names_a_device(word);
}

const char* without_own_hops(const char* word);

// Follows the "Forward to" lines from a local recipient: target is then
// the mailbox of MAILDIR, or the mail address, that gets the mail. A line
// that names neither (a path, a device, nothing), or a chain that goes
// round, ends at the mailbox that holds it: the mail is kept there, after
// that line, and the line is reported.
void resolve_forward(const char* recipient, char* target) {
  snprintf(target, kLineSize, "%s", recipient);
  for (int hops = 0;; ++hops) {
    char path[kMailboxPathSize], line_target[kLineSize];
    if (mailbox_path(path, target) != 0 || !forward_target(path, line_target)) return;
    if (tracing(5)) dos_fprintf(err(), "lettro: sendone: check for remote\n");
    const char* next = without_own_hops(line_target);
    if (hops == kForwardHopLimit) {
      dos_fprintf(out(), "lettro: forwarding loop at %s, delivered there\n", path);
      return;
    }
    if (next[0] == '\0' || (!is_remote(next) && names_a_path(next))) {
      dos_fprintf(out(), "lettro: Forward to %s in %s names no mailbox nor mail address, delivered there\n",
                  line_target, path);
      return;
    }
    snprintf(target, kLineSize, "%s", next);
    if (is_remote(target)) return;
  }
}

// Appends the mail to the mailbox. 0, or -1 when it could not be written
// this time; a mailbox path that cannot be made is refused for good (1).
int deliver_local(const char* mailbox) {
  char path[kMailboxPathSize];
  if (mailbox_path(path, mailbox) != 0) {
    dos_fprintf(out(), "lettro: mailbox path too long for %s\n", mailbox);
    return 1;
  }
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", path);
  return append_copy(path, false);
}

// --- remote batches -----------------------------------------------------------

// The jobs queued by this delivery, one line each ("c_taylor.005 for
// taylor: rmail tuser"), for the user's mail command to show.
char queued_jobs[4096];

void note_queued_job(const JobNames& names, const char* command) {
  size_t used = strlen(queued_jobs);
  snprintf(queued_jobs + used, sizeof queued_jobs - used, "%s for %s: %.60s\n", names.work_local, batch_system,
           command);
}

int queue_batch(const char* remote_list) {
  JobNames names;
  name_job(&names, batch_system, seq_number);
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", names.data_local);
  if (append_copy(names.data_local, true) != 0) {
    dos_unlink(names.data_local);  // made empty when the number was taken
    return -1;
  }
  char command[kRemoteListSize + 8];
  snprintf(command, sizeof command, "rmail %s", remote_list);
  if (queue_job_files(&names, batch_system, sender, "uucp", command, "lettro") != 0) return -1;
  snprintf(command, sizeof command, "rmail %s", remote_list + strspn(remote_list, " "));
  note_queued_job(names, command);
  return 0;
}

// --- the job -------------------------------------------------------------------

void trace_arguments(int count, char** words) {
  dos_fprintf(err(), "lettro: argc %d ", count);
  for (int i = 0; i < count; ++i) dos_fprintf(err(), " \"%s\"", words[i]);
  char now[kTimeTextSize];
  time_text(now);
  dos_fprintf(err(), "\nthetime: %s\n\n", now);  // the time text's own line end, and one more
}

// Whether the job's own number has named a batch already.
bool job_number_used = false;

// Collects the remote recipients for one neighbour into batches. The first
// batch of the job is named by the job's number unless those names are in
// use; every other batch takes a number of its own, so batches never share
// files.
class Batches {
 public:
  void start(const char* system) {
    snprintf(system_, sizeof system_, "%s", system);
    list_[0] = '\0';
  }
  const char* system() const { return system_; }
  // The word as it goes in the batch, and the recipient as the job named
  // it (kept for another try when the batch cannot be queued).
  void add(const char* word, const char* recipient) {
    size_t length = strlen(word);
    if (length + 1 >= kRemoteListSize) {
      dos_fprintf(out(), "lettro: address too long: %s\n", word);
      refused_any = true;
      return;
    }
    if (list_[0] != '\0' && strlen(list_) + length + 1 >= kRemoteListSize) flush();
    size_t used = strlen(list_);
    snprintf(list_ + used, sizeof list_ - used, " %s", word);
    used = strlen(recipients_);
    snprintf(recipients_ + used, sizeof recipients_ - used, " %s", recipient);
  }
  void flush() {
    if (list_[0] == '\0') return;
    batch_system = system_;
    bool numbered = true;
    if (job_number_used || job_names_taken(system_, seq_number) || claim_job_number(system_, seq_number) != 0) {
      int32_t number = take_job_number(system_, temp_taken);
      numbered = number >= 0;
      if (numbered) seq_number = number;
      if (!numbered) dos_fprintf(out(), "lettro: can't queue%s\n", list_);
    }
    int queued = -1;
    if (numbered) {
      job_number_used = true;
      queued = sendone(list_, 1);
    }
    if (queued != 0) {
      size_t used = strlen(kept);
      snprintf(kept + used, sizeof kept - used, "%s", recipients_);
    }
    list_[0] = '\0';
    recipients_[0] = '\0';
  }

 private:
  char system_[kNeighbourNameSize] = "";
  char list_[kRemoteListSize] = "";
  char recipients_[kKeptSize] = "";
};

// The batches of one job: one for the mail server, one for each neighbour
// that is the first hop of an address.
class Routes {
 public:
  Routes() { batches_[count_++].start(settings.mailserv); }
  // "taylor!tuser" with taylor a neighbour goes to taylor as tuser; any
  // other remote address goes to the mail server as it stands.
  void add(const char* word) {
    const char* bang = strchr(word, '!');
    char hop[kNeighbourNameSize] = "";
    if (bang != nullptr && bang - word < kNeighbourNameSize && bang[1] != '\0')
      snprintf(hop, sizeof hop, "%.*s", static_cast<int>(bang - word), word);
    if (hop[0] == '\0' || !is_neighbour(hop)) {
      batches_[0].add(word, word);
      return;
    }
    for (int i = 0; i < count_; ++i) {
      if (strcmp(batches_[i].system(), hop) != 0) continue;
      batches_[i].add(bang + 1, word);
      return;
    }
    if (count_ == kMaxRoutes) {
      batches_[0].add(word, word);
      return;
    }
    batches_[count_].start(hop);
    batches_[count_++].add(bang + 1, word);
  }
  void flush() {
    for (int i = 0; i < count_; ++i) batches_[i].flush();
  }

 private:
  static constexpr int kMaxRoutes = 8;
  Batches batches_[kMaxRoutes];
  int count_ = 0;
};

// An address that routes through this node first ("pcnode!joe" on pcnode)
// is taken from the hop after it: sent on to the mail server as it stands,
// it would come straight back, again and again.
const char* without_own_hops(const char* word) {
  size_t own = strlen(settings.nodename);
  while (own > 0 && strncmp(word, settings.nodename, own) == 0 && word[own] == '!') word += own + 1;
  return word;
}

void hand_out(int count, char** words) {
  job_number_used = false;
  Routes batches;
  for (int i = 1; i < count; ++i) {
    if (tracing(5)) dos_fprintf(err(), "lettro: arg# %d %s\n", count - i, words[i]);
    const char* word = without_own_hops(words[i]);
    if (word[0] == '\0') continue;
    char target[kLineSize];
    if (!is_remote(word) && !names_a_path(word)) resolve_forward(word, target);
    if (is_remote(word) || (!names_a_path(word) && is_remote(target))) {
      if (tracing(5)) dos_fprintf(err(), "lettro: send to remote\n");
      batches.add(is_remote(word) ? word : target);
    } else if (names_a_path(word)) {
      dos_fprintf(out(), "lettro: %s names a file or a device, not a mailbox: not delivered\n", word);
      refused_any = true;
    } else {
      if (tracing(5)) dos_fprintf(err(), "lettro: calling sendone %s\n", word);
      int delivered = sendone(target, 0);
      if (delivered < 0) keep_recipient(word);
      if (delivered > 0) refused_any = true;
    }
  }
  batches.flush();
}

// Keeps every recipient of the job for another try: the message could not
// be copied at all this time.
int keep_all(int count, char** words) {
  for (int i = 1; i < count; ++i) keep_recipient(words[i]);
  return -1;
}

// The job, run in the spool directory.
int deliver_in_spool(int count, char** words) {
  snprintf(sender, sizeof sender, "%s", local_sender[0] != '\0' ? local_sender : "uucp");
  seq_number = take_sequence_number(temp_taken, claim_temp);
  if (seq_number < 0) return keep_all(count, words);
  bool fits = temp_name(temp_path, seq_number) == 0;
  if (tracing(5)) dos_fprintf(err(), "lettro: opening %s\n", temp_path);
  DosFile* copy = fits ? open_stream(temp_path, "w", 'b') : nullptr;
  if (copy == nullptr) {
    dos_fprintf(err(), "lettro: can't open %s\n", temp_path);
    return keep_all(count, words);
  }
  copy_message(copy);
  bool read_whole = !dos_ferror(dos_stdin());
  if (!close_written(copy) || !read_whole) {
    // A copy that lost part of the message is not delivered to anyone.
    dos_fprintf(err(), "lettro: can't write %s\n", temp_path);
    dos_unlink(temp_path);
    return keep_all(count, words);
  }
  if (tracing(4)) {
    dos_fprintf(err(), "lettro: stdin copied to tmp %ld %ld\n", static_cast<long>(body_bytes),
                static_cast<long>(body_lines));
    dos_fprintf(err(), "lettro: args %d\n", count);
  }
  hand_out(count, words);
  dos_unlink(temp_path);
  return kept[0] == '\0' && !refused_any ? 0 : -1;
}

}  // namespace

int deliver_mail(int count, char** words) {
  kept[0] = '\0';
  queued_jobs[0] = '\0';
  refused_any = false;
  if (tracing(5)) trace_arguments(count, words);
  char saved_dir[kSavedDirSize];
  if (dos_getcwd(saved_dir, sizeof saved_dir) != 0 || dos_chdir(settings.spooldir) != 0) {
    dos_fprintf(err(), "lettro: can't change to %s\n", settings.spooldir);
    return keep_all(count, words);
  }
  int result = deliver_in_spool(count, words);
  dos_chdir(saved_dir);
  return result;
}

void set_mail_sender(const char* user) { snprintf(local_sender, sizeof local_sender, "%s", user); }

int sendone(const char* recipient, int flag) {
  return flag == 0 ? deliver_local(recipient) : queue_batch(recipient);
}

const char* mail_kept_recipients() { return kept; }
const char* mail_queued_jobs() { return queued_jobs; }
