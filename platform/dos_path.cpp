// DOS paths on the host file system, and the current directory.
//
// Drive C: is the host directory $PC_DRIVE_ROOT (default the host root).
// '\' and '/' both separate; a leading separator (after an optional drive
// prefix) starts at the drive root, anything else at the emulated current
// directory. Existing names are found whatever their case, component by
// component; a missing name is used as given, so new files keep the case
// the program wrote. ".." never climbs above the drive root. The device
// names CON and NUL (any case, any extension, in any directory) name the
// console and the null device, as on DOS.
//
// The emulated current directory is kept as its components below the root,
// and the host's own current directory is kept in step with it.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace dosemu {

namespace {

using Components = std::vector<std::string>;

bool root_known = false;
std::string root_setting;  // PC_DRIVE_ROOT as last seen
std::string root;          // resolved, no trailing '/'
Components cwd;
std::string start_dir;  // the host's current directory when the program started

std::string host_path_of(const Components& parts) {
  std::string path = root;
  for (const auto& p : parts) path += "/" + p;
  return path.empty() ? "/" : path;
}

// The emulated current directory starts where the host process stands when
// that lies on the drive, else at the drive root.
void init_cwd() {
  cwd.clear();
  char here[4096];
  if (!host_getcwd(here, sizeof here)) return;
  std::string h = here;
  if (h.compare(0, root.size(), root) != 0) return;
  if (h.size() > root.size() && h[root.size()] != '/') return;
  size_t i = root.size();
  while (i < h.size()) {
    size_t j = h.find('/', i + 1);
    if (j == std::string::npos) j = h.size();
    if (j > i + 1) cwd.push_back(h.substr(i + 1, j - i - 1));
    i = j;
  }
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_device_name(const std::string& name, Device* device) {
  std::string base = name.substr(0, name.find('.'));
  if (strcasecmp(base.c_str(), "con") == 0) *device = Device::con;
  else if (strcasecmp(base.c_str(), "nul") == 0) *device = Device::nul;
  else return false;
  return true;
}

// The directories met on the way to a file, each found once: a path of
// the spool, MAILDIR or the news tree goes through the same few
// directories thousands of times in a job pass, and looking each one up
// again would cost a host call per directory for every file. A directory
// is remembered under its parent and the name as written, with the
// spelling the host stores; the node never removes or renames a
// directory, so what was found stays true. A name not found is not
// remembered (it may be made later).
constexpr size_t kKnownDirectories = 64;
struct KnownDirectory {
  std::string key;  // the parent's host path, '/', the name as written
  std::string stored;
};
std::vector<KnownDirectory> known_directories;

std::string directory_key(const Components& parent, const std::string& name) {
  return host_path_of(parent) + "/" + name;
}

bool known_directory(const Components& parent, const std::string& name, std::string* stored) {
  std::string key = directory_key(parent, name);
  for (const auto& d : known_directories) {
    if (d.key == key) {
      *stored = d.stored;
      return true;
    }
  }
  return false;
}

void remember_directory(const Components& parent, const std::string& name, const std::string& stored) {
  if (known_directories.size() == kKnownDirectories) known_directories.erase(known_directories.begin());
  known_directories.push_back({directory_key(parent, name), stored});
}

// Splits and resolves a DOS path into host components below the root.
bool map_components(const char* dos_path, Components* parts, Device* device, MappedPath* found = nullptr) {
  *device = Device::none;
  drive_root();
  const char* p = dos_path;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') p += 2;
  *parts = is_separator(*p) ? Components{} : cwd;
  while (*p) {
    while (is_separator(*p)) ++p;
    const char* end = p;
    while (*end && !is_separator(*end)) ++end;
    std::string name(p, end);
    p = end;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (parts->empty()) {
        fail_with(ENOENT);
        return false;
      }
      parts->pop_back();
      continue;
    }
    bool last = *p == '\0' || (is_separator(*p) && p[1] == '\0');
    if (last && is_device_name(name, device)) return true;
    std::string stored;
    if (last || !known_directory(*parts, name, &stored)) {
      if (!find_name(host_path_of(*parts), name.c_str(), &stored, last ? found : nullptr)) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        stored = name;
      } else if (!last) {
        remember_directory(*parts, name, stored);
      }
    }
    parts->push_back(stored);
  }
  return true;
}

}  // namespace

const std::string& drive_root() {
  const char* setting = std::getenv("PC_DRIVE_ROOT");
  std::string now = setting && *setting ? setting : "/";
  if (root_known && now == root_setting) return root;
  if (!root_known) {
    // Before the first change of directory: every DOS path is mapped
    // through here.
    char here[4096];
    start_dir = host_getcwd(here, sizeof here) ? here : "/";
  }
  root_known = true;
  root_setting = now;
  known_directories.clear();
  char resolved[4096];
  root = host_realpath(now.c_str(), resolved) ? resolved : now;
  while (!root.empty() && root.back() == '/') root.pop_back();
  init_cwd();
  return root;
}

bool find_name(const std::string& host_dir, const char* name, std::string* stored, MappedPath* state) {
  struct stat st;
  std::string exact = host_dir + (host_dir == "/" ? "" : "/") + name;
  if (host_lstat(exact.c_str(), &st) == 0) {
    *stored = name;
    if (state != nullptr) {
      state->last = Found::there;
      state->last_state = st;
    }
    return true;
  }
  if (errno != ENOENT) return false;
  bool found = find_spelling(host_dir, name, stored);
  if (state != nullptr && !found && errno == ENOENT) state->last = Found::missing;
  return found;
}

bool map_path(const char* dos_path, MappedPath* out) {
  Components parts;
  out->last = Found::unknown;
  if (!map_components(dos_path, &parts, &out->device, out)) return false;
  out->host = host_path_of(parts);
  return true;
}

}  // namespace dosemu

using namespace dosemu;

int dos_getcwd(char* buf, int size) {
  drive_root();
  std::string text = "C:";
  for (const auto& p : cwd) text += "\\" + p;
  if (cwd.empty()) text += "\\";
  if (static_cast<int>(text.size()) + 1 > size) return fail_with(ERANGE);
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return 0;
}

int dos_chdir(const char* path) {
  Components parts;
  Device device;
  if (!*path) return fail_with(ENOENT);
  if (!map_components(path, &parts, &device)) return fail();
  if (device != Device::none) return fail_with(ENOTDIR);
  if (host_chdir(host_path_of(parts).c_str()) != 0) return -1;
  cwd = parts;
  return 0;
}

int dos_host_path(const char* path, char* out, int size) {
  MappedPath m;
  out[0] = '\0';
  if (!map_path(path, &m)) return fail();
  if (static_cast<int>(m.host.size()) + 1 > size) return fail_with(ENAMETOOLONG);
  std::memcpy(out, m.host.c_str(), m.host.size() + 1);
  return 0;
}

int dos_host_file(const char* typed, char* out, int size) {
  drive_root();
  std::string path = typed[0] == '/' ? typed : start_dir + (start_dir == "/" ? "" : "/") + typed;
  if (static_cast<int>(path.size()) + 1 > size) return fail_with(ENAMETOOLONG);
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

int dos_mkdir(const char* path) {
  MappedPath m;
  if (!map_path(path, &m)) return fail();
  if (m.device != Device::none) return fail_with(EEXIST);
  DirChange change = begin_dir_change(m.host);
  if (mkdir_mapped(m) != 0) return -1;
  end_dir_change(change, true);
  return 0;
}
