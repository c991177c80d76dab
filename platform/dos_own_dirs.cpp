// The directories of the node's own (dos_keep_links_out): below one, every
// file is opened, made, renamed and removed through the descriptor of its
// directory, reached without following a symbolic link, and its own name
// is never followed as a link either.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace dosemu {

namespace {

std::vector<std::string> own_dirs;  // host paths, no trailing '/'

// The own directory a host path lies below (not the directory itself), the
// longest when one holds another; nullptr for none.
const std::string* own_dir_above(const std::string& host) {
  const std::string* found = nullptr;
  for (const std::string& dir : own_dirs) {
    bool below = host.size() > dir.size() + 1 && host.compare(0, dir.size(), dir) == 0 && host[dir.size()] == '/';
    if (below && (found == nullptr || dir.size() > found->size())) found = &dir;
  }
  return found;
}

// The directories below the own ones reached lately, kept open: a job
// pass makes and removes thousands of files in a few directories (the
// spool, MAILDIR, a day of the news tree), and reaching the directory
// again for each would cost two host calls a file. A directory removed
// since (a news reader expiring a day) is reached afresh.
struct OpenDir {
  std::string path;
  int fd;
};
constexpr size_t kOpenDirs = 8;
std::vector<OpenDir> open_dirs;

bool still_there(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

int reach_dir(const std::string& own, const std::string& between) {
  std::string path = own + "/" + between;
  for (auto it = open_dirs.begin(); it != open_dirs.end(); ++it) {
    if (it->path != path) continue;
    if (still_there(it->fd)) return it->fd;
    host_close(it->fd);
    open_dirs.erase(it);
    break;
  }
  int fd = host_open_beneath(own.c_str(), between.c_str());
  if (fd < 0) return -1;
  if (open_dirs.size() == kOpenDirs) {
    host_close(open_dirs.front().fd);
    open_dirs.erase(open_dirs.begin());
  }
  open_dirs.push_back({path, fd});
  return fd;
}

void forget_open_dirs() {
  for (const OpenDir& d : open_dirs) host_close(d.fd);
  open_dirs.clear();
}

}  // namespace

bool place_path(const std::string& host, PlacedPath* out) {
  const std::string* own = own_dir_above(host);
  if (own == nullptr) {
    out->name = host;
    return true;
  }
  size_t slash = host.rfind('/');
  std::string between = slash > own->size() ? host.substr(own->size() + 1, slash - own->size() - 1) : "";
  out->dir = reach_dir(*own, between);
  if (out->dir < 0) {
    out->dir = AT_FDCWD;
    return false;
  }
  out->name = host.substr(slash + 1);
  out->below_own = true;
  return true;
}

int mkdir_mapped(const MappedPath& m) {
  PlacedPath placed;
  if (!place_path(m.host, &placed)) return -1;
  return host_mkdirat(placed.dir, placed.name.c_str(), m.host.c_str());
}

}  // namespace dosemu

using namespace dosemu;

int dos_keep_links_out(const char* const* dirs, int count) {
  own_dirs.clear();
  forget_open_dirs();
  for (int i = 0; i < count; ++i) {
    MappedPath m;
    if (dirs[i] == nullptr) continue;
    if (!map_path(dirs[i], &m)) return fail();
    if (m.device != Device::none) return fail_with(ENOTDIR);
    while (m.host.size() > 1 && m.host.back() == '/') m.host.pop_back();
    own_dirs.push_back(m.host);
  }
  return 0;
}
