// rmail: the message is copied to a temporary file with its header ended by
// a blank line, appended to each local mailbox (or where its "Forward to"
// line points), and queued in batches of remote recipients: for the
// neighbour that is an address's first hop, or else for the mail server.
// Every copy begins with a "From " line naming the real sender: the one
// the message's own envelope gives ("From joe ... remote from taylor" is
// taylor!joe), or the local user for mail sent here. A mailbox gets the
// message in the mailbox format (jobs/mailbox.h); a job for a neighbour
// gets its bytes as they came. A recipient that can be no mailbox here is
// refused, and the message goes back to its sender (jobs/bounce.h), or is
// kept in the spool's dead.ltr where it cannot.
#include "jobs/mail.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobs/batch.h"
#include "jobs/bounce.h"
#include "jobs/mailbox.h"
#include "jobs/queue.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/temp.h"
#include "local/log.h"
#include "local/names.h"
#include "transfer/message.h"
#include "transfer/spool.h"

namespace {

constexpr int kLineSize = 512;        // 511 characters a line
constexpr int kMailboxPathSize = 32;  // 31 characters
constexpr int kRemoteListSize = kBatchSize + 1;
constexpr int kTimeTextSize = 32;
constexpr int kForwardHopLimit = 8;  // "Forward to" lines followed in a row
constexpr int kKeptSize = kCommandSize;  // the recipients kept for another try: all of a job's

int32_t seq_number = -1;          // names the job's first batch; -1: none taken yet
char message_path[kTempPathSize]; // the message: the job's input file, or a copy of standard input
bool message_is_copy;             // message_path is this run's temporary copy
TempFile message_temp;            // that copy
long envelope_length;             // the envelope line the message starts with, not copied
char given_input[kTempPathSize];  // the job's input file, set by the job pass
int32_t body_bytes, body_lines;   // the whole run's, for the trace
constexpr int kSenderSize = 64;
char sender[kSenderSize];         // the message's sender, for its "From " lines
bool envelope_given;              // the sender came from the message's own envelope
char local_sender[kSenderSize];   // set by the user's mail command
char requester[kSenderSize];      // the received job's user, set by the job pass
const char* batch_system = "";    // the neighbour the batch being queued goes to

// What a copy is made of: the job's message (its first `skip` bytes, the
// envelope line, left out), or the returned mail.
struct Message {
  const char* path;
  const char* sender;
  long skip;
};
Message current = {message_path, sender, 0};

Message job_message() { return {message_path, sender, envelope_length}; }

// The recipients refused for good, each with its reason (the words stay
// the caller's during the job).
struct Refusal {
  const char* name;
  const char* reason;
};
constexpr int kMaxRefusals = kCommandSize / 2;  // every word a job's command line holds
Refusal refusals[kMaxRefusals];
int refusal_count;

// The recipients whose copy could not be written this time, each after a
// blank: the job stays for them.
char kept[kKeptSize];

void keep_recipient(const char* word) {
  size_t used = strlen(kept);
  snprintf(kept + used, sizeof kept - used, " %s", word);
}

DosFile* out() { return dos_stdout(); }
DosFile* err() { return dos_stderr(); }
bool tracing(int above) { return session.debuglevel > above; }

// A recipient refused for good: said on the standard output as ever and in
// the log, and remembered for the returned mail.
void refuse(const char* word, const char* reason) {
  dos_fprintf(out(), "lettro: not delivered to %s: it %s\n", word, reason);
  logmsg(kLogCall, "rmail: not delivered to %s: it %s", word, reason);
  if (refusal_count < kMaxRefusals) refusals[refusal_count] = {word, reason};
  ++refusal_count;
}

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

// --- copies ----------------------------------------------------------------

// A word of an envelope as it may stand in a "From " line: name bytes
// (no blanks, no control characters), cut to what the sender's room holds.
void copy_word(char* out, int size, const char* word) {
  int n = 0;
  for (; is_name_byte(word[n]) && n < size - 1; ++n) out[n] = word[n];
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
  envelope_given = true;
  return true;
}

// Reads the message from `from`: its envelope line gives the sender (and
// is not part of the copies: envelope_length), and the body is counted for
// the trace. The rest goes byte for byte into `copy`, when there is one;
// without one and without the trace only the first line is read. Only the
// first piece of a line longer than the buffer is looked at.
void copy_message(DosFile* from, DosFile* copy) {
  char line[kLineSize];
  HeaderScan scan;
  bool in_header = true, at_line_start = true, first = true;
  envelope_length = 0;
  for (int length; (length = read_line(from, line, sizeof line)) > 0;) {
    bool envelope = first && strlen(line) == static_cast<size_t>(length) && take_envelope(line);
    first = false;
    if (envelope) envelope_length = length;
    if (copy == nullptr && !tracing(4)) return;
    if (envelope) continue;
    if (in_header && at_line_start) in_header = scan.take(line, length) == HeaderScan::Line::field;
    if (!in_header) {
      body_bytes += length;
      if (at_line_start) ++body_lines;
    }
    if (copy != nullptr) dos_fwrite(line, 1, static_cast<size_t>(length), copy);
    at_line_start = line[length - 1] == '\n';
  }
}

// The message opened for reading, its envelope line passed over; nullptr
// when it cannot be opened or read.
DosFile* open_message(const Message& message) {
  DosFile* f = open_stream(message.path, "r", 'b');
  char skipped[kLineSize];
  if (f != nullptr && message.skip > 0 && dos_fread(skipped, 1, static_cast<size_t>(message.skip), f) !=
                                               static_cast<size_t>(message.skip)) {
    dos_fclose(f);
    return nullptr;
  }
  return f;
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

// Where a copy goes: a mailbox (the mailbox format, the file private to
// its owner), or the message file of a job for a neighbour (the message's
// bytes as they came).
enum class Copy { mailbox, job };

void copy_bytes(DosFile* from, DosFile* to) {
  char block[kLineSize];
  for (size_t n; (n = dos_fread(block, 1, sizeof block, from)) > 0;) dos_fwrite(block, 1, n, to);
}

// Writes the copy: `gap` line ends to separate it from the mailbox's last
// message, its "From " line, the note (a header line, or nullptr) and the
// "Received:" line, then the message. False when anything was lost.
bool write_copy(DosFile* box, const char* target, Copy kind, int gap, const char* note) {
  if (tracing(5)) dos_fprintf(err(), "lettro: append to mailfile\n");
  char now[kTimeTextSize];
  time_text(now);
  for (int i = 0; i < gap; ++i) dos_fputc('\n', box);
  if (kind == Copy::job)
    dos_fprintf(box, "From %s %s remote from %s\n", current.sender, now, settings.nodename);
  else
    dos_fprintf(box, "From %s %s\n", current.sender, now);
  if (note != nullptr) dos_fprintf(box, "%s\n", note);
  // A copy a received job makes names the job: a pass run after a kill
  // finds it there and does not deliver it again.
  if (const char* id = job_identity())
    dos_fprintf(box, "Received: by %s (lettro) id %s; %s\n", settings.domain, id, now);
  else
    dos_fprintf(box, "Received: by %s (lettro) %s\n", settings.domain, now);
  if (tracing(4)) dos_fprintf(err(), "lettro: copy tempfile %s to %s\n", current.path, target);
  DosFile* copy = open_message(current);
  if (copy == nullptr) {
    dos_fprintf(out(), "lettro: can't re-open %s\n", current.path);
    return false;
  }
  bool read_whole = true;
  if (kind == Copy::mailbox)
    read_whole = write_mailbox_text(copy, box);
  else
    copy_bytes(copy, box);
  read_whole = read_whole && !dos_ferror(copy);
  dos_fclose(copy);
  return read_whole;
}

// Appends the copy to the target, which this run has locked (before: its
// length then, -1 when this run made it).
int append_locked(const char* target, Copy kind, long before, const char* note) {
  int gap = kind == Copy::mailbox && before > 0 ? mailbox_gap(target) : 0;
  if (gap < 0) return copy_failed(target, dos_errno());
  DosFile* box = kind == Copy::mailbox ? dos_fopen_private(target, "a", 'b') : open_stream(target, "a", 'b');
  if (box == nullptr) return copy_failed(target, dos_errno());
  // A mailbox this run made (or found empty, just made by another) has its
  // name committed too: a power cut would otherwise take it and the copy.
  bool written = write_copy(box, target, kind, gap, note) && dos_fcommit(box) == 0 &&
                 (before > 0 || dos_commit_name(target) == 0);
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
// that brought it can be removed. A new mailbox is made its owner's alone
// before the lock (which would make it otherwise) is taken.
int append_alone(const char* target, Copy kind, const char* note) {
  long before = length_before(target);
  if (before == -2) return copy_failed(target, dos_errno());
  if (kind == Copy::mailbox && before == -1) {
    int made = dos_creatnew(target, 0600, 'b');
    if (made >= 0) dos_close(made);
  }
  // No copy is appended unlocked: two copies at once would mix.
  HeldLock lock;
  if (take_lock_slot(target, kMailboxLockSlot, DosLockWait::yes, &lock) != 0) return copy_failed(target, dos_errno());
  // Taking the lock makes a missing mailbox (empty): it still goes again
  // when the copy fails.
  long now = length_before(target);
  before = before == -1 && now == 0 ? -1 : now;
  int result = before == -2 ? copy_failed(target, dos_errno()) : append_locked(target, kind, before, note);
  release_lock(&lock);
  return result;
}

// In a job pass: the copy goes to the mailbox the batch holds, appended
// under its lock; the batch commits the mailbox once for all its copies.
// A mailbox that has this job's copy already (the pass before was
// killed) is passed over.
int append_batched(const char* target, const char* note) {
  if (has_copy(target)) {
    logmsg(kLogDialogue, "rmail: %s has the copy of job %s already", target, job_identity());
    return 0;
  }
  BatchBox* box = held_box(target);
  if (box == nullptr && boxes_full()) {
    if (note_mailbox(target) != 0) return copy_failed(target, dos_errno());
    return append_alone(target, Copy::mailbox, note);
  }
  if (box == nullptr) box = batch_box(target);
  if (box == nullptr) return copy_failed(target, dos_errno());
  HeldLock lock;
  long before = take_lock_slot(target, kMailboxLockSlot, DosLockWait::yes, &lock) == 0 ? dos_filelength(box->handle) : -1;
  int gap = before < 0 ? -1 : before == 0 || before == box->end ? 0 : mailbox_gap(target);
  bool written = gap >= 0 && write_copy(box->stream, target, Copy::mailbox, gap, note) &&
                 dos_fflush(box->stream) == 0 && !dos_ferror(box->stream);
  int error = dos_errno();
  if (written) box->end = dos_filelength(box->handle);
  if (!written) {
    int handle = box->handle;
    box->handle = -1;
    drop_box(box);
    if (before >= 0) dos_chsize(handle, before);
    dos_close(handle);
  }
  release_lock(&lock);
  return written ? 0 : copy_failed(target, error);
}

int append_copy(const char* target, Copy kind, const char* note = nullptr) {
  if (kind == Copy::mailbox && job_identity() != nullptr) return append_batched(target, note);
  return append_alone(target, kind, note);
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

// Why a local name can be no mailbox of MAILDIR, or nullptr when it can: a
// mailbox is a plain file of that one directory, named as DOS names files
// (its 8-bit letters included), never a device, a path, a pattern or a
// name of dots.
const char* mailbox_name_fault(const char* name) {
  if (name[0] == '\0') return "is empty";
  if (names_a_device(name)) return "names a device";
  if (strpbrk(name, "\\/:") != nullptr) return "names a path";
  if (strpbrk(name, "*?") != nullptr) return "holds a wildcard";
  if (name[0] == '.' || name[strlen(name) - 1] == '.') return "begins or ends with a dot";
  for (const char* p = name; *p != '\0'; ++p)
    if (!is_name_byte(*p) || strchr("|<>\"+,;=[]", *p) != nullptr) return "holds a character no file name may hold";
  return nullptr;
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
    if (!is_remote(next) && mailbox_name_fault(next) != nullptr) {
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
  if (mailbox_path(path, mailbox) != 0) return 1;
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", path);
  return append_copy(path, Copy::mailbox);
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
  if (note_forward(batch_system, remote_list, names.work_local) != 0) {
    dos_unlink(names.data_local);  // made empty when the number was taken
    return copy_failed(names.data_local, dos_errno());
  }
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", names.data_local);
  if (append_copy(names.data_local, Copy::job) != 0) {
    dos_unlink(names.data_local);  // made empty when the number was taken
    return -1;
  }
  char command[kRemoteListSize + 8];
  snprintf(command, sizeof command, "rmail %s", remote_list + strspn(remote_list, " "));
  // Mail the user sends goes on the user's behalf, as uux's jobs do;
  // mail passed on, on the node's.
  const char* work_user = local_sender[0] != '\0' ? local_sender : "uucp";
  if (queue_job_files(&names, batch_system, current.sender, work_user, command, "lettro") != 0) return -1;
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

// Queues the current message for the neighbour as one batch (a list of
// recipients, each after a blank). The first batch of the job is named by
// the job's number unless those names are in use; every other batch takes
// a number of its own, so batches never share files. 0, or -1 when it
// could not be queued (nothing of it is left).
int queue_for(const char* system, const char* list) {
  batch_system = system;
  if (forward_done(system, list)) {
    logmsg(kLogDialogue, "rmail: job %s queued%s for %s already", job_identity(), list, system);
    return 0;
  }
  if (job_number_used || seq_number < 0 || job_names_taken(system, seq_number) ||
      claim_job_number(system, seq_number) != 0) {
    int32_t number = take_job_number(system);
    if (number < 0) {
      dos_fprintf(out(), "lettro: can't queue%s\n", list);
      return -1;
    }
    seq_number = number;
  }
  job_number_used = true;
  return sendone(list, 1);
}

// Collects the remote recipients for one neighbour into batches.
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
      refuse(recipient, "is an address too long for a batch of recipients");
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
    if (queue_for(system_, list_) != 0) {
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
  // other remote address goes to the mail server as it stands. The
  // recipient is the job's word for it.
  void add(const char* word, const char* recipient) {
    const char* bang = strchr(word, '!');
    char hop[kNeighbourNameSize] = "";
    if (bang != nullptr && bang - word < kNeighbourNameSize && bang[1] != '\0')
      snprintf(hop, sizeof hop, "%.*s", static_cast<int>(bang - word), word);
    if (hop[0] == '\0' || !is_neighbour(hop)) {
      batches_[0].add(word, recipient);
      return;
    }
    for (int i = 0; i < count_; ++i) {
      if (strcmp(batches_[i].system(), hop) != 0) continue;
      batches_[i].add(bang + 1, recipient);
      return;
    }
    if (count_ == kMaxRoutes) {
      batches_[0].add(word, recipient);
      return;
    }
    batches_[count_].start(hop);
    batches_[count_++].add(bang + 1, recipient);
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

// One recipient of the job: a remote address joins its batch, a local name
// (after its "Forward to" lines) gets its mailbox, a name that can be no
// mailbox is refused.
void hand_to(Routes* batches, const char* recipient, const char* word) {
  if (is_remote(word)) {
    if (tracing(5)) dos_fprintf(err(), "lettro: send to remote\n");
    batches->add(word, recipient);
    return;
  }
  if (const char* fault = mailbox_name_fault(word)) {
    refuse(recipient, fault);
    return;
  }
  char target[kLineSize];
  resolve_forward(word, target);
  if (is_remote(target)) {
    batches->add(target, recipient);
    return;
  }
  if (tracing(5)) dos_fprintf(err(), "lettro: calling sendone %s\n", word);
  int delivered = sendone(target, 0);
  if (delivered < 0) keep_recipient(recipient);
  if (delivered > 0) refuse(recipient, "makes a mailbox path longer than 31 characters");
}

void hand_out(int count, char** words) {
  job_number_used = false;
  Routes batches;
  for (int i = 1; i < count; ++i) {
    if (tracing(5)) dos_fprintf(err(), "lettro: arg# %d %s\n", count - i, words[i]);
    const char* word = without_own_hops(words[i]);
    if (word[0] != '\0') hand_to(&batches, words[i], word);
  }
  batches.flush();
}

// --- refused recipients ----------------------------------------------------

constexpr int kRefusedTextSize = 2048;

// The refused recipients, each after a blank (" con * .").
void refused_names(char* text, int size) {
  text[0] = '\0';
  for (int i = 0; i < refusal_count && i < kMaxRefusals; ++i) {
    size_t used = strlen(text);
    snprintf(text + used, static_cast<size_t>(size) - used, " %s", refusals[i].name);
  }
}

// Each refused recipient with its reason, in the given format.
void refusal_reasons(char* text, int size, const char* format) {
  text[0] = '\0';
  for (int i = 0; i < refusal_count && i < kMaxRefusals; ++i) {
    size_t used = strlen(text);
    snprintf(text + used, static_cast<size_t>(size) - used, format, refusals[i].name, refusals[i].reason);
  }
}

// Where the returned mail goes, as the neighbour that sent the job reaches
// the sender (the envelope's sender without that neighbour's name, or the
// job's user); nullptr when it cannot go back, with the reason.
const char* return_address(char* to, int size) {
  const char* from = envelope_given ? sender : requester;
  if (session.remote_name[0] == '\0') return "it was sent here, not by a neighbour";
  if (from[0] == '\0') return "its sender is not known";
  if (is_mailer_daemon(from)) return "it is returned mail itself";
  size_t own = strlen(session.remote_name);
  if (strncmp(from, session.remote_name, own) == 0 && from[own] == '!' && from[own + 1] != '\0') from += own + 1;
  snprintf(to, static_cast<size_t>(size), "%s", from);
  return nullptr;
}

// Writes the returned mail into a file of TEMPDIR and queues it for the
// neighbour that sent the job. 0, or -1 (nothing of it is left).
int queue_bounce(const char* to) {
  TempFile bounce_temp;
  if (create_temp(&bounce_temp, settings.tempdir, 'B', 0600, 'b') != 0) return -1;
  const char* path = bounce_temp.path;
  char names[kRefusedTextSize], reasons[kRefusedTextSize], full_to[kSenderSize * 2];
  refused_names(names, sizeof names);
  refusal_reasons(reasons, sizeof reasons, "    %s: it %s\n");
  snprintf(full_to, sizeof full_to, "%s!%s", session.remote_name, to);
  DosFile* bounce = dos_fopen_private(path, "w", 'b');
  DosFile* message = open_message(job_message());
  bool written = bounce != nullptr && message != nullptr && write_bounce(bounce, message, full_to, names, reasons);
  if (message != nullptr) dos_fclose(message);
  if (bounce != nullptr) written = close_written(bounce) && written;
  int queued = -1;
  if (written) {
    char list[kRemoteListSize];
    snprintf(list, sizeof list, " %s", to);
    current = {path, kMailerDaemon, 0};
    queued = queue_for(session.remote_name, list);
    current = job_message();
  }
  remove_temp(&bounce_temp);
  return queued;
}

// Keeps the message in the spool's dead.ltr (a mailbox, with a header line
// naming the refused recipients), for the user to see with uuq. 0 or -1.
int keep_dead_letter(const char* why) {
  char reasons[kRefusedTextSize], note[kRefusedTextSize + 128];
  refusal_reasons(reasons, sizeof reasons, " %s (it %s);");
  snprintf(note, sizeof note, "%s%s not returned: %s", kNotDeliveredField, reasons, why);
  return append_copy(kDeadLetters, Copy::mailbox, note);
}

// The message goes back to its sender for the recipients refused, or is
// kept in the spool where it cannot; where even that fails, the refused
// recipients stay in the job, which the next pass tries again.
void return_refused() {
  if (refusal_count == 0) return;
  char names[kRefusedTextSize], to[kSenderSize];
  refused_names(names, sizeof names);
  const char* why = return_address(to, sizeof to);
  if (why == nullptr && queue_bounce(to) == 0) {
    logmsg(kLogCall, "rmail: returned to %s!%s: mail for%s", session.remote_name, to, names);
    return;
  }
  if (why == nullptr) why = "the returned mail could not be queued";
  if (keep_dead_letter(why) == 0) {
    dos_fprintf(out(), "lettro: mail for%s kept in %s\\%s (%s)\n", names, settings.spooldir, kDeadLetters, why);
    logmsg(kLogCall, "rmail: mail for%s kept in %s\\%s: %s", names, settings.spooldir, kDeadLetters, why);
    return;
  }
  for (int i = 0; i < refusal_count && i < kMaxRefusals; ++i) keep_recipient(refusals[i].name);
}

// Keeps every recipient of the job for another try: the message could not
// be copied at all this time.
int keep_all(int count, char** words) {
  for (int i = 1; i < count; ++i) keep_recipient(words[i]);
  return -1;
}

// The message of the job: the job pass's input file is read where it
// lies (it stays as it is while its job runs), so a mail costs no copy of
// its own; standard input (the user's mail command) is copied once to a
// temporary of this run's own, its owner's alone. 0, or -1 with the cause
// written (nobody gets the message then).
int take_message() {
  if (given_input[0] != '\0') {
    message_is_copy = false;
    snprintf(message_path, sizeof message_path, "%s", given_input);
    DosFile* from = open_stream(message_path, "r", 'b');
    if (from == nullptr) {
      dos_fprintf(err(), "lettro: can't open %s\n", message_path);
      return -1;
    }
    copy_message(from, nullptr);
    bool read = !dos_ferror(from);
    dos_fclose(from);
    if (!read) dos_fprintf(err(), "lettro: can't read %s\n", message_path);
    return read ? 0 : -1;
  }
  message_is_copy = true;
  bool made = create_temp(&message_temp, settings.tempdir, 'M', 0600, 'b') == 0;
  snprintf(message_path, sizeof message_path, "%s", made ? message_temp.path : settings.tempdir);
  if (tracing(5)) dos_fprintf(err(), "lettro: opening %s\n", message_path);
  DosFile* copy = made ? dos_fopen_private(message_path, "w", 'b') : nullptr;
  if (copy == nullptr) {
    dos_fprintf(err(), "lettro: can't open %s\n", message_path);
    remove_temp(&message_temp);
    return -1;
  }
  copy_message(dos_stdin(), copy);
  envelope_length = 0;  // the copy holds the message without it
  bool read_whole = !dos_ferror(dos_stdin());
  if (!close_written(copy) || !read_whole) {
    // A copy that lost part of the message is not delivered to anyone.
    dos_fprintf(err(), "lettro: can't write %s\n", message_path);
    remove_temp(&message_temp);
    return -1;
  }
  return 0;
}

// The sender of a message without an envelope of its own: the user of the
// mail command here, the user a received job names (taylor!root for "U
// root" from taylor), or else uucp.
void default_sender() {
  if (local_sender[0] != '\0')
    snprintf(sender, sizeof sender, "%s", local_sender);
  else if (requester[0] != '\0' && session.remote_name[0] != '\0')
    snprintf(sender, sizeof sender, "%.30s!%.31s", session.remote_name, requester);
  else
    snprintf(sender, sizeof sender, "%s", "uucp");
}

// The job, run in the spool directory.
int deliver_in_spool(int count, char** words) {
  default_sender();
  envelope_given = false;
  seq_number = -1;
  if (take_message() != 0) return keep_all(count, words);
  current = job_message();
  if (tracing(4)) {
    dos_fprintf(err(), "lettro: stdin copied to tmp %ld %ld\n", static_cast<long>(body_bytes),
                static_cast<long>(body_lines));
    dos_fprintf(err(), "lettro: args %d\n", count);
  }
  hand_out(count, words);
  return_refused();
  if (message_is_copy) remove_temp(&message_temp);
  return kept[0] == '\0' && refusal_count == 0 ? 0 : -1;
}

}  // namespace

int deliver_mail(int count, char** words) {
  kept[0] = '\0';
  queued_jobs[0] = '\0';
  refusal_count = 0;
  if (tracing(5)) trace_arguments(count, words);
  // The job pass runs in the spool directory already.
  if (given_input[0] != '\0') return deliver_in_spool(count, words);
  char saved_dir[kSavedDirSize];
  if (dos_getcwd(saved_dir, sizeof saved_dir) != 0 || dos_chdir(settings.spooldir) != 0) {
    dos_fprintf(err(), "lettro: can't change to %s\n", settings.spooldir);
    return keep_all(count, words);
  }
  int result = deliver_in_spool(count, words);
  dos_chdir(saved_dir);
  return result;
}

int return_job_mail(const char* reason) {
  kept[0] = '\0';
  queued_jobs[0] = '\0';
  refusal_count = 0;
  snprintf(sender, sizeof sender, "uucp");
  envelope_given = false;
  seq_number = -1;
  if (take_message() != 0) return -1;
  current = job_message();
  refuse("(every recipient of the job)", reason);
  return_refused();
  if (message_is_copy) remove_temp(&message_temp);
  return kept[0] == '\0' ? 0 : -1;
}

void set_mail_input(const char* path) { snprintf(given_input, sizeof given_input, "%s", path); }

void set_mail_sender(const char* user) { snprintf(local_sender, sizeof local_sender, "%s", user); }

void set_mail_requester(const char* user) {
  snprintf(requester, sizeof requester, "%.*s", static_cast<int>(strcspn(user, " \t")), user);
}

int sendone(const char* recipient, int flag) {
  return flag == 0 ? deliver_local(recipient) : queue_batch(recipient);
}

const char* mail_kept_recipients() { return kept; }
const char* mail_queued_jobs() { return queued_jobs; }
