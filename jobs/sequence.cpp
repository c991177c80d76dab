// The sequence file and its safety copy.
#include "jobs/sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"

namespace {

constexpr int kSkipLimit = 1000;  // spool names keep three digits: 1000 slots

// While neither file can be written, the next number this run may hand
// out, so that numbers still grow within the run.
int32_t unsaved_next = 0;

enum class Stored { missing, unreadable, blank, number };

// Reads the decimal number of a sequence file. Only a file that is not
// there counts as missing: any other failure must not start the numbers
// again from 1.
Stored read_number(const char* path, long* number) {
  DosFile* f = open_stream(path, "r", 't');
  if (f == nullptr) return dos_errno() == ENOENT ? Stored::missing : Stored::unreadable;
  char line[32];
  Stored result = Stored::blank;
  if (dos_fgets(line, sizeof line, f) == nullptr) {
    if (dos_ferror(f)) result = Stored::unreadable;
  } else {
    char* end = nullptr;
    long value = strtol(line, &end, 10);
    if (end != line && value >= 0 && value <= INT32_MAX) {
      *number = value;
      result = Stored::number;
    }
  }
  dos_fclose(f);
  return result;
}

// A failure is silent: the job goes on with the number it took.
bool write_number(const char* path, long number) {
  DosFile* f = open_stream(path, "w", 't');
  if (f == nullptr) return false;
  dos_fprintf(f, "%ld\n", number);
  bool failed = dos_ferror(f);
  return dos_fclose(f) == 0 && !failed;
}

// The number stored in either file, the larger one; 1 when neither holds
// one; -1 when a file cannot be read.
long stored_number(const char* seq_path, const char* safety_path) {
  long from_seq = 0, from_safety = 0;
  Stored seq = read_number(seq_path, &from_seq);
  Stored safety = read_number(safety_path, &from_safety);
  if (seq == Stored::unreadable || safety == Stored::unreadable) {
    dos_fprintf(dos_stderr(), "lettro: can't read %s\n", seq == Stored::unreadable ? seq_path : safety_path);
    return -1;
  }
  if (seq == Stored::missing && safety != Stored::number) {
    dos_fprintf(dos_stderr(), "lettro: can't find %s file, creating\n", seq_path);
    return 1;
  }
  if (seq != Stored::number && safety != Stored::number) {
    // A file that holds no number: start from 1; the files already in the
    // spool make the numbers in use be skipped.
    dos_fprintf(dos_stderr(), "lettro: no number in %s file, starting at 1\n", seq_path);
    return 1;
  }
  return from_seq > from_safety ? from_seq : from_safety;
}

}  // namespace

int32_t take_sequence_number(NumberTaken taken) {
  char seq_path[kJoinedPathSize];
  char safety_path[kJoinedPathSize];
  join_path(seq_path, settings.confdir, "SEQF");
  join_path(safety_path, settings.confdir, "SEQF.NEW");
  if (log_wants(kLogStates)) dos_fprintf(dos_stderr(), "lettro: opening %s\n", seq_path);
  long number = stored_number(seq_path, safety_path);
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
  bool safety_saved = write_number(safety_path, number + 1);
  bool seq_saved = write_number(seq_path, number + 1);
  // Once SEQF holds the number the safety copy has done its work; it stays
  // only while it holds a number SEQF lacks.
  if (seq_saved) dos_unlink(safety_path);
  unsaved_next = seq_saved || safety_saved ? 0 : static_cast<int32_t>(number + 1);
  return static_cast<int32_t>(number);
}
