// Where received files are: free names for files whose name was taken,
// and the note (uunames.lst in the spool, one "spool-name local-name" line
// each) of the spool files stored under such a name. The note holds only
// the files that met another one, so it stays short.
#include "transfer/received.h"

#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "transfer/owners.h"
#include "local/lock.h"
#include "local/temp.h"
#include "transfer/own_names.h"
#include "transfer/spool.h"

namespace {

constexpr char kNoteName[] = "uunames.lst";
constexpr char kNoteLock[] = "uunames.LCK";
constexpr int kLineSize = 2 * kXferTextSize;
constexpr int kMaxTries = 99;

bool is_job_file_name(const char* local) {
  return (local[0] == 'd' || local[0] == 'x') && local[1] == '_';
}

// The n-th free-name candidate for local (1 <= n <= kMaxTries).
void candidate(char* out, const char* local, int n) {
  const char* dot = strrchr(local, '.');
  int base = dot != nullptr ? static_cast<int>(dot - local) : static_cast<int>(strlen(local));
  if (is_job_file_name(local)) {
    free_spool_name(out, kXferTextSize, local, base, n);
    return;
  }
  char tail[4];
  snprintf(tail, sizeof tail, "~%d", n);
  int keep = 8 - static_cast<int>(strlen(tail));
  snprintf(out, kXferTextSize, "%.*s%s%s", base < keep ? base : keep, local, tail, dot != nullptr ? dot : "");
}

// True when the note line is that of the spool name, or (by_local) of the
// local name.
bool is_line_of(const char* line, const char* name, bool by_local) {
  size_t n = strlen(name);
  if (!by_local) return strncmp(line, name, n) == 0 && line[n] == ' ';
  const char* local = strchr(line, ' ');
  return local != nullptr && strncmp(local + 1, name, n) == 0 && strchr("\r\n", local[1 + n]) != nullptr;
}

// Copies the note without the line of name into a temporary of the run's
// own, and then the line of spool_name and local when local is given; the
// temporary takes the note's place in one step, so a run killed at any
// point leaves the old note or the new one, whole. A note that is there but
// cannot be read is never replaced: its lines are how the files under free
// names find their jobs. 0 or -1.
int rewrite_note_locked(const char* name, const char* local, bool by_local) {
  DosFile* in = open_stream(kNoteName, "r", 't');
  if (in == nullptr && !failed_as_absent()) return -1;
  char temp[kTempPathSize];
  int out = create_temp_beside(kNoteName, 'N', 't', temp);
  if (out < 0) {
    if (in != nullptr) dos_fclose(in);
    return -1;
  }
  char line[kLineSize];
  int kept = 0;
  bool written = true;
  while (written && in != nullptr && dos_fgets(line, sizeof line, in) != nullptr) {
    if (is_line_of(line, name, by_local)) continue;
    written = dos_write(out, line, static_cast<unsigned>(strlen(line))) == static_cast<int>(strlen(line));
    ++kept;
  }
  bool read_whole = in == nullptr || !dos_ferror(in);
  if (in != nullptr) dos_fclose(in);
  if (written && local != nullptr) {
    int n = snprintf(line, sizeof line, "%s %s\n", name, local);
    written = n < static_cast<int>(sizeof line) && dos_write(out, line, static_cast<unsigned>(n)) == n;
  }
  // A note with nothing left in it goes.
  if (written && read_whole && kept == 0 && local == nullptr) {
    dos_close(out);
    dos_unlink(temp);
    return dos_unlink(kNoteName) == 0 || failed_as_absent() ? 0 : -1;
  }
  if (written && read_whole) return replace_with_temp(out, temp, kNoteName);
  dos_close(out);
  dos_unlink(temp);
  return -1;
}

// The rewrite reads the note and writes it again: runs receiving at once
// take turns under the note's lock, so none loses another's line.
int rewrite_note(const char* name, const char* local, bool by_local = false) {
  HeldLock lock;
  if (take_lock(kNoteLock, DosLockWait::yes, &lock) != 0) return -1;
  int result = rewrite_note_locked(name, local, by_local);
  release_lock(&lock);
  return result;
}

}  // namespace

bool free_received_name(char* local) {
  char taken[kXferTextSize];
  snprintf(taken, sizeof taken, "%s", local);
  // A path into the public directory: the free name is made for its last
  // component.
  const char* slash = strrchr(taken, '\\');
  int dir = slash != nullptr ? static_cast<int>(slash - taken + 1) : 0;
  for (int n = 1; n <= kMaxTries; ++n) {
    char name[kXferTextSize];
    candidate(name, taken + dir, n);
    int written = snprintf(local, kXferTextSize, "%.*s%s", dir, taken, name);
    if (written < kXferTextSize && !file_exists(local)) return true;
  }
  snprintf(local, kXferTextSize, "%s", taken);
  return false;
}

int note_received_name(const char* spool_name, const char* local) {
  char usual[kDosNameSize];
  dos_name(usual, spool_name);
  bool usual_name = strcmp(usual, local) == 0;
  if (usual_name && !file_exists(kNoteName)) return 0;
  return rewrite_note(spool_name, usual_name ? nullptr : local);
}

int received_local_name(char* local, const char* spool_name) {
  dos_name(local, spool_name);
  DosFile* note = open_stream(kNoteName, "r", 't');
  if (note == nullptr) return failed_as_absent() ? 0 : -1;
  char line[kLineSize];
  size_t n = strlen(spool_name);
  while (n > 0 && dos_fgets(line, sizeof line, note) != nullptr) {
    if (!is_line_of(line, spool_name, false)) continue;
    snprintf(local, kDosNameSize, "%.*s", static_cast<int>(strcspn(line + n + 1, "\r\n")), line + n + 1);
    break;
  }
  bool read_whole = !dos_ferror(note);
  dos_fclose(note);
  return read_whole ? 0 : -1;
}

void forget_received_name(const char* spool_name) {
  if (file_exists(kNoteName)) rewrite_note(spool_name, nullptr);
}

void forget_received_file(const char* local) {
  if (file_exists(kNoteName)) rewrite_note(local, nullptr, true);
}

bool received_names_noted() { return file_exists(kNoteName); }

bool neighbour_may_use(const char* spool_name, const char* neighbour) {
  char local[kDosNameSize];
  dos_name(local, spool_name);
  return !is_job_file_name(local) || spool_name_of(spool_name, neighbour);
}

bool is_noted_received_file(const char* local) {
  DosFile* note = open_stream(kNoteName, "r", 't');
  if (note == nullptr) return !failed_as_absent();  // a note it cannot read may name it
  char line[kLineSize];
  bool noted = false;
  while (!noted && dos_fgets(line, sizeof line, note) != nullptr) noted = is_line_of(line, local, true);
  noted = noted || dos_ferror(note);
  dos_fclose(note);
  return noted;
}

int noted_spool_name(char* spool_name, int size, const char* local) {
  DosFile* note = open_stream(kNoteName, "r", 't');
  if (note == nullptr) return -1;
  char line[kLineSize];
  int found = -1;
  while (found != 0 && dos_fgets(line, sizeof line, note) != nullptr) {
    if (!is_line_of(line, local, true)) continue;
    snprintf(spool_name, static_cast<size_t>(size), "%.*s", static_cast<int>(strcspn(line, " ")), line);
    found = 0;
  }
  dos_fclose(note);
  return found;
}
