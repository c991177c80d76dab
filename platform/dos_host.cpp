// The host calls of the DOS emulation, each behind the fault seam so that a
// test can make any one of them fail as the host would.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos_internal.h"
#include "platform/fault.h"

namespace dosemu {

namespace {
int last_error = 0;
}

int fail() {
  last_error = errno;
  return -1;
}

int fail_with(int error) {
  errno = error;
  return fail();
}

int host_open(const char* path, int flags, mode_t mode) {
  if (host_call_fails()) return fail();
  int fd;
  do fd = ::open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd < 0 ? fail() : fd;
}

ssize_t host_read(int fd, void* buf, size_t count) {
  if (host_call_fails()) return fail();
  ssize_t n;
  do n = ::read(fd, buf, count);
  while (n < 0 && errno == EINTR);
  return n < 0 ? fail() : n;
}

ssize_t host_write(int fd, const void* buf, size_t count) {
  if (host_call_fails()) return fail();
  const char* p = static_cast<const char*>(buf);
  size_t left = count;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    p += n;
    left -= static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(count);
}

int host_close(int fd) {
  if (host_call_fails()) {
    ::close(fd);  // the descriptor is gone either way, as after a real EIO
    return fail_with(EIO);
  }
  return ::close(fd) < 0 ? fail() : 0;
}

int host_stat(const char* path, struct stat* st) {
  if (host_call_fails()) return fail();
  return ::stat(path, st) < 0 ? fail() : 0;
}

int host_lstat(const char* path, struct stat* st) {
  if (host_call_fails()) return fail();
  return ::lstat(path, st) < 0 ? fail() : 0;
}

int host_mkdir(const char* path) {
  if (host_call_fails()) return fail();
  return ::mkdir(path, 0777) < 0 ? fail() : 0;
}

int host_unlink(const char* path) {
  if (host_call_fails()) return fail();
  return ::unlink(path) < 0 ? fail() : 0;
}

int host_rename(const char* from, const char* to) {
  if (host_call_fails()) return fail();
  return ::rename(from, to) < 0 ? fail() : 0;
}

int host_chdir(const char* path) {
  if (host_call_fails()) return fail();
  return ::chdir(path) < 0 ? fail() : 0;
}

off_t host_lseek(int fd, off_t offset, int whence) {
  if (host_call_fails()) return fail();
  off_t r = ::lseek(fd, offset, whence);
  return r < 0 ? fail() : r;
}

int host_dup(int fd) {
  if (host_call_fails()) return fail();
  int r = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return r < 0 ? fail() : r;
}

}  // namespace dosemu

int dos_errno() { return dosemu::last_error; }
