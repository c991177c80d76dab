// rmail: the message is copied to a temporary file with its header ended by
// a blank line, appended to each local mailbox (or where its "Forward to"
// line points), and queued in batches of remote recipients: for the
// neighbour that is an address's first hop, or else for the mail server.
// Every copy begins with a "From " line naming the real sender: the one
// the message's own envelope gives ("From joe ... remote from taylor" is
// taylor!joe), or the local user for mail sent here.
#include "jobs/mail.h"

#include <cstdio>
#include <cstring>

#include "jobs/queue.h"
#include "jobs/sequence.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/names.h"
#include "transfer/spool.h"

namespace {

constexpr int kLineSize = 512;        // 511 characters a line
constexpr int kMailboxPathSize = 32;  // 31 characters
constexpr int kRemoteListSize = kBatchSize + 1;
constexpr int kTimeTextSize = 32;
constexpr int kForwardHopLimit = 8;  // "Forward to" lines followed in a row

int32_t seq_number;               // names the job's spool files
char temp_path[kJoinedPathSize];  // the normalised copy of the message
int32_t body_bytes, body_lines;   // the whole run's, for the trace
constexpr int kSenderSize = 64;
char sender[kSenderSize];         // the message's sender, for its "From " lines
char local_sender[kSenderSize];   // set by the user's mail command
const char* batch_system = "";    // the neighbour the batch being queued goes to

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

// Appends the two header lines and the temporary copy to the target, every
// line ending in one LF and "From " lines quoted with '>'.
int append_copy(const char* target, bool remote) {
  DosFile* box = open_stream(target, "a", 'b');
  if (box == nullptr) {
    dos_fprintf(out(), "lettro: cannot append to %s\n", target);
    return -1;
  }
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
    dos_fclose(box);
    dos_fprintf(out(), "lettro: can't re-open %s\n", temp_path);
    return -1;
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
  if (!close_written(box) || !read_whole) {
    dos_fprintf(out(), "lettro: cannot append to %s\n", target);
    return -1;
  }
  return 0;
}

// --- local recipients --------------------------------------------------------

// MAILDIR\name, or the name itself when it holds a backslash. -1 when the
// path would pass 31 characters (it is not cut: a cut path is another
// mailbox).
int mailbox_path(char* path, const char* recipient) {
  int n = strchr(recipient, '\\') != nullptr
              ? snprintf(path, kMailboxPathSize, "%s", recipient)
              : snprintf(path, kMailboxPathSize, "%s\\%s", settings.maildir, recipient);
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

int deliver_local(const char* recipient, int hops) {
  char path[kMailboxPathSize];
  if (mailbox_path(path, recipient) != 0) {
    dos_fprintf(out(), "lettro: mailbox path too long for %s\n", recipient);
    return -1;
  }
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", path);
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: check for remote\n");
  char target[kLineSize];
  if (!forward_target(path, target)) return append_copy(path, false);
  if (hops < kForwardHopLimit) return deliver_local(target, hops + 1);
  // "Forward to" lines that go round (or a chain too long to be meant) end
  // here: the message is kept in this mailbox, after its "Forward to" line.
  dos_fprintf(out(), "lettro: forwarding loop at %s, delivered there\n", path);
  return append_copy(path, false);
}

// --- remote batches -----------------------------------------------------------

int queue_batch(const char* remote_list) {
  JobNames names;
  name_job(&names, batch_system, seq_number);
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", names.data_local);
  if (append_copy(names.data_local, true) != 0) return -1;
  char command[kRemoteListSize + 8];
  snprintf(command, sizeof command, "rmail %s", remote_list);
  return queue_job_files(&names, batch_system, sender, "uucp", command, "lettro");
}

// --- the job -------------------------------------------------------------------

bool is_remote(const char* word) { return strpbrk(word, "!@%") != nullptr; }

// A recipient from a job is a mailbox name, never a path of its own nor a
// device.
bool names_a_path(const char* word) {
  return strpbrk(word, "\\/:") != nullptr || strstr(word, "..") != nullptr || names_a_device(word);
}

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
  void add(const char* word) {
    size_t length = strlen(word);
    if (length + 1 >= kRemoteListSize) {
      dos_fprintf(out(), "lettro: address too long: %s\n", word);
      return;
    }
    if (list_[0] != '\0' && strlen(list_) + length + 1 >= kRemoteListSize) flush();
    size_t used = strlen(list_);
    snprintf(list_ + used, sizeof list_ - used, " %s", word);
  }
  void flush() {
    if (list_[0] == '\0') return;
    batch_system = system_;
    if (job_number_used || job_names_taken(system_, seq_number)) {
      int32_t number = take_job_number(system_, temp_taken);
      if (number < 0) {
        dos_fprintf(out(), "lettro: can't queue%s\n", list_);
        list_[0] = '\0';
        return;
      }
      seq_number = number;
    }
    job_number_used = true;
    sendone(list_, 1);
    list_[0] = '\0';
  }

 private:
  char system_[kNeighbourNameSize] = "";
  char list_[kRemoteListSize] = "";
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
      batches_[0].add(word);
      return;
    }
    for (int i = 0; i < count_; ++i) {
      if (strcmp(batches_[i].system(), hop) != 0) continue;
      batches_[i].add(bang + 1);
      return;
    }
    if (count_ == kMaxRoutes) {
      batches_[0].add(word);
      return;
    }
    batches_[count_].start(hop);
    batches_[count_++].add(bang + 1);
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
    if (is_remote(word)) {
      if (tracing(5)) dos_fprintf(err(), "lettro: send to remote\n");
      batches.add(word);
    } else if (names_a_path(word)) {
      dos_fprintf(out(), "lettro: %s names a file or a device, not a mailbox: not delivered\n", word);
    } else {
      if (tracing(5)) dos_fprintf(err(), "lettro: calling sendone %s\n", word);
      sendone(word, 0);
    }
  }
  batches.flush();
}

// The job, run in the spool directory.
int deliver_in_spool(int count, char** words) {
  snprintf(sender, sizeof sender, "%s", local_sender[0] != '\0' ? local_sender : "uucp");
  seq_number = take_sequence_number(temp_taken);
  if (seq_number < 0) return -1;
  bool fits = temp_name(temp_path, seq_number) == 0;
  if (tracing(5)) dos_fprintf(err(), "lettro: opening %s\n", temp_path);
  DosFile* copy = fits ? open_stream(temp_path, "w", 'b') : nullptr;
  if (copy == nullptr) {
    dos_fprintf(err(), "lettro: can't open %s\n", temp_path);
    return -1;
  }
  copy_message(copy);
  bool read_whole = !dos_ferror(dos_stdin());
  if (!close_written(copy) || !read_whole) {
    // A copy that lost part of the message is not delivered to anyone.
    dos_fprintf(err(), "lettro: can't write %s\n", temp_path);
    dos_unlink(temp_path);
    return -1;
  }
  if (tracing(4)) {
    dos_fprintf(err(), "lettro: stdin copied to tmp %ld %ld\n", static_cast<long>(body_bytes),
                static_cast<long>(body_lines));
    dos_fprintf(err(), "lettro: args %d\n", count);
  }
  hand_out(count, words);
  dos_unlink(temp_path);
  return 0;
}

}  // namespace

int deliver_mail(int count, char** words) {
  if (tracing(5)) trace_arguments(count, words);
  char saved_dir[kSavedDirSize];
  if (dos_getcwd(saved_dir, sizeof saved_dir) != 0 || dos_chdir(settings.spooldir) != 0) {
    dos_fprintf(err(), "lettro: can't change to %s\n", settings.spooldir);
    return -1;
  }
  int result = deliver_in_spool(count, words);
  dos_chdir(saved_dir);
  return result;
}

void set_mail_sender(const char* user) { snprintf(local_sender, sizeof local_sender, "%s", user); }

int sendone(const char* recipient, int flag) {
  return flag == 0 ? deliver_local(recipient, 0) : queue_batch(recipient);
}
