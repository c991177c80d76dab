// The table of host calls: each one named, asked of the fault plan first,
// retried when a signal interrupts it, and remembered when it fails.
#include "platform/host_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <linux/openat2.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

#include "platform/fault.h"
#include "platform/power_cut.h"

namespace {

// Wraps POSIX and Linux calls so that they share one path: a wrapper hands its enum value and a
// lambda to through_table, which counts the call, lets a test fail it, runs the lambda and keeps
// the error. Closing a descriptor or a directory goes round that path, because it must release its
// object and run just once. Names and counters are indexed by the enum value. Wrappers that
// create, remove, replace or flush files also tell the power-cut journal, asking about a name
// before the host call changes it and reporting after it succeeds.
constexpr const char* kNames[] = {
    "open",     "read",   "write",     "close",     "stat",   "lstat",   "mkdir",      "unlink",     "rename",
    "chdir",    "lseek",  "dup",       "dup2",      "getcwd", "realpath", "opendir",   "readdir",    "closedir",
    "fopen",    "poll",   "fcntl",     "ioctl",     "tcgetattr", "tcsetattr", "openpt", "symlink",   "watch",
    "resolve",  "socket", "setsockopt", "getsockopt", "getsockname", "connect", "bind",   "listen",     "accept",     "signal",
    "ftruncate", "readlink", "execv", "setrlimit", "fsync", "lock", "statvfs", "futimens", "spawn", "waitpid",
    "beneath",  "openat2", "flock", "kill", "getpeername",
};
// Catches a missing or extra name, but not a swapped pair: the names must stand in the order of
// the enum, since both lookups use the position as the value.
static_assert(std::size(kNames) == static_cast<size_t>(HostCall::count), "one name for each host call");

// A later success leaves this alone, so it may be older than the last call; clear it first to tell
// a new failure from an old one.
int last_error = 0;

// How many times each call has been made (asked of the plan), for the
// benchmarks that say what a piece of work costs in host calls.
long made[static_cast<size_t>(HostCall::count)];

// The power cut of a test, then the fault plan: true when the call fails.
bool plan_fails(HostCall call) {
  // Counted before the outcome is known, so planned failures are included. When the power cut
  // fails the call, the fault plan is not asked about it.
  ++made[static_cast<size_t>(call)];
  return host_power_fails(call) || host_call_fails(call);
}

// Not failures: a non-blocking call that has nothing to do now.
bool only_not_now(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

// The failure test follows the result type: null for pointers such as DIR* or FILE*, negative for
// numbers. A host function that reports failure otherwise must be converted inside its lambda.
template <class R>
bool failed(R r) {
  if constexpr (std::is_pointer_v<R>) {
    return r == nullptr;
  } else {
    return r < 0;
  }
}

template <class R>
R failure_value() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(-1);
  }
}

// The one way every call goes: the fault plan, the call (again while a
// signal interrupts it), the error remembered.
template <class F>
auto through_table(HostCall call, F host) -> decltype(host()) {
  using R = decltype(host());
  // Asked once, before the loop, so retries after a signal neither count again nor use up a
  // planned fault. A planned failure never runs the lambda; the caller sees the errno the plan
  // left.
  if (plan_fails(call)) {
    if (!only_not_now(errno)) last_error = errno;
    return failure_value<R>();
  }
  R r;
  do {
    // Cleared so that errno tells something only about this attempt: a stale EINTR would repeat
    // the call, and a null from readdir at the end of a directory would look like an error.
    errno = 0;
    r = host();
  } while (failed(r) && errno == EINTR);
  // A failed result with errno still 0 is not remembered, nor is EAGAIN or EINPROGRESS; the caller
  // still gets the failure value with errno as it is.
  if (failed(r) && errno != 0 && !only_not_now(errno)) last_error = errno;
  return r;
}

}  // namespace

// HostCall::count and values outside the table give "?" instead of reading past the array.
const char* host_call_name(HostCall call) {
  size_t i = static_cast<size_t>(call);
  return i < std::size(kNames) ? kNames[i] : "?";
}

HostCall host_call_named(const char* name) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (std::strcmp(kNames[i], name) == 0) return static_cast<HostCall>(i);
  }
  return HostCall::count;
}

// The total adds up nested calls too: host_open_beneath with a non-empty below normally adds one
// to "beneath" and one to "openat2", so two in all.
long host_calls_made(HostCall call) {
  if (call != HostCall::count) return made[static_cast<size_t>(call)];
  long all = 0;
  for (long n : made) all += n;
  return all;
}

int host_last_error() { return last_error; }

void host_clear_error() { last_error = 0; }

int host_failure(int error) {
  last_error = error;
  errno = error;
  return -1;
}

// The path serves twice, as the name to open relative to the current directory and as the whole
// path for the journal.
int host_open(const char* path, int flags, mode_t mode) { return host_openat(AT_FDCWD, path, path, flags, mode); }

ssize_t host_read(int fd, void* buf, size_t n) {
  return through_table(HostCall::read, [&] { return ::read(fd, buf, n); });
}

ssize_t host_write(int fd, const void* buf, size_t n) {
  return through_table(HostCall::write, [&] { return ::write(fd, buf, n); });
}

// Repeats partial writes: of 10 bytes, if the first write takes 4, the next starts at p + 4 with 6
// left. Each round is a counted "write", so a plan can fail one in the middle, and after -1 some
// bytes may already be written. With n of 0 no call is made.
ssize_t host_write_all(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t left = n;
  while (left > 0) {
    ssize_t done = host_write(fd, p, left);
    // A write that takes nothing without an error would loop forever, so it is turned into EIO.
    if (done == 0) return host_failure(EIO);
    if (done < 0) return -1;
    p += done;
    left -= static_cast<size_t>(done);
  }
  return static_cast<ssize_t>(n);
}

// A negative descriptor counts as closed already, so an owner may pass its -1 for "never opened"
// without a check.
int host_close(int fd) {
  if (fd < 0) return 0;
  if (plan_fails(HostCall::close)) {
    ::close(fd);  // the descriptor is gone either way
    return host_failure(EIO);
  }
  // Not retried: after EINTR the descriptor is already closed on Linux.
  return ::close(fd) < 0 ? host_failure(errno) : 0;
}

int host_stat(const char* path, struct stat* st) {
  return through_table(HostCall::stat, [&] { return ::stat(path, st); });
}

int host_lstat(const char* path, struct stat* st) {
  return through_table(HostCall::lstat, [&] { return ::lstat(path, st); });
}

int host_mkdir(const char* path) { return host_mkdirat(AT_FDCWD, path, path); }

int host_unlink(const char* path) { return host_unlinkat(AT_FDCWD, path, path); }

int host_rename(const char* from, const char* to) {
  return host_renameat(AT_FDCWD, from, from, AT_FDCWD, to, to, true);
}

int host_chdir(const char* path) {
  return through_table(HostCall::chdir, [&] { return ::chdir(path); });
}

int host_rename_new(const char* from, const char* to) {
  return host_renameat(AT_FDCWD, from, from, AT_FDCWD, to, to, false);
}

namespace {

// One component after another, each opened without following a link: the
// way below root where openat2 is missing. Takes over dir (closed here).
int open_by_steps(int dir, const char* below) {
  std::string rest = below;
  for (size_t at = 0; dir >= 0 && at < rest.size();) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved because fstatat and close below may change errno before the caller reads it.
    int error = errno;
    struct stat st;
    // O_PATH with O_NOFOLLOW would take a link itself: O_DIRECTORY makes
    // that ENOTDIR, told apart here from a plain file in the way.
    if (next < 0 && error == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      error = ELOOP;
    ::close(dir);
    dir = next;
    errno = error;
  }
  return dir;
}

}  // namespace

int host_open_beneath(const char* root, const char* below) {
  return through_table(HostCall::beneath, [&] {
    int top = ::open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // An empty below means root itself, so its descriptor goes to the caller as the result;
    // otherwise top is only a starting point and must be closed.
    if (top < 0 || *below == '\0') return top;
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    // Made through the table on its own, so a plan can fail "openat2" with ENOSYS and exercise the
    // steps below on a kernel that has the call.
    int dir = through_table(HostCall::openat2,
                            [&] { return static_cast<int>(::syscall(SYS_openat2, top, below, &how, sizeof how)); });
    // Errors such as ELOOP or ENOENT are real answers about the path and end the search; only
    // ENOSYS and EPERM lead to the step-by-step way.
    if (dir >= 0 || (errno != ENOSYS && errno != EPERM)) {
      int error = errno;
      ::close(top);
      errno = error;
      return dir;
    }
    return open_by_steps(top, below);
  });
}

int host_openat(int dir, const char* name, const char* path, int flags, mode_t mode) {
  // Must be asked before the open: afterwards the name exists, and a new file could not be told
  // from an old one.
  bool creates = (flags & O_CREAT) && power_name_is_free(path);
  int fd = through_table(HostCall::open, [&] { return ::openat(dir, name, flags | O_CLOEXEC, mode); });
  if (creates && fd >= 0) power_created(fd, path);
  return fd;
}

int host_statat(int dir, const char* name, struct stat* st, bool follow) {
  return through_table(follow ? HostCall::stat : HostCall::lstat,
                       [&] { return ::fstatat(dir, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW); });
}

int host_mkdirat(int dir, const char* name, const char* path) {
  // The mode 0777 is cut down by the process's umask. The journal gets -1 below because making a
  // directory yields no descriptor.
  int r = through_table(HostCall::mkdir, [&] { return ::mkdirat(dir, name, 0777); });
  if (r == 0) power_created(-1, path);
  return r;
}

int host_unlinkat(int dir, const char* name, const char* path) {
  // Looked up while the name still exists, since the unlink takes away what the lookup needs;
  // reported only once the unlink has succeeded.
  unsigned long long leaving = power_last_name(path);
  int r = through_table(HostCall::unlink, [&] { return ::unlinkat(dir, name, 0); });
  if (r == 0) power_name_gone(leaving);
  return r;
}

int host_renameat(int from_dir, const char* from, const char* from_path, int to_dir, const char* to,
                  const char* to_path, bool replace) {
  // Only a rename that may replace a file can take another file's last name.
  unsigned long long replaced = replace ? power_last_name(to_path, from_path) : 0;
  int r = through_table(HostCall::rename, [&] {
    if (replace) return ::renameat(from_dir, from, to_dir, to);
    // EEXIST for a name already taken is returned as it is; only EINVAL, the flag not being
    // supported, goes on to the link.
    int moved = ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
    if (moved == 0 || errno != EINVAL) return moved;
    // A file system without the flag: a second link fails on a name taken
    // as well, and the old name goes once the new one is there.
    if (::linkat(from_dir, from, to_dir, to, 0) != 0) return -1;
    return ::unlinkat(from_dir, from, 0);
  });
  if (r == 0) power_name_gone(replaced);
  return r;
}

off_t host_lseek(int fd, off_t offset, int whence) {
  return through_table(HostCall::lseek, [&] { return ::lseek(fd, offset, whence); });
}

int host_ftruncate(int fd, off_t size) {
  return through_table(HostCall::ftruncate, [&] { return ::ftruncate(fd, size); });
}

int host_fsync(int fd) {
  // Under a power cut's journal the journal is the disk: the host's own
  // flush would only make the tests slow.
  int r = through_table(HostCall::fsync, [&] { return host_power_journal() ? 0 : ::fsync(fd); });
  // Reached with a journal as well, where the lambda answers 0 without flushing, so the commit is
  // recorded either way.
  if (r == 0) power_committed(fd);
  return r;
}

int host_lock(int fd, short type, off_t offset, off_t length, bool wait) {
  // Zeroed because open-file locks require l_pid to be 0. A length of 0 reaches to the end of the
  // file, however far it grows.
  struct flock region{};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = offset;
  region.l_len = length;
  return through_table(HostCall::lock, [&] { return ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &region); });
}

int host_flock(int fd, int operation) {
  return through_table(HostCall::flock, [&] { return ::flock(fd, operation); });
}

int host_kill(pid_t pid, int signal) {
  return through_table(HostCall::kill, [&] { return ::kill(pid, signal); });
}

int host_free_bytes(const char* path, long long* bytes) {
  struct statvfs fs;
  int r = through_table(HostCall::statvfs, [&] { return ::statvfs(path, &fs); });
  // Counts the blocks open to ordinary users in units of f_frsize: 1000 blocks of 4096 give
  // 4096000 bytes. Both are widened first so that the product is formed in 64 bits. On failure
  // *bytes is left untouched.
  if (r == 0) *bytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
  return r;
}

int host_touch(int fd) {
  return through_table(HostCall::futimens, [&] { return ::futimens(fd, nullptr); });
}

int host_dup(int fd) {
  // The 3 is the lowest number the copy may get, so it never lands on standard input, output or
  // error, even when one of those is closed.
  return through_table(HostCall::dup, [&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); });
}

int host_dup2(int fd, int to) {
  // Unlike host_dup, the copy does not carry close-on-exec when the two numbers differ, so a
  // program started later inherits it.
  return through_table(HostCall::dup2, [&] { return ::dup2(fd, to); });
}

char* host_getcwd(char* buf, size_t size) {
  return through_table(HostCall::getcwd, [&] { return ::getcwd(buf, size); });
}

// With resolved null, realpath allocates the result and the caller must free it.
char* host_realpath(const char* path, char* resolved) {
  return through_table(HostCall::realpath, [&] { return ::realpath(path, resolved); });
}

DIR* host_opendir(const char* path) {
  return through_table(HostCall::opendir, [&] { return ::opendir(path); });
}

// Null with errno 0 is the end of the directory and is not remembered; null with errno set is a
// failure.
dirent* host_readdir(DIR* dir) {
  return through_table(HostCall::readdir, [&] { return ::readdir(dir); });
}

int host_closedir(DIR* dir) {
  if (plan_fails(HostCall::closedir)) {
    ::closedir(dir);  // gone either way, as a descriptor after close
    return host_failure(EIO);
  }
  return ::closedir(dir) < 0 ? host_failure(errno) : 0;
}

FILE* host_fopen(const char* path, const char* mode) {
  // Only modes with 'w' or 'a' can create a file; "r+" cannot. As in host_openat, the name is
  // checked before the open.
  bool creates = std::strpbrk(mode, "wa") != nullptr && power_name_is_free(path);
  FILE* f = through_table(HostCall::fopen, [&] { return std::fopen(path, mode); });
  if (creates && f != nullptr) power_created(fileno(f), path);
  return f;
}

int host_poll(pollfd* fds, nfds_t n, int timeout_ms) {
  return through_table(HostCall::poll, [&] { return ::poll(fds, n, timeout_ms); });
}

int host_set_nonblocking(int fd) {
  int flags = through_table(HostCall::fcntl, [&] { return ::fcntl(fd, F_GETFL); });
  // A descriptor already non-blocking needs no second call, so this costs one or two counted
  // "fcntl" calls. The other flags are kept by adding to those just read.
  if (flags < 0 || (flags & O_NONBLOCK)) return flags < 0 ? -1 : 0;
  return through_table(HostCall::fcntl, [&] { return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK); });
}

int host_ioctl(int fd, unsigned long request, void* arg) {
  return through_table(HostCall::ioctl, [&] { return ::ioctl(fd, request, arg); });
}

int host_tcgetattr(int fd, termios* t) {
  return through_table(HostCall::tcgetattr, [&] { return ::tcgetattr(fd, t); });
}

int host_tcsetattr(int fd, int when, const termios* t) {
  return through_table(HostCall::tcsetattr, [&] { return ::tcsetattr(fd, when, t); });
}

int host_openpt(char* name, size_t name_size) {
  int master = through_table(HostCall::openpt, [&] { return ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (master < 0) return -1;
  // The other side can be opened only after grantpt and unlockpt. A name that does not fit in
  // name_size fails here too, and the master is closed so that a failure leaks nothing.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, name_size) != 0) {
    int error = errno;
    ::close(master);
    return host_failure(error);
  }
  return master;
}

ssize_t host_readlink(const char* path, char* buf, size_t size) {
  ssize_t n = through_table(HostCall::readlink, [&] { return ::readlink(path, buf, size); });
  if (n < 0) return -1;
  // readlink cuts a long target silently and adds no terminator, so a full buffer counts as too
  // small: with size 8 a target of 7 bytes fits, one of 8 gives ENAMETOOLONG.
  if (static_cast<size_t>(n) >= size) return host_failure(ENAMETOOLONG);
  buf[n] = '\0';
  return n;
}

int host_limit_file_size(rlim_t limit, rlim_t* previous) {
  rlimit now{};
  if (through_table(HostCall::setrlimit, [&] { return ::getrlimit(RLIMIT_FSIZE, &now); }) != 0) return -1;
  *previous = now.rlim_cur;
  rlimit wanted = now;
  // A soft limit above the hard one would be refused, so it is cut to it: asking for 5000 under a
  // hard limit of 4096 sets 4096. The hard limit stays as it was, which lets the caller put
  // *previous back later.
  wanted.rlim_cur = limit < now.rlim_max ? limit : now.rlim_max;
  return ::setrlimit(RLIMIT_FSIZE, &wanted) == 0 ? 0 : host_failure(errno);
}

int host_execv(const char* path, char* const argv[]) {
  return through_table(HostCall::execv, [&] { return ::execv(path, argv); });
}

pid_t host_spawn(const char* path, char* const argv[], int in_fd, int out_fd) {
  return through_table(HostCall::spawn, [&]() -> pid_t {
    posix_spawn_file_actions_t actions;
    // The posix_spawn family returns its error number instead of setting errno, so it is copied
    // into errno for through_table to see.
    if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
      errno = error;
      return -1;
    }
    // The actions run in this order in the child, so out_fd must not be 0: by then 0 is already
    // the new input.
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    int error = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      errno = error;
      return -1;
    }
    return pid;
  });
}

int host_waitpid(pid_t pid, int* status) {
  // Needs the id of one child: with -1 for any child, the id returned would differ from pid and
  // count as a failure.
  return through_table(HostCall::waitpid, [&] { return ::waitpid(pid, status, 0) == pid ? 0 : -1; });
}

int host_symlink(const char* target, const char* link) {
  return through_table(HostCall::symlink, [&] { return ::symlink(target, link); });
}

int host_watch_opens(const char* path) {
  // Non-blocking, so a read with no event waiting fails with EAGAIN, which host_read does not
  // remember. Only this first step is asked of the fault plan.
  int fd = through_table(HostCall::watch, [&] { return ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC); });
  if (fd < 0) return -1;
  if (::inotify_add_watch(fd, path, IN_OPEN | IN_CLOSE) < 0) {
    int error = errno;
    ::close(fd);
    return host_failure(error);
  }
  return fd;
}

void host_ignore_sigpipe() {
  // Converted to 0 or -1 because signal returns a handler pointer: its error value is not null,
  // while the default handler is, so the pointer test would get both wrong. With the signal
  // ignored, writing to a closed pipe or socket fails with EPIPE instead of ending the process.
  through_table(HostCall::signal, [&] { return ::signal(SIGPIPE, SIG_IGN) == SIG_ERR ? -1 : 0; });
}

int host_resolve(const char* host, const char* port, bool passive, addrinfo** list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  *list = nullptr;
  return through_table(HostCall::resolve, [&] {
    int rc = ::getaddrinfo(host, port, &hints, list);
    // getaddrinfo has its own error codes; only EAI_SYSTEM leaves the cause in errno. The others,
    // such as an unknown name, become ENOENT, so the failure is remembered like one of a missing
    // file.
    if (rc != 0) errno = rc == EAI_SYSTEM ? errno : ENOENT;
    return rc == 0 ? 0 : -1;
  });
}

int host_socket(int family, int type, int protocol) {
  return through_table(HostCall::socket, [&] { return ::socket(family, type | SOCK_CLOEXEC, protocol); });
}

int host_setsockopt(int fd, int level, int name, int value) {
  return through_table(HostCall::setsockopt, [&] { return ::setsockopt(fd, level, name, &value, sizeof value); });
}

int host_getsockopt(int fd, int level, int name, int* value) {
  socklen_t length = sizeof *value;
  return through_table(HostCall::getsockopt, [&] { return ::getsockopt(fd, level, name, value, &length); });
}

int host_getsockname(int fd, sockaddr* address, socklen_t* length) {
  return through_table(HostCall::getsockname, [&] { return ::getsockname(fd, address, length); });
}

int host_getpeername(int fd, sockaddr* address, socklen_t* length) {
  return through_table(HostCall::getpeername, [&] { return ::getpeername(fd, address, length); });
}

// On a non-blocking socket a connection still under way returns -1 with EINPROGRESS, which is not
// remembered as a failure.
int host_connect(int fd, const sockaddr* address, socklen_t length) {
  return through_table(HostCall::connect, [&] { return ::connect(fd, address, length); });
}

int host_bind(int fd, const sockaddr* address, socklen_t length) {
  return through_table(HostCall::bind, [&] { return ::bind(fd, address, length); });
}

int host_listen(int fd, int backlog) {
  return through_table(HostCall::listen, [&] { return ::listen(fd, backlog); });
}

// On Linux the new socket does not take over O_NONBLOCK from the listener, so a caller that needs
// it sets it itself. The peer's address is not fetched here; host_getpeername gives it.
int host_accept(int fd) {
  return through_table(HostCall::accept, [&] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
}
