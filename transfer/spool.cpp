// Spool naming and the two spool scans: C. work files for the neighbour of
// this session, X. execute files waiting from any neighbour.
#include "transfer/spool.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "local/entry.h"
#include "local/host.h"
#include "local/ndir.h"
#include "local/log.h"
#include "transfer/owners.h"

void spool_name(char* destination, char kind, const char* system, long sequence) {
  snprintf(destination, kXferTextSize, "%c.%.7s%04ld", kind, system, sequence);
}

namespace {

using EntryTrace = void (*)(const char* name, const char* pattern);

void trace_work_entry(const char* name, const char*) { logmsg(kLogStates, "scandir: %s", name); }

// The work files held in this call (their jobs were refused) and the jobs
// the pass keeps for another try: the scans pass them over.
constexpr int kMaxHeld = 256;
char held[kMaxHeld][kWorkNameSize];
int held_count = 0;

bool is_held(const char* name) {
  for (int i = 0; i < held_count; ++i)
    if (strcmp(held[i], name) == 0) return true;
  return false;
}

constexpr int kPatternSize = 16;

// kind_prefix followed by the first six characters of the neighbour's name,
// as the traces show what a scan looks for.
void scan_pattern(char* pattern, const char* kind_prefix) {
  snprintf(pattern, kPatternSize, "%s%.6s", kind_prefix, session.remote_name);
}

// Each listing reads the systems file's names afresh for the rule of whose
// file is whose.
DirHandle* open_spool() {
  reload_spool_owners();
  DirHandle* dir = open_dir(settings.spooldir);
  if (dir == nullptr) dos_fprintf(dos_stderr(), "couldn't open dir %s\n", settings.spooldir);
  return dir;
}

// Reads on, in directory order, to the next file of the kind that belongs
// to the neighbour and is not held; its name goes into work_name. False at
// the end of the listing.
bool next_spool_entry(DirHandle* dir, const char* kind_prefix, EntryTrace trace) {
  char pattern[kPatternSize];
  scan_pattern(pattern, kind_prefix);
  DirEntry* entry;
  while ((entry = read_dir(dir)) != nullptr) {
    trace(entry->name, pattern);
    if (strncmp(entry->name, kind_prefix, 2) == 0 && spool_file_of(entry->name, session.remote_name) &&
        !is_held(entry->name))
      break;
  }
  if (entry != nullptr) snprintf(session.work_name, sizeof session.work_name, "%s", entry->name);
  return entry != nullptr;
}

// Looks through the spool directory for the first file of the kind that
// belongs to the neighbour and is not held. -1: the directory could not be
// listed; 0: no such entry; 1: found.
int find_spool_entry(const char* kind_prefix, EntryTrace trace) {
  DirHandle* dir = open_spool();
  if (dir == nullptr) return -1;
  bool found = next_spool_entry(dir, kind_prefix, trace);
  close_dir(dir);
  return found ? 1 : 0;
}

// The job pass's listing, kept open from one job to the next: the pass
// reads the spool once, however many jobs it holds. A job the pass has run
// is gone from the directory; one it left (its file could not be removed)
// lies behind the listing and is not met again in the same pass.
DirHandle* job_listing = nullptr;

// The neighbour a job file belongs to, or nullptr when it is none's.
const char* job_owner(const char* local) {
  const char* owner = spool_file_owner(local);
  if (owner == nullptr && spool_file_of(local, session.remote_name)) owner = session.remote_name;
  return owner;
}

}  // namespace

char scandir() {
  int found = find_spool_entry("c_", trace_work_entry);
  if (found < 0) return 'A';
  if (found == 0) return 'Q';
  logmsg(kLogStates, "scandir: match!!");
  // A stream left open by an earlier scan (answer_hangup scans, then state
  // B scans again) is closed so that no file handle is lost.
  if (session.work_stream != nullptr) dos_fclose(session.work_stream);
  session.work_stream = open_stream(session.work_name, "r", 't');
  return session.work_stream != nullptr ? 'S' : 'Y';
}

void refusal_record_name(char* record, const char* work) {
  snprintf(record, kDosNameSize, "%s", work);
  if (record[0] != '\0' && record[1] == '_') record[1] = '!';
}

void release_held_files() { held_count = 0; }

namespace {

int hold_entry(const char* name) {
  if (is_held(name)) return 0;
  if (held_count == kMaxHeld) return -1;
  snprintf(held[held_count++], kWorkNameSize, "%s", name);
  return 0;
}

}  // namespace

int hold_work_file(const char* work, const char* reply, const char* source, const char* destination) {
  char record[kDosNameSize];
  refusal_record_name(record, work);
  DosFile* f = open_stream(record, "w", 't');
  if (f != nullptr) {
    dos_fprintf(f, "%s %s %s\n", reply, source, destination);
    dos_fclose(f);
  }
  return hold_entry(work);
}

void pass_over_job(const char* job) { hold_entry(job); }

void rewrite_name(char* rewrite, const char* name) {
  snprintf(rewrite, kDosNameSize, "%s", name);
  if (rewrite[0] != '\0' && rewrite[1] == '_') rewrite[1] = '~';
}

int put_rewrite_in_place(const char* rewrite, const char* name) {
  if (dos_replace(rewrite, name) == 0) return 0;
  dos_unlink(rewrite);
  return -1;
}

void drop_refusal_record(const char* work) {
  char record[kDosNameSize];
  refusal_record_name(record, work);
  dos_unlink(record);
}

bool dscandir(char* owner, int size) {
  if (job_listing == nullptr) job_listing = open_spool();
  if (job_listing == nullptr) return false;
  while (DirEntry* entry = read_dir(job_listing)) {
    logmsg(kLogStates, "dscandir: file = %s cname = x_", entry->name);
    bool waits = strncmp(entry->name, "x_", 2) == 0 && !is_held(entry->name);
    const char* whose = waits ? job_owner(entry->name) : nullptr;
    if (whose == nullptr) continue;
    snprintf(session.work_name, sizeof session.work_name, "%s", entry->name);
    snprintf(owner, static_cast<size_t>(size), "%s", whose);
    logmsg(kLogStates, "dscandir: match!!");
    return true;
  }
  end_dscandir();
  return false;
}

void end_dscandir() {
  if (job_listing != nullptr) close_dir(job_listing);
  job_listing = nullptr;
}

namespace {

// The neighbours that have work, for a walk over the systems file that calls
// "any": one listing of the spool answers every line, instead of a listing
// for each. It keeps the first eight characters of each work file's name
// ("c_" and six of the neighbour's), each once.
constexpr int kMaxWorkOwners = 1024;
constexpr int kOwnerSize = 9;

struct WorkOwners {
  bool listed = false;
  bool whole = false;  // every work file's owner is in the table
  int count = 0;
  char prefixes[kMaxWorkOwners][kOwnerSize];
} owners;

bool owner_listed(const char* prefix) {
  for (int i = 0; i < owners.count; ++i)
    if (strcmp(owners.prefixes[i], prefix) == 0) return true;
  return false;
}

void list_work_owners() {
  owners.listed = true;
  owners.count = 0;
  owners.whole = false;
  reload_spool_owners();
  DirHandle* dir = open_dir(settings.spooldir);
  if (dir == nullptr) return;  // each scan says so
  bool whole = true;
  for (DirEntry* entry; (entry = read_dir(dir)) != nullptr;) {
    if (strncmp(entry->name, "c_", 2) != 0) continue;
    char prefix[kOwnerSize];
    snprintf(prefix, sizeof prefix, "%s", entry->name);
    if (owner_listed(prefix)) continue;
    if (owners.count == kMaxWorkOwners) whole = false;
    else snprintf(owners.prefixes[owners.count++], kOwnerSize, "%s", prefix);
  }
  close_dir(dir);
  owners.whole = whole;
}

}  // namespace

bool may_have_work() {
  if (!owners.listed) list_work_owners();
  if (!owners.whole) return true;
  for (int i = 0; i < owners.count; ++i)
    if (spool_file_of(owners.prefixes[i], session.remote_name)) return true;
  return false;
}

void forget_work_owners() { owners.listed = false; }

bool names_a_device(const char* name) {
  char base[9];
  size_t length = strcspn(name, ".");
  if (length >= sizeof base) return false;
  for (size_t i = 0; i < length; ++i) base[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
  base[length] = '\0';
  for (const char* device : {"CON", "NUL", "PRN", "AUX", "CLOCK$"}) {
    if (strcmp(base, device) == 0) return true;
  }
  bool numbered = strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0;
  return numbered && length == 4 && base[3] >= '1' && base[3] <= '9';
}
