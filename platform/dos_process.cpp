// Environment, program exit with its hooks, and local time.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/host_calls.h"

namespace dosemu {

namespace {

constexpr int kMaxHooks = 32;  // as the C library's atexit table
void (*hooks[kMaxHooks])();
int hook_count = 0;
bool registered = false;
bool ended = false;

// Exit hooks last registered first, then every stream flushed and closed.
void end_program() {
  if (ended) return;
  ended = true;
  while (hook_count > 0) hooks[--hook_count]();
  close_all_streams();
}

}  // namespace

void register_program_end() {
  if (registered) return;
  registered = true;
  std::atexit(end_program);
}

}  // namespace dosemu

using namespace dosemu;

const char* dos_getenv(const char* name) { return std::getenv(name); }

long dos_getpid() { return static_cast<long>(::getpid()); }

namespace {

// True when the process has ended and only waits for its parent to take
// its status (a zombie): its files are closed and its locks gone, so it
// holds nothing. A run started by a script or a test harness that has not
// yet waited for it stays such a zombie for a while. Where /proc cannot
// tell, the process counts as running.
bool process_has_ended(long pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  int fd = host_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[256];
  ssize_t n = host_read(fd, stat, sizeof stat - 1);
  host_close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  // "pid (name) S ...": the state follows the name's closing parenthesis,
  // the last one, as a name may hold parentheses itself.
  const char* close = std::strrchr(stat, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

}  // namespace

bool dos_process_runs(long pid) {
  if (pid <= 0) return false;
  if (host_kill(static_cast<pid_t>(pid), 0) != 0) return errno != ESRCH;
  return !process_has_ended(pid);
}

void dos_pause_ms(int milliseconds) { host_poll(nullptr, 0, milliseconds); }

void dos_exit(int status) {
  end_program();
  ::_exit(status & 0xFF);
}

int dos_program_path(char* out, int size) {
  if (host_readlink("/proc/self/exe", out, static_cast<size_t>(size)) >= 0) return 0;
  if (size > 0) out[0] = '\0';
  return -1;
}

HostPathKind dos_host_path_kind(const char* host_path) {
  struct stat st {};
  if (host_stat(host_path, &st) != 0) return HostPathKind::none;
  if (S_ISREG(st.st_mode)) return HostPathKind::file;
  if (S_ISDIR(st.st_mode)) return HostPathKind::directory;
  if (S_ISCHR(st.st_mode)) return HostPathKind::device;
  return HostPathKind::other;
}

int dos_exec(const char* host_path, char* const argv[]) {
  return host_execv(host_path, argv);
}

int dos_run_program(const char* host_path, char* const argv[], const char* in_path, const char* out_path,
                    long output_limit) {
  MappedPath in_file, out_file;
  if (!map_path(in_path, &in_file) || !map_path(out_path, &out_file)) return -1;
  if (in_file.device != Device::none || out_file.device != Device::none) return fail_with(EACCES);
  int in = open_mapped_file(in_file, O_RDONLY, 0);
  if (in < 0) return -1;
  int out = open_mapped_file(out_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    host_close(in);
    return -1;
  }
  // The limit is this process's own while the program starts, which takes
  // it over; this process writes nothing meanwhile.
  rlim_t previous = RLIM_INFINITY;
  bool limited = output_limit > 0 && host_limit_file_size(static_cast<rlim_t>(output_limit), &previous) == 0;
  pid_t child = host_spawn(host_path, argv, in, out);
  if (limited) host_limit_file_size(previous, &previous);
  host_close(in);
  bool closed = host_close(out) == 0;
  int status = 0;
  if (child < 0 || host_waitpid(child, &status) != 0) return -1;
  if (!closed) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void dos_atexit(void (*hook)()) {
  register_program_end();
  if (hook_count < kMaxHooks) hooks[hook_count++] = hook;
}

// The wall clock of the host: mail and news dates are real dates whatever
// pace the emulated calendar clock keeps for time-outs.
void dos_localtime(DosTime* out) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  out->weekday = t.tm_wday;
}
