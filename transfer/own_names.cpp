// The node's own spool names, one row a kind.
#include "transfer/own_names.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/ndir.h"
#include "local/temp.h"
#include "transfer/incoming.h"
#include "transfer/queued.h"
#include "transfer/received.h"

namespace {

// The extension of a local name that is the mark and two digits.
bool has_marked_extension(const char* local, char mark) {
  const char* dot = strrchr(local, '.');
  return dot != nullptr && strlen(dot) == 4 && dot[1] == mark && isdigit(static_cast<unsigned char>(dot[2])) &&
         isdigit(static_cast<unsigned char>(dot[3]));
}

bool is_fixed_name(const char* local) {
  static const char* const kFixed[] = {"logfile",     "syslog",       "callstat",     "callstat.new",
                                       "uunames.lst", "uulogins.rec", "uulogins.lok", kIncomingDir, kNeighbourLockDir};
  for (const char* own : kFixed)
    if (strcmp(local, own) == 0) return true;
  return false;
}

// The node's lock files ("WORK.LCK", "uunames.LCK", ...; earlier versions
// kept the neighbours' conversation locks here too).
bool is_lock_file(const char* local) {
  const char* dot = strrchr(local, '.');
  return dot != nullptr && strcasecmp(dot, ".lck") == 0;
}

bool is_work_file(const char* local) { return strncmp(local, "c_", 2) == 0; }
// A job's claim where the locks are lock files ("l_hub000.001").
bool is_claim_lock(const char* local) { return strncmp(local, "l_", 2) == 0; }
bool is_refusal_record(const char* local) { return strncmp(local, "c!", 2) == 0; }
// Also the ".tmp" names earlier versions gave them.
bool is_temporary(const char* local) {
  const char* dot = strrchr(local, '.');
  return is_temp_name(local) || (dot != nullptr && strcmp(dot, ".tmp") == 0);
}
bool is_rewrite(const char* local) { return strncmp(local, "c~", 2) == 0 || strncmp(local, "x~", 2) == 0; }

void remove_leftover(const char* local, const char* what) {
  if (dos_unlink(local) == 0) logmsg(kLogCall, "Removed %s, left by %s", local, what);
}

void repair_temporary(const char* local) { remove_leftover(local, "an interrupted rewrite"); }

void repair_moved_copy(const char* local) {
  if (!is_queued_for_sending(local)) remove_leftover(local, "an interrupted move");
}

// Only where the locks are lock files, and then only one whose run is gone.
void repair_lock_file(const char* local) {
  if (remove_abandoned_lock(local) == 0) logmsg(kLogCall, "Removed %s, left by a run that was killed", local);
}

void repair_free_name(const char* local) {
  if (!is_noted_received_file(local)) remove_leftover(local, "a neighbour: kept under a free name, of no job");
}

struct OwnKind {
  const char* what;
  bool (*is)(const char* local);
  long age;                            // a leftover younger than this is left alone
  void (*repair)(const char* local);  // nullptr: nothing to put right
};

// Rewrites first: a rewritten work file names the moved copies.
constexpr OwnKind kOwnKinds[] = {
    {"a log, the call status, the note of received names, the login record", is_fixed_name, 0, nullptr},
    {"a lock file", is_lock_file, 0, repair_lock_file},
    {"a job's claim", is_claim_lock, 0, repair_lock_file},
    {"a work file", is_work_file, 0, nullptr},
    {"a refusal record", is_refusal_record, 0, nullptr},
    {"a rewrite of a work or job file", is_rewrite, kLeftoverAge, finish_rewrite},
    {"a temporary of a rewrite", is_temporary, kLeftoverAge, repair_temporary},
    {"a moved copy of a queued file", is_moved_copy_name, kLeftoverAge, repair_moved_copy},
    {"a received file under a free name", is_free_spool_name, kOrphanAge, repair_free_name},
};

}  // namespace

void moved_copy_spool_name(char* out, int size, const char* source, int n) {
  snprintf(out, static_cast<size_t>(size), "%.8s.~%02d", source, n);
}

bool is_moved_copy_name(const char* local) { return has_marked_extension(local, '~'); }

void free_spool_name(char* out, int size, const char* local, int base, int n) {
  snprintf(out, static_cast<size_t>(size), "%.*s.$%02d", base, local, n);
}

bool is_free_spool_name(const char* local) {
  return (local[0] == 'd' || local[0] == 'x') && local[1] == '_' && has_marked_extension(local, '$');
}

bool is_own_spool_name(const char* local) {
  for (const OwnKind& kind : kOwnKinds)
    if (kind.is(local)) return true;
  return false;
}

void repair_own_names() {
  for (const OwnKind& kind : kOwnKinds) {
    if (kind.repair == nullptr) continue;
    // The names are gathered first: a repair may list the spool itself.
    constexpr int kMaxLeftovers = 64;
    char found[kMaxLeftovers][kDosNameSize];
    int count = 0;
    DirHandle* dir = open_dir(settings.spooldir);
    if (dir == nullptr) return;
    for (DirEntry* entry; count < kMaxLeftovers && (entry = read_dir(dir)) != nullptr;)
      if (kind.is(entry->name) && entry_age(dir->find_buffer) >= kind.age)
        snprintf(found[count++], kDosNameSize, "%s", entry->name);
    close_dir(dir);
    for (int i = 0; i < count; ++i) kind.repair(found[i]);
  }
}
