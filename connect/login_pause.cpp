// The record of failed logins, and the pauses it asks for.
#include "connect/login_pause.h"

#include <cstdio>
#include <cstring>

#include "local/host.h"
#include "local/lock.h"
#include "local/temp.h"
#include "platform/clock.h"

namespace {

constexpr char kRecord[] = "uulogins.rec";
constexpr char kLockFile[] = "uulogins.lok";  // not ".lck": NAME.LCK is a neighbour's lock
constexpr int kMaxEntries = 256;  // sources with failures in the last day
constexpr int kMaxFailures = 999;
constexpr int kFirstPause = 5;
constexpr int kLongestPause = 300;
constexpr int32_t kForgetAfter = 24 * 3600;
// Runs started at different moments read whole seconds a second apart.
constexpr int32_t kClockSlack = 2;
constexpr int kIpv6Groups = 8;

struct Entry {
  char kind;  // as LoginSource's
  char key[kLoginKeySize];
  int failures;
  int32_t last;  // clock seconds of the last failure
  int served;    // 1: the run that noted it waited its pause out in full
};

struct Record {
  Entry entries[kMaxEntries];
  int count = 0;
};

// A line that cannot be read as an entry is passed over, and so are the
// entries for login names that earlier versions kept ('N').
void read_record(Record* record) {
  record->count = 0;
  DosFile* f = open_stream(kRecord, "r", 't');
  if (f == nullptr) return;
  char line[96];
  while (record->count < kMaxEntries && dos_fgets(line, sizeof line, f) != nullptr) {
    Entry e{};
    long last = 0;
    if (sscanf(line, "%c %39s %d %ld %d", &e.kind, e.key, &e.failures, &last, &e.served) < 4 || e.failures <= 0)
      continue;
    if (e.kind != 'A' && e.kind != 'L') continue;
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
    int n = snprintf(line, sizeof line, "%c %s %d %ld %d\n", e.kind, e.key, e.failures, static_cast<long>(e.last),
                     e.served != 0 ? 1 : 0);
    written = dos_write(handle, line, static_cast<unsigned>(n)) == n;
  }
  if (written) return replace_with_temp(handle, temp, kRecord);
  dos_close(handle);
  dos_unlink(temp);
  return -1;
}

Entry* find_entry(Record* record, const LoginSource& source) {
  for (int i = 0; i < record->count; ++i) {
    Entry& e = record->entries[i];
    if (e.kind == source.kind && strcmp(e.key, source.key) == 0) return &e;
  }
  return nullptr;
}

bool is_recent(const Entry& e, int32_t now) { return now - e.last <= kForgetAfter; }

// One more failure in a row (a fresh row when the last is old). A full
// record gives up its oldest entry.
Entry* add_failure(Record* record, const LoginSource& source, int32_t now) {
  Entry* e = find_entry(record, source);
  if (e == nullptr) {
    if (record->count < kMaxEntries) {
      e = &record->entries[record->count++];
    } else {
      e = &record->entries[0];
      for (Entry& other : record->entries)
        if (other.last < e->last) e = &other;
    }
    *e = Entry{source.kind, "", 0, now, 0};
    snprintf(e->key, sizeof e->key, "%s", source.key);
  }
  if (!is_recent(*e, now)) e->failures = 0;
  if (e->failures < kMaxFailures) ++e->failures;
  e->last = now;
  e->served = 0;
  return e;
}

void clear_entry(Record* record, const LoginSource& source) {
  Entry* e = find_entry(record, source);
  if (e != nullptr) *e = record->entries[--record->count];
}

// What is left of the pause after the entry's last failure: none once the
// run that noted it has waited it out. A last failure further ahead of
// this clock than the pause itself (a run whose clock ran fast, a host
// clock set back) is no pause this run can count: it is over.
int pause_left(const Entry* e, int32_t now) {
  if (e == nullptr || e->served != 0 || !is_recent(*e, now)) return 0;
  int32_t pause = login_pause_for(e->failures);
  int32_t left = e->last + pause - now;
  if (left > pause + kClockSlack || left <= 0) return 0;
  return static_cast<int>(left < pause ? left : pause);
}

// The groups of an IPv6 address as written ("2001:db8::7"), the elided
// zeros ("::") filled in; a dotted IPv4 tail counts as two. The number of
// groups, or -1 when the text is none.
int ipv6_groups(const char* text, char groups[kIpv6Groups][5]) {
  const char* gap = strstr(text, "::");
  char head[64] = "", tail[64] = "";
  snprintf(head, sizeof head, "%.*s", static_cast<int>(gap ? gap - text : strlen(text)), text);
  if (gap) snprintf(tail, sizeof tail, "%s", gap + 2);
  char parts[2][kIpv6Groups][5] = {};
  int counts[2] = {0, 0};
  char* sides[2] = {head, tail};
  for (int side = 0; side < 2; ++side) {
    char* save = nullptr;
    for (char* g = strtok_r(sides[side], ":", &save); g != nullptr; g = strtok_r(nullptr, ":", &save)) {
      int width = strchr(g, '.') ? 2 : 1;
      if (strlen(g) > 4 && width == 1) return -1;
      if (counts[side] + width > kIpv6Groups) return -1;
      snprintf(parts[side][counts[side]], 5, "%s", width == 1 ? g : "0");
      counts[side] += width;
    }
  }
  int zeros = kIpv6Groups - counts[0] - counts[1];
  if (zeros < 0 || (gap == nullptr && zeros != 0)) return -1;
  int n = 0;
  for (int i = 0; i < counts[0]; ++i) snprintf(groups[n++], 5, "%s", parts[0][i]);
  for (int i = 0; i < zeros; ++i) snprintf(groups[n++], 5, "0");
  for (int i = 0; i < counts[1]; ++i) snprintf(groups[n++], 5, "%s", parts[1][i]);
  return n;
}

// Rewrites the record under its lock with change applied to what it
// holds then. 0, or -1 (the lock or the record could not be had).
template <class Change>
int rewrite(Change change) {
  HeldLock lock;
  if (take_lock(kLockFile, DosLockWait::yes, &lock) != 0) return -1;
  Record record;
  read_record(&record);
  int result = change(&record) ? write_record(record) : 0;
  release_lock(&lock);
  return result;
}

}  // namespace

LoginSource login_source(const char* line, const char* address) {
  LoginSource s{};
  if (address == nullptr || address[0] == '\0') {
    s.kind = 'L';
    snprintf(s.key, sizeof s.key, "%s", line[0] != '\0' ? line : "-");
    snprintf(s.shown, sizeof s.shown, "%s", s.key);
    return s;
  }
  s.kind = 'A';
  snprintf(s.shown, sizeof s.shown, "%s", address);
  char groups[kIpv6Groups][5];
  if (strchr(address, ':') != nullptr && ipv6_groups(address, groups) == kIpv6Groups)
    snprintf(s.key, sizeof s.key, "%s:%s:%s:%s::/64", groups[0], groups[1], groups[2], groups[3]);
  else
    snprintf(s.key, sizeof s.key, "%s", address);
  return s;
}

int login_pause_for(int failures) {
  int pause = kFirstPause;
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return pause < kLongestPause ? pause : kLongestPause;
}

// The record is replaced in one step: no lock is needed to read it.
int login_pause_left(const LoginSource& source) {
  Record record;
  read_record(&record);
  return pause_left(find_entry(&record, source), clock_seconds());
}

int note_login(const LoginSource& source, bool accepted, int* failures) {
  *failures = 0;
  Record record;
  read_record(&record);
  if (accepted && find_entry(&record, source) == nullptr) return 0;
  return rewrite([&](Record* r) {
    if (accepted)
      clear_entry(r, source);
    else
      *failures = add_failure(r, source, clock_seconds())->failures;
    return true;
  });
}

int note_pause_over(const LoginSource& source, int failures) {
  return rewrite([&](Record* r) {
    Entry* e = find_entry(r, source);
    if (e == nullptr || e->failures != failures) return false;
    e->served = 1;
    return true;
  });
}
