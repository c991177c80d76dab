// Received files and the files this node has queued for sending. Local
// names keep eight characters and a three-character extension of a spool
// name, so a neighbour's file can map to the same local name as a file
// queued here for it (both are named after the neighbour, with sequence
// numbers that may agree). The queued file then moves aside.
#include "transfer/queued.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/ndir.h"
#include "local/log.h"
#include "transfer/own_names.h"
#include "transfer/spool.h"
#include "transfer/work_line.h"

namespace {

constexpr int kLineSize = kXferTextSize;

// The local name of the file a work line sends, or the empty text.
void sent_local_name(const char* line, char* local) {
  WorkLine work;
  local[0] = '\0';
  if (parse_work_line(line, &work) == 0) dos_name(local, work.source);
}

bool names_file(const char* line, const char* local) {
  char mapped[kDosNameSize];
  sent_local_name(line, mapped);
  return mapped[0] != '\0' && strcmp(mapped, local) == 0;
}

// The line with its source and spool copy renamed from old_source to
// new_source (with its line end); any other line as it is.
void rename_source(const char* line, const char* old_source, const char* new_source, char* out) {
  WorkLine work;
  snprintf(out, kLineSize, "%s", line);
  if (parse_work_line(line, &work) != 0 || strcmp(work.source, old_source) != 0) return;
  snprintf(work.source, sizeof work.source, "%s", new_source);
  if (strcmp(work.spool_copy, old_source) == 0) snprintf(work.spool_copy, sizeof work.spool_copy, "%s", new_source);
  int n = format_work_line(out, kLineSize - 1, work);
  if (n < 0) snprintf(out, kLineSize, "%s", line);
  else snprintf(out + n, static_cast<size_t>(kLineSize - n), "\n");
}

int copy_file(const char* from, const char* to, char translation) {
  int in = dos_open(from, DOS_RDONLY, translation);
  if (in < 0) return -1;
  int out = dos_creat(to, 0666, translation);
  int result = out < 0 ? -1 : 0;
  char block[256];
  for (int n; result == 0 && (n = dos_read(in, block, sizeof block)) != 0;)
    if (n < 0 || dos_write(out, block, static_cast<unsigned>(n)) != n) result = -1;
  dos_close(in);
  if (out >= 0 && dos_close(out) != 0) result = -1;
  return result;
}

// A free spool name for the queued file: its first eight characters and a
// moved copy's extension ("D.gateway0012" -> "D.gatewa.~00", local name
// d_gatewa.~00), which no neighbour's file has.
bool free_name(const char* source, char* moved_source, char* moved_local) {
  for (int n = 0; n < 100; ++n) {
    moved_copy_spool_name(moved_source, kLineSize, source, n);
    dos_name(moved_local, moved_source);
    if (!file_exists(moved_local)) return true;
  }
  return false;
}

// Rewrites the work file: the lines that name the queued file name the
// moved one. The new file is written whole under a name of its own and
// only then replaces the old one, so that a run killed at any point leaves
// one whole work file (finish_rewrite puts the new one in place when the
// old one is already gone). 0 or -1.
int rewrite_work_file(const char* work, const char* old_source, const char* new_source) {
  char rewrite[kDosNameSize];
  rewrite_name(rewrite, work);
  DosFile* in = open_stream(work, "r", 't');
  DosFile* out = open_stream(rewrite, "w", 't');
  int result = in != nullptr && out != nullptr ? 0 : -1;
  char line[kLineSize], rewritten[kLineSize];
  while (result == 0 && dos_fgets(line, sizeof line, in) != nullptr) {
    rename_source(line, old_source, new_source, rewritten);
    if (dos_fputs(rewritten, out) < 0) result = -1;
  }
  if (in != nullptr) dos_fclose(in);
  if (out != nullptr && dos_fclose(out) != 0) result = -1;
  if (result == 0) return put_rewrite_in_place(rewrite, work);
  dos_unlink(rewrite);
  return -1;
}

// The first work line whose source maps to local: its work file and source
// (there). Absent only when every work file was read to its end.
Presence find_queued(const char* local, char* work, char* source) {
  DirHandle* dir = open_dir(settings.spooldir);
  if (dir == nullptr) return Presence::unknown;
  Presence found = Presence::absent;
  bool whole = true;
  for (DirEntry* entry; found != Presence::there && (entry = read_dir(dir)) != nullptr;) {
    if (strncmp(entry->name, "c_", 2) != 0) continue;
    DosFile* stream = open_stream(entry->name, "r", 't');
    if (stream == nullptr && !failed_as_absent()) whole = false;
    char line[kLineSize];
    while (found != Presence::there && stream != nullptr && dos_fgets(line, sizeof line, stream) != nullptr) {
      WorkLine queued;
      if (names_file(line, local) && parse_work_line(line, &queued) == 0) {
        found = Presence::there;
        snprintf(work, kDosNameSize, "%s", entry->name);
        snprintf(source, kLineSize, "%s", queued.source);
      }
    }
    if (stream != nullptr && dos_ferror(stream)) whole = false;
    if (stream != nullptr) dos_fclose(stream);
  }
  close_dir(dir);
  return found == Presence::absent && !whole ? Presence::unknown : found;
}

}  // namespace

// A pass that checks many names (the job pass, one or two names a job)
// would read every work file again for each. It reads them once instead and
// keeps the local names their lines send as bits of a filter, three bits a
// name: a name whose bits are not all set is queued by none of them; for
// one whose bits are set (queued, or a rare false alarm) the work files
// themselves are read. The work this run queues meanwhile is added as it is
// written.
namespace {

constexpr uint32_t kFilterBits = 1u << 19;  // 64 KB: few false alarms for tens of thousands of names
constexpr int kBitsPerName = 3;

struct QueuedFilter {
  bool open = false;
  bool whole = false;  // every work file was read into it
  uint8_t bits[kFilterBits / 8];
} filter;

// The name's bit positions, by double hashing of a 64-bit FNV-1a hash.
void bit_positions(const char* local, uint32_t* positions) {
  uint64_t hash = 14695981039346656037ull;
  for (const char* p = local; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
  uint32_t first = static_cast<uint32_t>(hash), step = static_cast<uint32_t>(hash >> 32) | 1;
  for (int i = 0; i < kBitsPerName; ++i) positions[i] = (first + static_cast<uint32_t>(i) * step) % kFilterBits;
}

void filter_add(const char* local) {
  uint32_t positions[kBitsPerName];
  bit_positions(local, positions);
  for (uint32_t bit : positions) filter.bits[bit / 8] = static_cast<uint8_t>(filter.bits[bit / 8] | 1u << (bit % 8));
}

bool filter_may_hold(const char* local) {
  uint32_t positions[kBitsPerName];
  bit_positions(local, positions);
  for (uint32_t bit : positions)
    if ((filter.bits[bit / 8] & 1u << (bit % 8)) == 0) return false;
  return true;
}

// Adds the sources of one work file; false when it could not be read whole.
bool add_work_file(const char* work) {
  DosFile* stream = open_stream(work, "r", 't');
  if (stream == nullptr) return false;
  char line[kLineSize], mapped[kDosNameSize];
  while (dos_fgets(line, sizeof line, stream) != nullptr) {
    sent_local_name(line, mapped);
    if (mapped[0] != '\0') filter_add(mapped);
  }
  bool whole = !dos_ferror(stream);
  dos_fclose(stream);
  return whole;
}

// False when the spool or one of its work files could not be read: the
// filter then answers nothing and every name is looked up.
bool add_all_work_files() {
  DirHandle* dir = open_dir(settings.spooldir);
  if (dir == nullptr) return false;
  bool whole = true;
  for (DirEntry* entry; (entry = read_dir(dir)) != nullptr;)
    if (strncmp(entry->name, "c_", 2) == 0 && !add_work_file(entry->name)) whole = false;
  close_dir(dir);
  return whole;
}

}  // namespace

void begin_queued_checks() {
  memset(filter.bits, 0, sizeof filter.bits);
  filter.open = true;
  filter.whole = add_all_work_files();
}

void end_queued_checks() { filter.open = false; }

void note_queued(const char* spool_name) {
  if (!filter.open) return;
  char local[kDosNameSize];
  dos_name(local, spool_name);
  filter_add(local);
}

Presence queued_presence(const char* local_name) {
  if (filter.open && filter.whole && !filter_may_hold(local_name)) return Presence::absent;
  char work[kDosNameSize], source[kLineSize];
  return find_queued(local_name, work, source);
}

bool is_queued_for_sending(const char* local_name) { return queued_presence(local_name) != Presence::absent; }

void finish_rewrite(const char* rewrite) {
  char work[kDosNameSize];
  snprintf(work, sizeof work, "%s", rewrite);
  work[1] = '_';
  Presence old = presence_of(work);
  if (old == Presence::there) {
    if (dos_unlink(rewrite) == 0) logmsg(kLogCall, "Removed %s, left by an interrupted rewrite", rewrite);
  } else if (old == Presence::absent && dos_rename(rewrite, work) == 0) {
    logmsg(kLogCall, "%s put in place, left by an interrupted rewrite", work);
  }
}

namespace {

int keep_queued_file_locked(const char* local_name) {
  char work[kDosNameSize], source[kLineSize], moved_source[kLineSize], moved_local[kDosNameSize];
  while (presence_of(local_name) != Presence::absent) {
    Presence queued = find_queued(local_name, work, source);
    if (queued == Presence::unknown) return -1;  // the received file might replace it
    if (queued == Presence::absent) return 0;
    if (!free_name(source, moved_source, moved_local)) return -1;
    if (copy_file(local_name, moved_local, 'b') != 0 || rewrite_work_file(work, source, moved_source) != 0) {
      dos_unlink(moved_local);
      return -1;
    }
    note_queued(moved_source);
    logmsg(kLogCall, "Queued %s (%s) moved to %s (%s)", source, local_name, moved_source, moved_local);
    // Other work files may name the same file; each is rewritten in turn,
    // and the queued file is removed once no line names it any more.
    if (find_queued(local_name, work, source) == Presence::absent) dos_unlink(local_name);
  }
  return 0;
}

}  // namespace

// Runs receiving at once may each move queued files and rewrite the work
// files that name them: one at a time, under the work files' lock, so no
// rewrite is lost to another one of the same work file. A name no file has
// needs no move, and no lock.
int keep_queued_file(const char* local_name) {
  if (presence_of(local_name) == Presence::absent) return 0;
  HeldLock lock;
  if (take_lock("WORK.LCK", DosLockWait::yes, &lock) != 0) return -1;
  int result = keep_queued_file_locked(local_name);
  release_lock(&lock);
  return result;
}
