// Test harness shared by the test programs: temporary directories, files,
// and child processes (the node itself, test peers) with their own
// environment, all bounded in time.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace harness {

// Where a test whose disk is the power-cut journal keeps its files: in
// memory (/dev/shm) where the host has it, as the host's own flushes and
// journal would only make such a test slow; /tmp otherwise.
const char* memory_temp_base();

// A fresh directory under base (/tmp), removed with everything in it at
// the end.
class TempDir {
 public:
  explicit TempDir(const char* base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);  // "" when missing
// LOGFILE as one run wrote it: each line without the "[pid] " that names
// its run, its line ends as stored.
std::string read_log(const std::string& path);
// The process ids that name the lines of a log, in the order they first come.
std::vector<long> log_runs(const std::string& path);
void write_file(const std::string& path, const std::string& content);  // makes parents
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names
void make_dirs(const std::string& path);

// Path of a program built next to the node (uunode, test peers).
std::string bin(const std::string& name);
// n bytes of every value, the same for the same seed.
std::string random_bytes(size_t n, unsigned seed);

using Env = std::map<std::string, std::string>;

struct Result {
  int status = -1;        // exit status, or 128 + signal, or -1 on time-out
  bool timed_out = false;
  std::string out, err;   // what the child wrote to its standard output / error
  double cpu = 0;         // seconds of CPU (user and system) of the child and of
                          // the children it waited for
};

// A child process. The environment is exactly `env` (nothing inherited but
// PATH). stdin_data is fed to its standard input (then closed).
class Process {
 public:
  Process(const std::vector<std::string>& argv, const Env& env,
          const std::string& cwd = "", const std::string& stdin_data = "");
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Waits at most `seconds`; kills the child (SIGKILL) when it is not done.
  Result wait(double seconds);
  void kill_now(int signal);

 private:
  pid_t pid_ = -1;
  std::string out_path_, err_path_, dir_;
  bool done_ = false;
};

// Runs to the end (bounded) and returns what happened.
Result run(const std::vector<std::string>& argv, const Env& env, double seconds,
           const std::string& cwd = "", const std::string& stdin_data = "");

// Programs that listen take a free port (the node on "listen:0") and write
// it into a file once they listen: the node where PC_LISTEN_FILE says, the
// relay into its --ready file (both of its ports). Waits until the file
// holds `count` port numbers and returns them; empty after `seconds`.
std::vector<int> wait_for_ports(const std::string& path, size_t count, double seconds);
// The same for one port; -1 after `seconds`.
int wait_for_port(const std::string& path, double seconds);

// A loopback port held bound but not listening, for as long as the object
// lives: a call to it is refused, and no other test can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1, port_ = 0;
};

}  // namespace harness
