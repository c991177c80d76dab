// Loaded into the node's processes (LD_PRELOAD) by the tests of hosts whose
// file system takes fewer locks. NO_LOCKS names what the host refuses, in a
// list: "record", fcntl's record locks (open-file and process locks) fail
// with EINVAL, as on Linux before 3.15 and on some network and FUSE file
// systems; "flock", BSD locks fail with ENOLCK; "links", a file system
// without hard links nor renames that keep an existing name (FAT: EPERM,
// EINVAL), where no lock file can be made in one step.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool taken_away(const char* what) {
  const char* list = std::getenv("NO_LOCKS");
  return list != nullptr && std::strstr(list, what) != nullptr;
}

bool is_record_lock(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_GETLK || command == F_OFD_SETLK ||
         command == F_OFD_SETLKW || command == F_OFD_GETLK;
}

using Fcntl = int (*)(int, int, ...);

// The host's call of that name, with the one argument every command takes
// (an integer or a pointer, passed alike).
int host_fcntl(const char* name, int fd, int command, va_list arguments) {
  void* argument = va_arg(arguments, void*);
  if (is_record_lock(command) && taken_away("record")) {
    errno = EINVAL;
    return -1;
  }
  auto next = reinterpret_cast<Fcntl>(dlsym(RTLD_NEXT, name));
  return next(fd, command, argument);
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result = host_fcntl("fcntl", fd, command, arguments);
  va_end(arguments);
  return result;
}

extern "C" int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result = host_fcntl("fcntl64", fd, command, arguments);
  va_end(arguments);
  return result;
}

extern "C" int flock(int fd, int operation) {
  if (taken_away("flock")) {
    errno = ENOLCK;
    return -1;
  }
  auto next = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
  return next(fd, operation);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (taken_away("links")) {
    errno = EPERM;
    return -1;
  }
  auto next = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(dlsym(RTLD_NEXT, "linkat"));
  return next(from_dir, from, to_dir, to, flags);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (taken_away("links") && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  auto next = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(dlsym(RTLD_NEXT, "renameat2"));
  return next(from_dir, from, to_dir, to, flags);
}
