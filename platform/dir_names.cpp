// The names of a few host directories, kept for the case-blind lookup of a
// name that is not there under its own spelling. DOS finds a file whatever
// the case of its name, so a name that is missing as spelt must be looked
// for among all the directory's names; a program that creates files one
// after another in one large directory (the spool, a day's news) would read
// the whole directory again for every one. The names read once serve while
// the directory's own times say that nothing else changed it; the changes
// this program makes are followed as they are made.
#include <dirent.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "platform/dos_internal.h"

namespace dosemu {

namespace {

// The names of one directory by their lower-case form: the first spelling
// the directory gave, and how many spellings it holds.
struct Spelling {
  std::string stored;
  int count = 0;
};

struct DirNames {
  std::string dir;  // host path; empty: the slot is free
  struct stat state {};
  std::unordered_map<std::string, Spelling> names;
  unsigned last_use = 0;
};

constexpr int kSlots = 8;
DirNames slots[kSlots];
unsigned use_counter = 0;

std::string lower(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

DirNames* slot_of(const std::string& dir) {
  for (auto& s : slots)
    if (!s.dir.empty() && s.dir == dir) return &s;
  return nullptr;
}

void add_name(DirNames* s, const std::string& name) {
  Spelling& spelling = s->names[lower(name)];
  if (spelling.count++ == 0) spelling.stored = name;
}

// Reads the directory into its slot, or into the one used least lately.
DirNames* read_names(const std::string& dir, const struct stat& state) {
  DirNames* pick = slot_of(dir);
  if (pick == nullptr) {
    pick = &slots[0];
    for (auto& s : slots)
      if (s.last_use < pick->last_use) pick = &s;
  }
  pick->dir.clear();
  pick->names.clear();
  DIR* d = host_opendir(dir.c_str());
  if (d == nullptr) {
    fail();
    return nullptr;
  }
  while (const dirent* e = host_readdir(d)) add_name(pick, e->d_name);
  host_closedir(d);
  pick->dir = dir;
  pick->state = state;
  return pick;
}

}  // namespace

bool find_spelling(const std::string& host_dir, const char* name, std::string* stored) {
  struct stat state;
  if (host_stat(host_dir.c_str(), &state) != 0) return false;
  DirNames* s = slot_of(host_dir);
  if (s == nullptr || !unchanged(s->state, state)) s = read_names(host_dir, state);
  if (s == nullptr) return false;
  s->last_use = ++use_counter;
  auto found = s->names.find(lower(name));
  if (found == s->names.end()) {
    errno = ENOENT;
    return false;
  }
  *stored = found->second.stored;
  return true;
}

DirChange begin_dir_change(const std::string& host_path) {
  DirChange change;
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return change;
  change.dir = slash == 0 ? "/" : host_path.substr(0, slash);
  change.name = host_path.substr(slash + 1);
  DirNames* s = slot_of(change.dir);
  struct stat state;
  change.known = s != nullptr && host_stat(change.dir.c_str(), &state) == 0 && unchanged(s->state, state);
  return change;
}

void end_dir_change(const DirChange& change, bool added) {
  DirNames* s = slot_of(change.dir);
  if (s == nullptr) return;
  struct stat state;
  if (!change.known || host_stat(change.dir.c_str(), &state) != 0) {
    s->dir.clear();  // read again when next needed
    return;
  }
  if (added) {
    add_name(s, change.name);
  } else {
    auto found = s->names.find(lower(change.name));
    if (found != s->names.end() && --found->second.count == 0) {
      s->names.erase(found);
    } else if (found != s->names.end() && found->second.stored == change.name) {
      s->dir.clear();  // another spelling is left: which one, the directory tells
      return;
    }
  }
  s->state = state;
}

void forget_dir_names() {
  for (auto& s : slots) s.dir.clear();
}

}  // namespace dosemu
