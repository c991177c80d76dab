// The sequence file, taken under its lock.
#include "jobs/sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/temp.h"
#include "local/log.h"

namespace {

constexpr int kSkipLimit = 1000;  // spool names keep three digits: 1000 slots

// While SEQF cannot be written, the next number this run may hand
// out, so that numbers still grow within the run.
int32_t unsaved_next = 0;

enum class Stored { missing, unreadable, blank, number };

constexpr int kStoredTextSize = 32;

// What the sequence file holds.
struct StoredNumber {
  Stored state = Stored::missing;
  long number = 0;
};

// Reads the decimal number of a sequence file. Only a file that is not
// there counts as missing: any other failure must not start the numbers
// again from 1.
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

// A failure is silent: the job goes on with the number it took. The new
// text is written to a temporary of this run and takes SEQF's place whole.
bool write_number(const char* path, long number) {
  char temp[kTempPathSize];
  int handle = create_temp_beside(path, 'S', 't', temp);
  if (handle < 0) return false;
  char text[kStoredTextSize];
  int length = snprintf(text, sizeof text, "%ld\n", number);
  if (dos_write(handle, text, static_cast<unsigned>(length)) != length) {
    dos_close(handle);
    dos_unlink(temp);
    return false;
  }
  return replace_with_temp(handle, temp, path) == 0;
}

// The number the file holds; 1 when it holds none; -1 when it cannot be
// read.
long stored_number(const char* seq_path, const StoredNumber& seq) {
  switch (seq.state) {
    case Stored::unreadable:
      dos_fprintf(dos_stderr(), "lettro: can't read %s\n", seq_path);
      return -1;
    case Stored::missing:
      // The first number a node takes: nothing is wrong, so the user is told
      // only when the dialogue is traced.
      if (log_wants(kLogDialogue)) dos_fprintf(dos_stderr(), "lettro: can't find %s file, creating\n", seq_path);
      return 1;
    case Stored::blank:
      // A file that holds no number: start from 1; the files already in the
      // spool make the numbers in use be skipped.
      dos_fprintf(dos_stderr(), "lettro: no number in %s file, starting at 1\n", seq_path);
      return 1;
    case Stored::number: break;
  }
  return seq.number;
}

// The first number from `number` on that is free and claimed: -1 when none
// is left within the skip limit, or a claim failed.
long first_free(long number, NumberTaken taken, NumberClaim claim, const char* seq_path) {
  for (int skipped = 0; number < INT32_MAX && skipped < kSkipLimit; ++number, ++skipped) {
    if (taken(static_cast<int32_t>(number))) continue;
    if (claim == nullptr || claim(static_cast<int32_t>(number)) == 0) return number;
    if (dos_errno() != EEXIST) return -1;
  }
  dos_fprintf(dos_stderr(), "lettro: no free sequence number in %s\n", seq_path);
  return -1;
}

}  // namespace

int32_t take_sequence_number(NumberTaken taken, NumberClaim claim) {
  char seq_path[kJoinedPathSize];
  char lock_path[kJoinedPathSize];
  join_path(seq_path, settings.confdir, "SEQF");
  join_path(lock_path, settings.confdir, "SEQF.LCK");
  // No number is handed out unlocked: two runs would take the same one.
  HeldLock lock;
  if (take_lock(lock_path, DosLockWait::yes, &lock) != 0) {
    dos_fprintf(dos_stderr(), "lettro: no lock on %s: %s\n", lock_path, strerror(dos_errno()));
    return -1;
  }
  if (log_wants(kLogStates)) dos_fprintf(dos_stderr(), "lettro: opening %s\n", seq_path);
  StoredNumber seq = read_number(seq_path);
  long number = stored_number(seq_path, seq);
  if (number >= 0 && number < unsaved_next) number = unsaved_next;
  if (number >= 0) number = first_free(number, taken, claim, seq_path);
  if (number >= 0) {
    if (log_wants(kLogPackets)) dos_fprintf(dos_stderr(), "lettro: new sequence # %ld\n", number);
    bool saved = write_number(seq_path, number + 1);
    unsaved_next = saved ? 0 : static_cast<int32_t>(number + 1);
  }
  release_lock(&lock);
  return static_cast<int32_t>(number);
}
