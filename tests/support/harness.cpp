/*
 * Gives tests their temporary directories, file and log helpers, child processes and loopback
 * ports. A Process sends its child's input and output through files in a directory of its own;
 * wait polls for the exit, kills the child at the deadline and then reads those files into a
 * Result, and the destructor removes them. Waiting for ports works by polling too, on a text file
 * that another program fills in. The log readers share run_prefix, which finds the process number
 * at the start of a line.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace harness {

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

const char* memory_temp_base() {
  struct stat st;
  return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

TempDir::TempDir(const char* base) {
  std::string templ = std::string(base) + "/uunode-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// The length of the "[pid] " a log line starts with, 0 when it has none.
size_t run_prefix(const std::string& text, size_t at) {
  if (at >= text.size() || text[at] != '[') return 0;
  size_t end = at + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // Without a digit, or without "] " after the digits, the line counts as unmarked. For "[123] x"
  // at 0, end stops at 4 and the result is 4 + 2 - 0 = 6, the index of the x.
  if (end == at + 1 || end + 1 >= text.size() || text[end] != ']' || text[end + 1] != ' ') return 0;
  return end + 2 - at;
}

}  // namespace

std::string read_log(const std::string& path) {
  std::string text = read_file(path), lines;
  for (size_t at = 0; at < text.size();) {
    at += run_prefix(text, at);
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.append(text, at, end - at);
    at = end;
  }
  return lines;
}

std::vector<long> log_runs(const std::string& path) {
  std::string text = read_file(path);
  std::vector<long> runs;
  for (size_t at = 0; at < text.size();) {
    if (size_t n = run_prefix(text, at); n > 0) {
      // n counts the two brackets and the space as well: "[123] " has n = 6, which leaves 3
      // digits.
      long pid = std::stol(text.substr(at + 1, n - 3));
      if (std::find(runs.begin(), runs.end(), pid) == runs.end()) runs.push_back(pid);
    }
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return runs;
}

void write_file(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

std::string bin(const std::string& name) { return std::string(UUNODE_BIN_DIR) + "/" + name; }

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

// Files rather than pipes, so a child that prints a lot does not block while nobody reads before
// wait.
Process::Process(const std::vector<std::string>& argv, const Env& env, const std::string& cwd,
                 const std::string& stdin_data) {
  char templ[] = "/tmp/uunode-proc-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  out_path_ = dir_ + "/out";
  err_path_ = dir_ + "/err";
  std::string in_path = dir_ + "/in";
  write_file(in_path, stdin_data);

  std::vector<std::string> env_strings;
  // The child does not inherit the test's environment: it gets the entries of env, and PATH from
  // here when env has none.
  if (!env.count("PATH")) env_strings.push_back(std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A process group of its own lets a kill of -pid_ reach the programs the child starts as well,
    // without hitting the test itself.
    setpgid(0, 0);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // execve does not search PATH, so argv[0] must be a path, and a relative one is resolved after
    // the chdir. If it fails the child ends with 127, as it does with 126 for a bad cwd; _exit
    // keeps it from running the test program's exit handlers.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Process::~Process() {
  // The group may not exist yet if the child has not reached setpgid, hence the second kill by
  // plain pid_. waitpid then reaps the child, which would otherwise stay a zombie.
  if (!done_ && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Process::kill_now(int signal) {
  // Once the child is reaped the system may give its number to another process, so done_ guards
  // the signal. The group is left alone here.
  if (!done_ && pid_ > 0) ::kill(pid_, signal);
}

Result Process::wait(double seconds) {
  Result r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (!done_) {
    rusage usage{};
    pid_t got = wait4(pid_, &status, WNOHANG, &usage);
    if (got == pid_) {
      done_ = true;
      // Death by a signal is reported as shells do: SIGKILL, 9, gives 137.
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
      break;
    }
    // Tested after wait4, so a child that has already ended at the deadline still gets its real
    // status. On a time-out the output written up to the kill is still returned.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      done_ = true;
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  r.out = read_file(out_path_);
  r.err = read_file(err_path_);
  return r;
}

Result run(const std::vector<std::string>& argv, const Env& env, double seconds, const std::string& cwd,
           const std::string& stdin_data) {
  Process p(argv, env, cwd, stdin_data);
  return p.wait(seconds);
}

std::vector<int> wait_for_ports(const std::string& path, size_t count, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    std::istringstream text(read_file(path));
    std::vector<int> ports;
    for (int port; ports.size() < count && text >> port;) ports.push_back(port);
    // A missing file reads as empty text and so counts as not ready yet. Callers get the full
    // count or, at the deadline, an empty list, not a part of it.
    if (ports.size() == count) return ports;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int wait_for_port(const std::string& path, double seconds) {
  std::vector<int> ports = wait_for_ports(path, 1, seconds);
  return ports.empty() ? -1 : ports[0];
}

// Binds without listening: connections to the port are refused, while the open socket keeps it
// from being handed to another program. Port 0 in the zeroed address lets the system choose, and
// getsockname tells which one it took.
ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no loopback port");
  port_ = ntohs(a.sin_port);
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace harness
