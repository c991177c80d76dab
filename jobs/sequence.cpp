// The sequence file and its safety copy.
#include "jobs/sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"

namespace {

constexpr int kSkipLimit = 1000;  // spool names keep three digits: 1000 slots

// While neither file can be written, the next number this run may hand
// out, so that numbers still grow within the run.
int32_t unsaved_next = 0;

enum class Stored { missing, unreadable, blank, number };

constexpr int kStoredTextSize = 32;

// What a sequence file holds: its number, and its length in bytes (-1 when
// the file is missing or longer than kStoredTextSize).
struct StoredNumber {
  Stored state = Stored::missing;
  long number = 0;
  long bytes = -1;
};

// Reads the decimal number of a sequence file. Only a file that is not
// there counts as missing: any other failure must not start the numbers
// again from 1. The file is read as stored (its line ends a CR LF), so that
// its length is known.
StoredNumber read_number(const char* path) {
  StoredNumber stored;
  DosFile* f = open_stream(path, "r", 'b');
  if (f == nullptr) {
    stored.state = dos_errno() == ENOENT ? Stored::missing : Stored::unreadable;
    return stored;
  }
  char text[kStoredTextSize + 1];
  size_t length = dos_fread(text, 1, sizeof text, f);
  text[length < kStoredTextSize ? length : kStoredTextSize] = '\0';
  stored.state = Stored::blank;
  if (dos_ferror(f)) {
    stored.state = Stored::unreadable;
  } else {
    if (length <= kStoredTextSize) stored.bytes = static_cast<long>(length);
    text[strcspn(text, "\n")] = '\0';  // the first line holds the number
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end != text && value >= 0 && value <= INT32_MAX) {
      stored.number = value;
      stored.state = Stored::number;
    }
  }
  dos_fclose(f);
  return stored;
}

// A failure is silent: the job goes on with the number it took. The text
// goes over the file's first bytes when it is at least as long as what the
// file holds, which the growing numbers almost always give: a file emptied
// and written again is written through to the disk when it is closed (ext4
// does so, to keep a file replaced that way), one disk write for every job
// that the sequence file does not need.
bool write_number(const char* path, long number, long stored_bytes) {
  char text[kStoredTextSize];
  int length = snprintf(text, sizeof text, "%ld\n", number);
  bool over_old = stored_bytes >= 0 && length + 1 >= stored_bytes;  // the LF is stored as CR LF
  DosFile* f = over_old ? open_stream(path, "r+", 't') : nullptr;
  if (f == nullptr) f = open_stream(path, "w", 't');
  if (f == nullptr) return false;
  dos_fputs(text, f);
  bool failed = dos_ferror(f);
  return dos_fclose(f) == 0 && !failed;
}

// The number stored in either file, the larger one; 1 when neither holds
// one; -1 when a file cannot be read.
long stored_number(const char* seq_path, const StoredNumber& seq, const char* safety_path,
                   const StoredNumber& safety) {
  if (seq.state == Stored::unreadable || safety.state == Stored::unreadable) {
    dos_fprintf(dos_stderr(), "lettro: can't read %s\n", seq.state == Stored::unreadable ? seq_path : safety_path);
    return -1;
  }
  if (seq.state == Stored::missing && safety.state != Stored::number) {
    // The first number a node takes: nothing is wrong, so the user is told
    // only when the dialogue is traced.
    if (log_wants(kLogDialogue)) dos_fprintf(dos_stderr(), "lettro: can't find %s file, creating\n", seq_path);
    return 1;
  }
  if (seq.state != Stored::number && safety.state != Stored::number) {
    // A file that holds no number: start from 1; the files already in the
    // spool make the numbers in use be skipped.
    dos_fprintf(dos_stderr(), "lettro: no number in %s file, starting at 1\n", seq_path);
    return 1;
  }
  return seq.number > safety.number ? seq.number : safety.number;
}

}  // namespace

int32_t take_sequence_number(NumberTaken taken) {
  char seq_path[kJoinedPathSize];
  char safety_path[kJoinedPathSize];
  join_path(seq_path, settings.confdir, "SEQF");
  join_path(safety_path, settings.confdir, "SEQF.NEW");
  if (log_wants(kLogStates)) dos_fprintf(dos_stderr(), "lettro: opening %s\n", seq_path);
  StoredNumber seq = read_number(seq_path), safety = read_number(safety_path);
  long number = stored_number(seq_path, seq, safety_path, safety);
  if (number < 0) return -1;
  if (number < unsaved_next) number = unsaved_next;
  int skipped = 0;
  while (number < INT32_MAX && skipped < kSkipLimit && taken(static_cast<int32_t>(number))) {
    ++number;
    ++skipped;
  }
  if (number >= INT32_MAX || skipped == kSkipLimit) {
    dos_fprintf(dos_stderr(), "lettro: no free sequence number in %s\n", seq_path);
    return -1;
  }
  if (log_wants(kLogPackets)) dos_fprintf(dos_stderr(), "lettro: new sequence # %ld\n", number);
  bool safety_saved = write_number(safety_path, number + 1, safety.bytes);
  bool seq_saved = write_number(seq_path, number + 1, seq.bytes);
  // Once SEQF holds the number the safety copy has done its work; it stays
  // only while it holds a number SEQF lacks.
  if (seq_saved) dos_unlink(safety_path);
  unsaved_next = seq_saved || safety_saved ? 0 : static_cast<int32_t>(number + 1);
  return static_cast<int32_t>(number);
}
