// The power cut's journal: the committed state of the files below the
// drive, kept by file identity (the host's inode number while the file has
// a name, an identity of the journal's own once its last name goes, so a
// new file that gets the number again is another file), and put back at the
// cut. It reaches the host directly: it stands in for the disk below the
// table, and its own work must not count as the program's calls.
#include "platform/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos_internal.h"

namespace {

using Id = uint64_t;

enum class Kind { file, directory, link };

// A file or symbolic link as committed (a link's bytes are its target).
struct FileState {
  Kind kind = Kind::file;
  std::string bytes;
  mode_t mode = 0644;
  timespec written{};
};

// A directory as committed: each name and the identity it stands for.
struct DirState {
  std::map<std::string, Id> names;
};

struct Journal {
  bool armed = false;
  bool off = false;          // the power has gone
  bool end_process = false;  // armed from the environment
  PowerCut kind = PowerCut::names_lost;
  long countdown = 0;
  long calls = 0;
  std::vector<long> marks;
  std::string root;
  Id root_id = 0;
  Id next_own_id = Id{1} << 62;
  std::unordered_map<Id, FileState> files;
  std::unordered_map<Id, DirState> dirs;
};
Journal journal;

Id id_of(const struct stat& st) { return static_cast<Id>(st.st_ino); }

bool read_whole(int fd, std::string* out) {
  out->clear();
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The file's bytes as it holds them now (the page cache's view).
bool take_file(int fd, const struct stat& st) {
  FileState state;
  state.mode = st.st_mode & 07777;
  state.written = st.st_mtim;
  if (!read_whole(fd, &state.bytes)) return false;
  journal.files[id_of(st)] = std::move(state);
  return true;
}

bool take_link(int dir_fd, const char* name, const struct stat& st) {
  FileState state;
  state.kind = Kind::link;
  char target[4096];
  ssize_t n = ::readlinkat(dir_fd, name, target, sizeof target);
  if (n < 0) return false;
  state.bytes.assign(target, static_cast<size_t>(n));
  journal.files[id_of(st)] = std::move(state);
  return true;
}

// The names of the open directory as they stand now. With whole, every file
// and directory below is taken too (arming); otherwise a file or directory
// the journal does not know is one made since and never committed: empty.
void take_directory(int dir_fd, const struct stat& st, bool whole) {
  DirState state;
  int scan_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = scan_fd < 0 ? nullptr : ::fdopendir(scan_fd);
  if (dir == nullptr) {
    if (scan_fd >= 0) ::close(scan_fd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat child;
    if (::fstatat(dir_fd, e->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(child.st_mode)) {
      if (whole) {
        int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        take_directory(fd, child, true);
        ::close(fd);
      } else {
        journal.dirs.try_emplace(id_of(child));
      }
    } else if (S_ISREG(child.st_mode)) {
      if (whole) {
        int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !take_file(fd, child)) {
          if (fd >= 0) ::close(fd);
          continue;
        }
        ::close(fd);
      } else if (!journal.files.count(id_of(child))) {
        FileState empty;
        empty.mode = child.st_mode & 07777;
        empty.written = child.st_mtim;
        journal.files[id_of(child)] = empty;
      }
    } else if (S_ISLNK(child.st_mode)) {
      if (!take_link(dir_fd, e->d_name, child)) continue;
    } else {
      continue;  // sockets and pipes hold nothing a cut could lose
    }
    state.names[e->d_name] = id_of(child);
  }
  ::closedir(dir);
  journal.dirs[id_of(st)] = std::move(state);
}

// A descriptor of the same file open for reading (the program's may be
// open for writing only).
int reopen_for_reading(int fd, bool directory) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::open(proc, O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
}

// The file's identity goes to one of the journal's own: its number is free
// for the host to give again.
void retire(Id id) {
  Id own = journal.next_own_id++;
  auto file = journal.files.find(id);
  if (file != journal.files.end()) {
    journal.files[own] = std::move(file->second);
    journal.files.erase(id);
  }
  for (auto& [dir_id, dir] : journal.dirs)
    for (auto& [name, named] : dir.names)
      if (named == id) named = own;
}

// --- putting the committed state back ---------------------------------------

void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      ::closedir(dir);
      for (const std::string& name : names) remove_tree(path + "/" + name);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool same_bytes(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  std::string now;
  bool same = fd >= 0 && read_whole(fd, &now) && now == bytes;
  if (fd >= 0) ::close(fd);
  return same;
}

// Writes the bytes into the file at path, the same file when it is still
// there (descriptors the program holds stay on it), else a new one.
void put_file(const std::string& path, const FileState& state, bool same_file) {
  if (!same_file) remove_tree(path);
  if (!same_file || !same_bytes(path, state.bytes)) {
    ::chmod(path.c_str(), 0600);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (size_t done = 0; done < state.bytes.size();) {
      ssize_t n = ::write(fd, state.bytes.data() + done, state.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  ::chmod(path.c_str(), state.mode);
  timespec times[2] = {state.written, state.written};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void put_directory(const std::string& path, const DirState& state, std::map<Id, std::string>* placed) {
  std::vector<std::string> now;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) now.push_back(e->d_name);
    ::closedir(dir);
  }
  for (const std::string& name : now)
    if (!state.names.count(name)) remove_tree(path + "/" + name);
  for (const auto& [name, id] : state.names) {
    std::string child = path + "/" + name;
    struct stat st;
    bool there = ::lstat(child.c_str(), &st) == 0;
    auto dir = journal.dirs.find(id);
    if (dir != journal.dirs.end()) {
      if (there && !S_ISDIR(st.st_mode)) remove_tree(child), there = false;
      if (!there) ::mkdir(child.c_str(), 0777);
      put_directory(child, dir->second, placed);
      continue;
    }
    auto file = journal.files.find(id);
    if (file == journal.files.end()) continue;  // of a kind the journal leaves as it is
    if (auto link = placed->find(id); link != placed->end()) {
      remove_tree(child);
      ::link(link->second.c_str(), child.c_str());  // a second name of one file
      continue;
    }
    if (file->second.kind == Kind::link) {
      remove_tree(child);
      if (::symlink(file->second.bytes.c_str(), child.c_str()) != 0) continue;
    } else {
      put_file(child, file->second, there && S_ISREG(st.st_mode) && id_of(st) == id);
    }
    (*placed)[id] = child;
  }
}

// The directories below dir as they stand, taken as committed: the host
// wrote them to the disk on its own.
void take_names_below(int dir_fd, const struct stat& st) {
  take_directory(dir_fd, st, false);
  auto names = journal.dirs.find(id_of(st));
  if (names == journal.dirs.end()) return;
  for (const auto& [name, id] : std::map<std::string, Id>(names->second.names)) {
    struct stat child;
    if (::fstatat(dir_fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(child.st_mode)) continue;
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    take_names_below(fd, child);
    ::close(fd);
  }
}

// At the program's end (`exiting`) the run reads no directory again, and
// the names it kept may be destroyed already.
void cut(bool exiting = false) {
  journal.off = true;
  if (journal.kind == PowerCut::names_kept) {
    int fd = ::open(journal.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) take_names_below(fd, st);
    if (fd >= 0) ::close(fd);
  }
  std::map<Id, std::string> placed;
  auto root = journal.dirs.find(journal.root_id);
  if (root != journal.dirs.end()) put_directory(journal.root, root->second, &placed);
  journal.files.clear();
  journal.dirs.clear();
  if (!exiting) dosemu::forget_dir_names();  // the directories changed behind the program's back
  if (journal.end_process) ::kill(::getpid(), SIGKILL);
}

bool arm(long nth, const char* root, PowerCut kind) {
  journal = Journal{};
  journal.kind = kind;
  if (nth <= 0 || root == nullptr) return false;
  int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  journal.root = root;
  while (journal.root.size() > 1 && journal.root.back() == '/') journal.root.pop_back();
  journal.root_id = id_of(st);
  take_directory(fd, st, true);
  ::close(fd);
  journal.countdown = nth;
  journal.armed = true;
  return true;
}

// PC_POWER_CUT=N: this run's Nth host call cuts the power, or its end
// does when it makes fewer calls (the power goes after the program ended,
// before the disk had what it was not told to commit); "N:names": with the
// names kept. "never": the journal only, its commits the journal's.
void cut_at_program_end() {
  if (journal.armed && !journal.off && journal.countdown > 0) {
    journal.end_process = false;  // it ends already
    cut(true);
  }
}

struct FromEnvironment {
  FromEnvironment() {
    const char* setting = std::getenv("PC_POWER_CUT");
    const char* root = std::getenv("PC_DRIVE_ROOT");
    if (setting == nullptr || *setting == '\0') return;
    bool never = std::strcmp(setting, "never") == 0;
    long nth = never ? 1 : std::atol(setting);
    PowerCut kind = std::strstr(setting, ":names") != nullptr ? PowerCut::names_kept : PowerCut::names_lost;
    ::unsetenv("PC_POWER_CUT");  // the programs this one starts are not armed
    if (!arm(nth, root != nullptr && *root != '\0' ? root : "/", kind)) return;
    journal.end_process = true;
    if (never) {
      journal.countdown = 0;  // counts down to nothing
    } else {
      std::atexit(cut_at_program_end);
    }
  }
} from_environment;

}  // namespace

void host_power_cut(long nth, const char* root, PowerCut kind) { arm(nth, root, kind); }

void host_power_cut_now() {
  if (journal.armed && !journal.off) cut();
}

bool host_power_was_cut() { return journal.off; }

void host_power_on() { journal = Journal{}; }

long host_power_calls() { return journal.calls; }

const std::vector<long>& host_power_marks() { return journal.marks; }

bool host_power_fails(HostCall call) {
  if (!journal.armed) return false;
  if (!journal.off) {
    ++journal.calls;
    if (call == HostCall::fsync) journal.marks.push_back(journal.calls);
    if (journal.countdown == 0) return false;  // a journal with no cut to come
    if (--journal.countdown > 0) return false;
    cut();
  }
  errno = EIO;
  return true;
}

bool host_power_journal() { return journal.armed && !journal.off; }

bool power_name_is_free(const char* path) {
  struct stat st;
  return host_power_journal() && ::lstat(path, &st) != 0 && errno == ENOENT;
}

void power_created(int fd, const char* path) {
  if (!host_power_journal()) return;
  struct stat st;
  if (fd >= 0 ? ::fstat(fd, &st) != 0 : ::lstat(path, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    journal.dirs[id_of(st)] = DirState{};
  } else {
    FileState empty;
    empty.mode = st.st_mode & 07777;
    empty.written = st.st_mtim;
    journal.files[id_of(st)] = empty;
  }
}

unsigned long long power_last_name(const char* path, const char* from) {
  struct stat st, incoming;
  if (!host_power_journal() || ::lstat(path, &st) != 0) return 0;
  if (from != nullptr && ::lstat(from, &incoming) == 0 && id_of(incoming) == id_of(st)) return 0;  // one file already
  return !S_ISDIR(st.st_mode) && st.st_nlink <= 1 ? id_of(st) : 0;
}

void power_name_gone(unsigned long long file) {
  if (file != 0 && host_power_journal()) retire(file);
}

void power_committed(int fd) {
  struct stat st;
  if (!host_power_journal() || ::fstat(fd, &st) != 0) return;
  bool directory = S_ISDIR(st.st_mode);
  if (!directory && !S_ISREG(st.st_mode)) return;
  int reading = reopen_for_reading(fd, directory);
  if (reading < 0) return;
  if (directory) {
    take_directory(reading, st, false);
  } else {
    take_file(reading, st);
  }
  ::close(reading);
}
