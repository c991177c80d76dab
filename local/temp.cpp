// Temporary files under names of their run's own, and records rewritten
// through them.
#include "local/temp.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/host.h"
#include "local/lock.h"
#include "local/log.h"
#include "local/ndir.h"

namespace {

constexpr long kPidRange = 10000000L;  // seven digits: every process id of the host fits
constexpr int kCounts = 100;           // a run's temporaries in one directory: T00 to T99
constexpr int kMaxAbandoned = 64;      // removed at one start; the next run does the rest

// This run's last count, so that its next temporary takes the next name.
int last_count = 0;

int temp_path(char* path, int size, const char* dir, int dir_length, char letter, int count) {
  const char* separator = dir_length > 0 && dir[dir_length - 1] != '\\' && dir[dir_length - 1] != '/' ? "\\" : "";
  int n = std::snprintf(path, static_cast<size_t>(size), "%.*s%s%c%07ld.T%02d", dir_length, dir, separator, letter,
                        dos_getpid() % kPidRange, count);
  return n >= 0 && n < size ? 0 : -1;
}

// Creates the next free name of this run's in the directory (dir_length
// characters of dir): a name of this run's that is taken was left by an
// earlier run of the same process id, and the next is tried.
int create_in(char* path, int size, const char* dir, int dir_length, char letter, int permission, char translation) {
  for (int i = 0; i < kCounts; ++i) {
    last_count = (last_count + 1) % kCounts;
    if (temp_path(path, size, dir, dir_length, letter, last_count) != 0) return dos_failure(ENAMETOOLONG);
    int handle = dos_creatnew(path, permission, translation);
    if (handle < 0 && dos_errno() == EEXIST) continue;
    return handle < 0 ? -1 : hold_new_file(handle, path);
  }
  return -1;  // dos_errno() EEXIST: every name of this run's is taken
}

}  // namespace

int create_temp(TempFile* temp, const char* dir, char letter, int permission, char translation) {
  temp->handle = create_in(temp->path, sizeof temp->path, dir, static_cast<int>(std::strlen(dir)), letter, permission,
                           translation);
  if (temp->handle < 0) temp->path[0] = '\0';
  return temp->handle < 0 ? -1 : 0;
}

void remove_temp(TempFile* temp) {
  if (temp->handle < 0) return;
  dos_unlink(temp->path);  // while it is held, so no other run can take the name meanwhile
  release_temp(temp);
}

void release_temp(TempFile* temp) {
  if (temp->handle >= 0) dos_close(temp->handle);
  temp->handle = -1;
  temp->path[0] = '\0';
}

int create_temp_beside(const char* path, char letter, char translation, char* temp) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return create_in(temp, kTempPathSize, path, static_cast<int>(name - path), letter, 0666, translation);
}

// The failure that stops it stays dos_errno(): the removal of the
// temporary after it does not change it when it works.
int replace_with_temp(int handle, const char* temp, const char* path) {
  bool ok = dos_commit(handle) == 0;
  ok = dos_close(handle) == 0 && ok;
  if (ok && dos_replace(temp, path) == 0) return dos_commit_name(path);
  dos_unlink(temp);
  return -1;
}

bool is_temp_name(const char* name) {
  if (std::strlen(name) != 12 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (int i = 1; i < 8; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return name[8] == '.' && (name[9] == 'T' || name[9] == 't') && std::isdigit(static_cast<unsigned char>(name[10])) &&
         std::isdigit(static_cast<unsigned char>(name[11]));
}

void remove_abandoned_temps(const char* dir) {
  char names[kMaxAbandoned][kDosNameSize];
  int count = 0;
  DirHandle* listing = open_dir(dir);
  if (listing == nullptr) return;
  for (DirEntry* entry; count < kMaxAbandoned && (entry = read_dir(listing)) != nullptr;)
    if (is_temp_name(entry->name)) std::snprintf(names[count++], kDosNameSize, "%s", entry->name);
  close_dir(listing);
  for (int i = 0; i < count; ++i) {
    char path[kTempPathSize];
    if (std::snprintf(path, sizeof path, "%s\\%s", dir, names[i]) >= static_cast<int>(sizeof path)) continue;
    HeldLock lock;
    // Removed while it is held, so that no run can take the name in
    // between.
    if (claim_abandoned(path, std::strtol(names[i] + 1, nullptr, 10) % kPidRange, &lock) == Claim::mine &&
        dos_unlink(path) == 0)
      logmsg(kLogCall, "Removed %s, a temporary left by a run that ended before it was done", path);
    release_lock(&lock);
  }
}
