// The record of failed logins and the pause it asks for.
#include "connect/login_pause.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "local/host.h"
#include "local/lock.h"
#include "local/temp.h"
#include "platform/clock.h"

namespace {

constexpr char kRecord[] = "uulogins.rec";
constexpr char kLockFile[] = "uulogins.lok";  // not ".lck": NAME.LCK is a neighbour's lock
constexpr int kMaxEntries = 32;
constexpr int kKeySize = 40;
constexpr int kMaxFailures = 999;
constexpr int32_t kFirstPause = 5;
constexpr int32_t kLongestPause = 300;
constexpr int32_t kForgetAfter = 24 * 3600;

// 'L' a line (its device), 'N' a login name.
struct Entry {
  char kind;
  char key[kKeySize];
  int failures;
  int32_t last;  // clock seconds of the last failure
};

struct Record {
  Entry entries[kMaxEntries];
  int count = 0;
};

// A line that cannot be read as an entry is passed over.
void read_record(Record* record) {
  record->count = 0;
  DosFile* f = open_stream(kRecord, "r", 't');
  if (f == nullptr) return;
  char line[96];
  while (record->count < kMaxEntries && dos_fgets(line, sizeof line, f) != nullptr) {
    Entry e{};
    long last = 0;
    if (sscanf(line, "%c %39s %d %ld", &e.kind, e.key, &e.failures, &last) != 4 || e.failures <= 0) continue;
    e.last = static_cast<int32_t>(last);
    record->entries[record->count++] = e;
  }
  dos_fclose(f);
}

int write_record(const Record& record) {
  char temp[kTempPathSize];
  int handle = create_temp_beside(kRecord, 'L', 't', temp);
  if (handle < 0) return -1;
  bool written = true;
  for (int i = 0; i < record.count && written; ++i) {
    const Entry& e = record.entries[i];
    char line[96];
    int n = snprintf(line, sizeof line, "%c %s %d %ld\n", e.kind, e.key, e.failures, static_cast<long>(e.last));
    written = dos_write(handle, line, static_cast<unsigned>(n)) == n;
  }
  if (written) return replace_with_temp(handle, temp, kRecord);
  dos_close(handle);
  dos_unlink(temp);
  return -1;
}

Entry* find_entry(Record* record, char kind, const char* key) {
  for (int i = 0; i < record->count; ++i) {
    Entry& e = record->entries[i];
    if (e.kind == kind && strncmp(e.key, key, kKeySize - 1) == 0) return &e;
  }
  return nullptr;
}

bool is_recent(const Entry& e, int32_t now) { return now - e.last <= kForgetAfter; }

// One more failure in a row (a fresh row when the last is old). A full
// record gives up its oldest entry.
void add_failure(Record* record, char kind, const char* key, int32_t now) {
  Entry* e = find_entry(record, kind, key);
  if (e == nullptr) {
    if (record->count < kMaxEntries) {
      e = &record->entries[record->count++];
    } else {
      e = &record->entries[0];
      for (Entry& other : record->entries)
        if (other.last < e->last) e = &other;
    }
    *e = Entry{kind, "", 0, now};
    snprintf(e->key, sizeof e->key, "%s", key);
  }
  if (!is_recent(*e, now)) e->failures = 0;
  if (e->failures < kMaxFailures) ++e->failures;
  e->last = now;
}

void clear_entry(Record* record, char kind, const char* key) {
  Entry* e = find_entry(record, kind, key);
  if (e != nullptr) *e = record->entries[--record->count];
}

int32_t pause_for(int failures) {
  int32_t pause = kFirstPause;
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return pause < kLongestPause ? pause : kLongestPause;
}

bool has_entry(Record* record, const char* line, const char* name) {
  return find_entry(record, 'L', line) != nullptr || (name != nullptr && find_entry(record, 'N', name) != nullptr);
}

}  // namespace

int login_pause(const char* line, const char* name, bool after_failure, int* failures) {
  Record record;
  read_record(&record);  // replaced in one step: no lock needed to read it
  int32_t now = clock_seconds();
  *failures = 0;
  int32_t last = 0;
  for (const Entry* e : {find_entry(&record, 'L', line), name[0] != '\0' ? find_entry(&record, 'N', name) : nullptr}) {
    if (e == nullptr || !is_recent(*e, now)) continue;
    if (e->failures > *failures) *failures = e->failures;
    if (e->last > last) last = e->last;
  }
  if (*failures == 0) return 0;
  // Counted from the last failure, and never longer than the pause itself
  // (a clock set back, or a last failure of a run whose clock ran fast).
  int32_t pause = pause_for(*failures), left = after_failure ? pause : last + pause - now;
  return static_cast<int>(left < 0 ? 0 : left > pause ? pause : left);
}

int note_login(const char* line, const char* name, bool accepted) {
  // A correct login with no failures on record changes nothing: the
  // record is not touched (nor made).
  Record record;
  read_record(&record);
  if (accepted && !has_entry(&record, line, name)) return 0;
  HeldLock lock;
  if (take_lock(kLockFile, DosLockWait::yes, &lock) != 0) return -1;
  read_record(&record);
  int32_t now = clock_seconds();
  for (const auto& [kind, key] : {std::pair<char, const char*>{'L', line}, {'N', name}}) {
    if (key == nullptr || key[0] == '\0') continue;
    if (accepted)
      clear_entry(&record, kind, key);
    else
      add_failure(&record, kind, key, now);
  }
  int result = write_record(record);
  release_lock(&lock);
  return result;
}
