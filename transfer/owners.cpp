// Whose spool file is this: the one rule every scan of the spool uses.
#include "transfer/owners.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"

namespace {

constexpr int kMaxOwners = 1024;
constexpr int kLocalKeeps = 6;  // characters of a name in a local name
constexpr int kSpoolKeeps = 7;  // ... and in a spool name

// A character as the local name has it: dos_name makes '.' a '_' and
// capitals small.
char local_char(char c) { return c == '.' ? '_' : static_cast<char>(tolower(static_cast<unsigned char>(c))); }

// The neighbours of the systems file, read once per listing, each also as
// far as a spool name keeps it, in local characters, for the scans that
// ask about every file of a large spool.
struct Owners {
  bool loaded = false;
  int count = 0;
  char names[kMaxOwners][kNeighbourNameSize];
  int lines[kMaxOwners];
  char kept[kMaxOwners][kSpoolKeeps + 1];
  int kept_length[kMaxOwners];
} owners;

void load_owners() {
  if (owners.loaded) return;
  owners.loaded = true;
  int count = read_neighbours(owners.names, kMaxOwners, owners.lines);
  owners.count = count > 0 ? count : 0;
  for (int i = 0; i < owners.count; ++i) {
    int n = 0;
    for (; n < kSpoolKeeps && owners.names[i][n] != '\0'; ++n) owners.kept[i][n] = local_char(owners.names[i][n]);
    owners.kept[i][n] = '\0';
    owners.kept_length[i] = n;
  }
}

int kept_length(const char* name, int keeps) {
  int length = static_cast<int>(strlen(name));
  return length < keeps ? length : keeps;
}

bool begins_with(const char* text, const char* name, int length) {
  for (int i = 0; i < length; ++i)
    if (text[i] == '\0' || local_char(text[i]) != local_char(name[i])) return false;
  return true;
}

// True when the name part of a spool or local name (text, length
// characters) was made for the neighbour: it begins with the neighbour's
// name as far as the name keeps it, and with no longer neighbour's.
bool name_part_of(const char* text, int length, const char* neighbour, int keeps) {
  int own = kept_length(neighbour, keeps);
  if (own == 0 || own > length || !begins_with(text, neighbour, own)) return false;
  load_owners();
  char first = local_char(text[0]);
  for (int i = 0; i < owners.count; ++i) {
    int other = owners.kept_length[i] < keeps ? owners.kept_length[i] : keeps;
    if (other <= own || other > length || owners.kept[i][0] != first) continue;
    if (begins_with(text, owners.kept[i], other)) return false;
  }
  return true;
}

bool is_spool_file_name(const char* local) {
  return local[0] != '\0' && strchr("cdx", local[0]) != nullptr && local[1] == '_';
}

// What follows the last directory separator.
const char* base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

}  // namespace

// The same six characters, or a shorter name that the longer continues
// with digits only.
bool neighbours_indistinct(const char* a, const char* b) {
  int la = kept_length(a, kLocalKeeps), lb = kept_length(b, kLocalKeeps);
  const char* shorter = la <= lb ? a : b;
  const char* longer = la <= lb ? b : a;
  int ls = la <= lb ? la : lb, ll = la <= lb ? lb : la;
  if (ls == 0 || !begins_with(longer, shorter, ls)) return false;
  for (int i = ls; i < ll; ++i)
    if (!isdigit(static_cast<unsigned char>(longer[i]))) return false;
  return true;
}

bool spool_file_of(const char* local, const char* neighbour) {
  if (!is_spool_file_name(local)) return false;
  int length = static_cast<int>(strcspn(local + 2, "."));
  return name_part_of(local + 2, length < kLocalKeeps ? length : kLocalKeeps, neighbour, kLocalKeeps);
}

bool spool_name_of(const char* spool_name, const char* neighbour) {
  const char* base = base_name(spool_name);
  char local[kDosNameSize];
  dos_name(local, base);
  if (!spool_file_of(local, neighbour)) return false;
  return name_part_of(base + 2, static_cast<int>(strlen(base + 2)), neighbour, kSpoolKeeps);
}

const char* spool_file_owner(const char* local) {
  load_owners();
  for (int i = 0; i < owners.count; ++i)
    if (spool_file_of(local, owners.names[i])) return owners.names[i];
  return nullptr;
}

void reload_spool_owners() { owners.loaded = false; }

int find_indistinct_neighbours(IndistinctPair* pair) {
  reload_spool_owners();
  load_owners();
  for (int j = 1; j < owners.count; ++j) {
    for (int i = 0; i < j; ++i) {
      if (!neighbours_indistinct(owners.names[i], owners.names[j])) continue;
      snprintf(pair->first, sizeof pair->first, "%s", owners.names[i]);
      snprintf(pair->second, sizeof pair->second, "%s", owners.names[j]);
      pair->first_line = owners.lines[i];
      pair->second_line = owners.lines[j];
      return 0;
    }
  }
  return -1;
}

bool describe_indistinct_neighbours(char* out, int size) {
  IndistinctPair pair;
  if (find_indistinct_neighbours(&pair) != 0) return false;
  char path[kJoinedPathSize] = "", shown[128];
  join_path(path, settings.confdir, "systems");
  path_for_user(shown, sizeof shown, path);
  snprintf(out, static_cast<size_t>(size),
           "the systems file %s names %s (line %d) and %s (line %d), whose spool files cannot be told apart "
           "(a spool file keeps six characters of a name, then the job's number): rename one of them",
           shown, pair.first, pair.first_line, pair.second, pair.second_line);
  return true;
}
