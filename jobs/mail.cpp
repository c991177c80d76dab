// rmail: the message is copied to a temporary file with its header ended by
// a blank line, appended to each local mailbox (or where its "Forward to"
// line points), and queued for the mail server in batches of remote
// recipients.
#include "jobs/mail.h"

#include <cstdio>
#include <cstring>

#include "jobs/sequence.h"
#include "local/entry.h"
#include "local/host.h"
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

// --- the spool names of one forwarded batch ---------------------------------

struct ForwardNames {
  char message[kXferTextSize];       // D.M+N: the message, queued here
  char sent_message[kXferTextSize];  // D.L+N: its name on the mail server
  char execute[kXferTextSize];       // the execute file, queued here
  char sent_execute[kXferTextSize];  // X.L+N: its name on the mail server
  char work[kXferTextSize];          // C.M+N
  char message_local[kDosNameSize], execute_local[kDosNameSize], work_local[kDosNameSize];
};

void name_forwarding_job(ForwardNames* names, int32_t number) {
  spool_name(names->message, 'D', settings.mailserv, number);
  spool_name(names->sent_message, 'D', settings.nodename, number);
  spool_name(names->execute, 'D', settings.nodename, number);
  spool_name(names->sent_execute, 'X', settings.nodename, number);
  spool_name(names->work, 'C', settings.mailserv, number);
  dos_name(names->message_local, names->message);
  dos_name(names->execute_local, names->execute);
  dos_name(names->work_local, names->work);
}

// A job's number is taken when its temporary file exists already.
bool temp_taken(int32_t number) {
  char path[kJoinedPathSize];
  return temp_name(path, number) == 0 && file_exists(path);
}

// Sequence numbers that end in the same three digits give the same local
// names: true when one of the forwarding job's local names exists.
bool spool_names_taken(int32_t number) {
  ForwardNames names;
  name_forwarding_job(&names, number);
  return file_exists(names.message_local) || file_exists(names.execute_local) ||
         file_exists(names.work_local);
}

bool batch_taken(int32_t number) { return temp_taken(number) || spool_names_taken(number); }

// --- copies ----------------------------------------------------------------

// Copies standard input to the temporary file. In the header, an empty line
// ends it; so does a line without ':', with an empty line put before it.
// Only the first piece of a line longer than the buffer is looked at.
void copy_message(DosFile* copy) {
  char line[kLineSize];
  bool in_header = true, at_line_start = true;
  while (dos_fgets(line, sizeof line, dos_stdin()) != nullptr) {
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
int append_copy(const char* target) {
  DosFile* box = open_stream(target, "a", 'b');
  if (box == nullptr) {
    dos_fprintf(out(), "lettro: cannot append to %s\n", target);
    return -1;
  }
  if (tracing(5)) dos_fprintf(err(), "lettro: append to mailfile\n");
  char now[kTimeTextSize];
  time_text(now);
  dos_fprintf(box, "From uucp %s\n", now);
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
  if (!forward_target(path, target)) return append_copy(path);
  if (hops < kForwardHopLimit) return deliver_local(target, hops + 1);
  // "Forward to" lines that go round (or a chain too long to be meant) end
  // here: the message is kept in this mailbox, after its "Forward to" line.
  dos_fprintf(out(), "lettro: forwarding loop at %s, delivered there\n", path);
  return append_copy(path);
}

// --- remote batches -----------------------------------------------------------

bool write_execute_file(const ForwardNames& names, const char* remote_list) {
  DosFile* f = open_stream(names.execute_local, "w", 'b');
  if (f == nullptr) return false;
  dos_fprintf(f, "U %s %s\n", "uucp", settings.nodename);
  dos_fprintf(f, "F %s\n", names.sent_message);
  dos_fprintf(f, "I %s\n", names.sent_message);
  dos_fprintf(f, "C rmail %s\n", remote_list);
  return close_written(f);
}

bool write_work_file(const ForwardNames& names) {
  DosFile* f = open_stream(names.work_local, "w", 't');
  if (f == nullptr) return false;
  const char* line = "S %s %s %s - %s 0666 %s\n";
  dos_fprintf(f, line, names.message, names.sent_message, "uucp", names.message, "uucp");
  dos_fprintf(f, line, names.execute, names.sent_execute, "uucp", names.execute, "uucp");
  return close_written(f);
}

// When MAILSERV and NODENAME give the same local names, the execute file is
// queued under a name of its own (D.L with another number, taken after the
// message file exists so that the two cannot meet); it still arrives as
// X.L+N.
bool separate_execute_file(ForwardNames* names) {
  if (strcmp(names->message_local, names->execute_local) != 0) return true;
  int32_t number = take_sequence_number(batch_taken);
  if (number < 0) return false;
  spool_name(names->execute, 'D', settings.nodename, number);
  dos_name(names->execute_local, names->execute);
  return true;
}

int queue_batch(const char* remote_list) {
  ForwardNames names;
  name_forwarding_job(&names, seq_number);
  if (tracing(5)) dos_fprintf(err(), "lettro: sendone: %s\n", names.message_local);
  if (append_copy(names.message_local) != 0) return -1;
  if (!separate_execute_file(&names) || !write_execute_file(names, remote_list)) {
    dos_fprintf(out(), "lettro: cannot append to %s\n", names.execute_local);
    return -1;
  }
  if (!write_work_file(names)) {
    dos_fprintf(out(), "lettro: cannot append to %s\n", names.work_local);
    return -1;
  }
  return 0;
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

// Collects remote recipients into batches. The first batch is named by the
// job's number unless those names are in use; every other batch takes a
// number of its own, so batches never share files.
class Batches {
 public:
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
    if (used_job_number_ || spool_names_taken(seq_number)) {
      int32_t number = take_sequence_number(batch_taken);
      if (number < 0) {
        dos_fprintf(out(), "lettro: can't queue%s\n", list_);
        list_[0] = '\0';
        return;
      }
      seq_number = number;
    }
    used_job_number_ = true;
    sendone(list_, 1);
    list_[0] = '\0';
  }

 private:
  char list_[kRemoteListSize] = "";
  bool used_job_number_ = false;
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
  Batches batches;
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

int sendone(const char* recipient, int flag) {
  return flag == 0 ? deliver_local(recipient, 0) : queue_batch(recipient);
}
