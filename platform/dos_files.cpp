// DOS files by handle: open, create, read, write, close and delete, with
// text ('t') or binary ('b') translation. Handles are unbuffered. Text
// translation is that of a DOS C library: on write each LF is stored as
// CR LF; on read CR LF becomes LF (a lone CR stays) and the byte 1Ah ends
// the file.
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/dos.h"
#include "platform/dos_internal.h"

namespace dosemu {

size_t encode_text(const uint8_t* in, size_t n, uint8_t* out) {
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\n') out[w++] = '\r';
    out[w++] = in[i];
  }
  return w;
}


// What the host says of the mapped file (a link below the node's own
// directories not followed): from the mapping when it looked at the file
// already. 0, or -1 with errno.
int state_of(const MappedPath& m, const PlacedPath& placed, struct stat* st) {
  if (m.last == Found::missing) return fail_with(ENOENT);
  if (m.last == Found::there && (placed.below_own || !S_ISLNK(m.last_state.st_mode))) {
    *st = m.last_state;
    return 0;
  }
  return host_statat(placed.dir, placed.name.c_str(), st, !placed.below_own);
}

int open_mapped_file(const MappedPath& m, int flags, mode_t mode) {
  PlacedPath placed;
  if (!place_path(m.host, &placed)) return -1;
  const char* name = placed.name.c_str();
  if (placed.below_own) flags |= O_NOFOLLOW;
  struct stat st;
  if (state_of(m, placed, &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail_with(ELOOP);
    if (S_ISDIR(st.st_mode)) return fail_with(EACCES);
    // The read-only attribute holds for everyone, as on DOS (the host's
    // super-user could write the file otherwise).
    if ((flags & O_ACCMODE) != O_RDONLY && !(st.st_mode & S_IWUSR)) return fail_with(EACCES);
  } else if (errno != ENOENT || !(flags & O_CREAT)) {
    return -1;
  } else {
    DirChange change = begin_dir_change(m.host);
    int fd = host_openat(placed.dir, name, m.host.c_str(), flags, mode);
    if (fd >= 0) end_dir_change(change, true);
    return fd;
  }
  return host_openat(placed.dir, name, m.host.c_str(), flags, mode);
}

namespace {

struct Handle {
  bool used = false;
  int fd = -1;  // -1 with Device::nul: reads are empty, writes discarded
  char translation = 'b';
  Device device = Device::none;
  bool has_carry = false;  // a byte read ahead after a final CR
  uint8_t carry = 0;
  bool at_end = false;  // 1Ah met in text mode
};

constexpr int kMaxHandles = 255;  // DOS: FILES=255, the most it takes (a job pass holds a claim on each job of its batch)
constexpr int kFirstFileHandle = 5;  // 0-4: standard devices
Handle handles[kMaxHandles];

bool valid_translation(char t) { return t == 't' || t == 'b'; }

Handle* lookup(int h) {
  if (h >= 0 && h < 3) {
    // The standard handles follow the console's wiring.
    static Handle standard[3];
    Handle& s = standard[h];
    s.used = true;
    s.fd = h;
    if (h == 1 && stdio_released()) s.fd = 2;
    s.device = h == 0 && stdio_released() ? Device::nul : Device::none;
    return &s;
  }
  if (h < kFirstFileHandle || h >= kMaxHandles || !handles[h].used) {
    fail_with(EBADF);
    return nullptr;
  }
  return &handles[h];
}

int new_handle(int fd, char translation, Device device) {
  for (int h = kFirstFileHandle; h < kMaxHandles; ++h) {
    if (!handles[h].used) {
      handles[h] = Handle{};
      handles[h].used = true;
      handles[h].fd = fd;
      handles[h].translation = translation;
      handles[h].device = device;
      return h;
    }
  }
  if (fd >= 0) host_close(fd);
  return fail_with(EMFILE);
}

int open_file(const MappedPath& m, int flags, int perm, char translation) {
  // DOS knows one permission, the read-only attribute; a file for its owner
  // alone (read and write for the owner, nothing for the others) is kept
  // so from the host's other users.
  mode_t mode = !(perm & S_IWUSR) ? 0444 : (perm & 077) == 0 ? 0600 : 0666;
  int fd = open_mapped_file(m, flags, mode);
  return fd < 0 ? -1 : new_handle(fd, translation, Device::none);
}

int open_any(const char* path, int flags, int perm, char translation) {
  if (!valid_translation(translation)) return fail_with(EINVAL);
  MappedPath m;
  if (!map_path(path, &m)) return fail();
  if (m.device == Device::nul) return new_handle(-1, translation, Device::nul);
  if (m.device == Device::con) {
    int fd = open_console((flags & O_ACCMODE) != O_RDONLY);
    return new_handle(fd, translation, fd < 0 ? Device::nul : Device::con);
  }
  return open_file(m, flags, perm, translation);
}

// A host path: no drive mapping, no devices.
int open_host(const char* host_path, int flags, int perm, char translation) {
  if (!valid_translation(translation)) return fail_with(EINVAL);
  if (host_path[0] != '/') return fail_with(ENOENT);
  MappedPath m;
  m.host = host_path;
  return open_file(m, flags, perm, translation);
}

DosFileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return DosFileKind::regular;
  if (S_ISDIR(mode)) return DosFileKind::directory;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return DosFileKind::device;
  if (S_ISFIFO(mode)) return DosFileKind::fifo;
  return S_ISSOCK(mode) ? DosFileKind::socket : DosFileKind::other;
}

// Anything but a regular file is refused before it is opened: the open
// of a FIFO waits for a writer, and a device may act on it. Should the
// name be something else by the time it is opened, O_NONBLOCK keeps that
// open from waiting (a regular file reads as ever with it) and the check
// of what was opened refuses it.
int open_regular(const MappedPath& m, char translation, DosFileKind* kind) {
  *kind = m.device != Device::none ? DosFileKind::device : DosFileKind::regular;
  if (*kind != DosFileKind::regular) return fail_with(EINVAL);
  struct stat st;
  if (host_stat(m.host.c_str(), &st) != 0) return -1;
  *kind = kind_of(st.st_mode);
  if (*kind != DosFileKind::regular) return fail_with(*kind == DosFileKind::directory ? EISDIR : EINVAL);
  int fd = open_mapped_file(m, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || (*kind = kind_of(st.st_mode)) != DosFileKind::regular) {
    host_close(fd);
    return fail_with(EINVAL);
  }
  return new_handle(fd, translation, Device::none);
}

// Reads raw bytes into out (after a carried byte) and turns them into text
// in place: CR LF -> LF, 1Ah ends the file.
ssize_t read_text(Handle* h, uint8_t* out, size_t count) {
  size_t produced = 0;
  while (produced == 0 && !h->at_end && count > 0) {
    size_t n = 0;
    if (h->has_carry) {
      out[n++] = h->carry;
      h->has_carry = false;
    }
    ssize_t r = host_read(h->fd, out + n, count - n);
    if (r < 0 && n == 0) return -1;
    if (r > 0) n += static_cast<size_t>(r);
    if (n == 0) return 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = out[i];
      if (b == kCtrlZ) {
        h->at_end = true;
        break;
      }
      if (b == '\r' && i + 1 < n && out[i + 1] == '\n') continue;
      if (b == '\r' && i + 1 == n) {
        uint8_t next;
        if (host_read(h->fd, &next, 1) == 1) {
          if (next == '\n') {
            b = '\n';
          } else {
            h->has_carry = true;
            h->carry = next;
          }
        }
      }
      out[produced++] = b;
    }
  }
  return static_cast<ssize_t>(produced);
}

ssize_t write_text(int fd, const uint8_t* in, size_t count) {
  uint8_t wire[512];
  for (size_t done = 0; done < count;) {
    size_t n = count - done < sizeof wire / 2 ? count - done : sizeof wire / 2;
    if (host_write_all(fd, wire, encode_text(in + done, n, wire)) < 0) return -1;
    done += n;
  }
  return static_cast<ssize_t>(count);
}

// The host descriptor of a handle on a file (not a device), or -1.
int file_descriptor(int handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (h->device != Device::none || h->fd < 0) return fail_with(EINVAL);
  return h->fd;
}

bool is_directory(const PlacedPath& placed) {
  struct stat st;
  return host_statat(placed.dir, placed.name.c_str(), &st, false) == 0 && S_ISDIR(st.st_mode);
}

// Renames a mapped file; only the old name must be a file. With replace
// false the new name must be free, tested and taken in one host call.
int rename_mapped(const MappedPath& from, const MappedPath& to, bool replace) {
  PlacedPath old_place, new_place;
  if (!place_path(from.host, &old_place) || !place_path(to.host, &new_place)) return -1;
  struct stat st;
  if (host_statat(old_place.dir, old_place.name.c_str(), &st, false) != 0) return -1;
  if (S_ISDIR(st.st_mode) || is_directory(new_place)) return fail_with(EACCES);
  DirChange removed = begin_dir_change(from.host), added = begin_dir_change(to.host);
  if (host_renameat(old_place.dir, old_place.name.c_str(), from.host.c_str(), new_place.dir, new_place.name.c_str(),
                    to.host.c_str(), replace) != 0)
    return -1;
  end_dir_change(removed, false);
  end_dir_change(added, true);
  return 0;
}

int commit_directory_of(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  std::string dir = slash == 0 || slash == std::string::npos ? "/" : host_path.substr(0, slash);
  int fd = host_open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  int r = host_fsync(fd);
  int error = errno;
  host_close(fd);
  return r == 0 ? 0 : fail_with(error);
}

}  // namespace

}  // namespace dosemu

using namespace dosemu;

namespace {

// The open(2) flags of a DOS access mode, -1 for none.
int access_flags(int access) {
  static const int flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  return access < DOS_RDONLY || access > DOS_RDWR ? -1 : flags[access];
}

}  // namespace

int dos_open(const char* path, int access, char translation) {
  if (access_flags(access) < 0) return fail_with(EINVAL);
  return open_any(path, access_flags(access), 0, translation);
}

int dos_creat(const char* path, int perm, char translation) {
  return open_any(path, O_WRONLY | O_CREAT | O_TRUNC, perm, translation);
}

int dos_open_host(const char* host_path, int access, char translation) {
  if (access_flags(access) < 0) return fail_with(EINVAL);
  return open_host(host_path, access_flags(access), 0, translation);
}

int dos_creat_host(const char* host_path, int perm, char translation) {
  return open_host(host_path, O_WRONLY | O_CREAT | O_TRUNC, perm, translation);
}

int dos_open_regular(const char* path, bool on_host, char translation, DosFileKind* kind) {
  *kind = DosFileKind::regular;
  if (!valid_translation(translation)) return fail_with(EINVAL);
  MappedPath m;
  if (on_host && path[0] != '/') return fail_with(ENOENT);
  if (on_host)
    m.host = path;
  else if (!map_path(path, &m))
    return fail();
  return open_regular(m, translation, kind);
}

const char* dos_file_kind_text(DosFileKind kind) {
  static const char* const kTexts[] = {"a regular file", "a directory", "a device", "a FIFO", "a socket",
                                       "not a regular file"};
  return kTexts[static_cast<int>(kind)];
}

int dos_read(int handle, void* buf, unsigned count) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (h->device == Device::nul) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  ssize_t n = h->translation == 't' ? read_text(h, out, count) : host_read(h->fd, out, count);
  return static_cast<int>(n);
}

int dos_write(int handle, const void* buf, unsigned count) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (h->device == Device::nul) return static_cast<int>(count);
  auto* in = static_cast<const uint8_t*>(buf);
  ssize_t n = h->translation == 't' ? write_text(h->fd, in, count) : host_write_all(h->fd, in, count);
  return static_cast<int>(n);
}

long dos_lseek(int handle, long offset, int origin) {
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (origin < 0 || origin > 2) return fail_with(EINVAL);
  if (h->fd < 0) return 0;
  off_t at = host_lseek(h->fd, offset, whence[origin]);
  if (at < 0) return -1;
  h->has_carry = false;
  h->at_end = false;
  return static_cast<long>(at);
}

long dos_filelength(int handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  struct stat st;
  if (h->fd < 0) return 0;
  if (::fstat(h->fd, &st) != 0) return fail();
  return static_cast<long>(st.st_size);
}

int dos_chsize(int handle, long size) {
  Handle* h = lookup(handle);
  if (!h || size < 0) return -1;
  if (h->fd < 0) return 0;  // a device has no length
  return host_ftruncate(h->fd, static_cast<off_t>(size));
}

int dos_close(int handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  if (handle < 3) return 0;  // the standard devices stay
  h->used = false;
  return h->fd >= 0 ? host_close(h->fd) : 0;
}

int dos_unlink(const char* path) {
  MappedPath m;
  if (!map_path(path, &m)) return fail();
  if (m.device != Device::none) return fail_with(EACCES);
  PlacedPath placed;
  if (!place_path(m.host, &placed)) return -1;
  struct stat st;
  if (m.last == Found::there) st = m.last_state;
  else if (m.last == Found::missing) return fail_with(ENOENT);
  else if (host_statat(placed.dir, placed.name.c_str(), &st, false) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return fail_with(EACCES);
  DirChange change = begin_dir_change(m.host);
  if (host_unlinkat(placed.dir, placed.name.c_str(), m.host.c_str()) != 0) return -1;
  end_dir_change(change, false);
  return 0;
}

int dos_rename(const char* old_path, const char* new_path) {
  MappedPath from, to;
  if (!map_path(old_path, &from) || !map_path(new_path, &to)) return fail();
  if (from.device != Device::none || to.device != Device::none) return fail_with(EACCES);
  return rename_mapped(from, to, false);
}

int dos_replace(const char* old_path, const char* new_path) {
  MappedPath from, to;
  if (!map_path(old_path, &from) || !map_path(new_path, &to)) return fail();
  if (from.device != Device::none || to.device != Device::none) return fail_with(EACCES);
  return rename_mapped(from, to, true);
}

int dos_creatnew(const char* path, int perm, char translation) {
  return open_any(path, O_WRONLY | O_CREAT | O_EXCL, perm, translation);
}

int dos_lock(int handle, long offset, long length, DosLockWait wait) {
  int fd = file_descriptor(handle);
  if (fd < 0) return -1;
  if (offset < 0 || length <= 0) return fail_with(EINVAL);
  if (host_lock(fd, F_WRLCK, offset, length, wait == DosLockWait::yes) == 0) return 0;
  // Held by another handle: DOS's lock violation, whichever way the host says it.
  return errno == EAGAIN || errno == EACCES ? fail_with(EACCES) : -1;
}

int dos_lock_whole(int handle, DosLockWait wait) {
  int fd = file_descriptor(handle);
  if (fd < 0) return -1;
  if (host_flock(fd, LOCK_EX | (wait == DosLockWait::yes ? 0 : LOCK_NB)) == 0) return 0;
  return errno == EWOULDBLOCK ? fail_with(EACCES) : -1;
}

int dos_unlock(int handle, long offset, long length) {
  int fd = file_descriptor(handle);
  if (fd < 0) return -1;
  if (offset < 0 || length <= 0) return fail_with(EINVAL);
  return host_lock(fd, F_UNLCK, offset, length, false);
}

int dos_commit(int handle) {
  Handle* h = lookup(handle);
  if (!h) return -1;
  return h->fd >= 0 && h->device == Device::none ? host_fsync(h->fd) : 0;
}

bool dos_same_file(int handle, const char* path) {
  int fd = file_descriptor(handle);
  MappedPath m;
  if (fd < 0 || !map_path(path, &m) || m.device != Device::none) return false;
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && host_stat(m.host.c_str(), &named) == 0 && open_file.st_dev == named.st_dev &&
         open_file.st_ino == named.st_ino;
}

int dos_commit_name(const char* path) {
  MappedPath m;
  if (!map_path(path, &m)) return fail();
  if (m.device != Device::none) return 0;
  return commit_directory_of(m.host);
}

long dos_seek(int handle, long offset) {
  Handle* h = lookup(handle);
  if (!h || offset < 0) return -1;
  if (h->fd < 0) return 0;
  if (h->translation != 'b') return fail_with(EINVAL);  // a text file's offsets are not its bytes
  return static_cast<long>(host_lseek(h->fd, static_cast<off_t>(offset), SEEK_SET));
}

int64_t dos_file_written(int handle) {
  Handle* h = lookup(handle);
  if (!h || h->fd < 0) return -1;
  struct stat st;
  if (::fstat(h->fd, &st) != 0) return fail();
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

int dos_touch(int handle) {
  Handle* h = lookup(handle);
  if (!h || h->fd < 0) return -1;
  return host_touch(h->fd);
}

long long dos_disk_free(const char* path) {
  MappedPath m;
  if (!map_path(path, &m) || m.device != Device::none) return fail();
  long long bytes = 0;
  if (host_free_bytes(m.host.c_str(), &bytes) != 0) return -1;
  const char* cap = std::getenv("PC_DISK_FREE");
  if (cap != nullptr && *cap != '\0') {
    long long most = std::atoll(cap);
    if (most >= 0 && most < bytes) bytes = most;
  }
  return bytes;
}

long dos_file_age(int handle) {
  int64_t written = dos_file_written(handle);
  if (written < 0) return -1;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  int64_t age = now - written / 1000000000;
  return age > 0 ? static_cast<long>(age) : 0;
}
