// Prints how long a master run of the node takes from its start to its "U"
// answer (the agreed protocol) when it calls a slave run of the node: over a
// direct loopback TCP line, and through two emulated Hayes modems. Real
// clock: the chat script's own pauses (one second before every send field)
// are part of the figure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// A drive of its own for one node: spool and systems file.
std::string make_drive(const std::string& systems) {
  char tmpl[] = "/tmp/bench_connect_XXXXXX";
  std::string root = mkdtemp(tmpl);
  mkdir((root + "/spool").c_str(), 0755);
  mkdir((root + "/conf").c_str(), 0755);
  std::ofstream(root + "/conf/systems") << systems;
  return root;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output, when piped
};

Child start(const std::vector<std::string>& args, const std::vector<std::string>& env, bool pipe_out) {
  int fds[2] = {-1, -1};
  if (pipe_out && pipe(fds) != 0) return {};
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(pipe_out ? fds[1] : null, 1);
    dup2(null, 2);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pipe_out) {
    close(fds[1]);
    c.out = fds[0];
  }
  return c;
}

// Seconds until the text shows in the child's output, or -1 within limit.
double seconds_until(const Child& c, const std::string& text, double limit) {
  auto t0 = Clock::now();
  std::string seen;
  for (;;) {
    double t = std::chrono::duration<double>(Clock::now() - t0).count();
    if (t > limit) return -1;
    pollfd p{c.out, POLLIN, 0};
    if (poll(&p, 1, 50) != 1) continue;
    char buf[4096];
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n <= 0) return -1;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(text) != std::string::npos)
      return std::chrono::duration<double>(Clock::now() - t0).count();
  }
}

void finish(const Child& c, double limit) {
  auto t0 = Clock::now();
  int status;
  while (waitpid(c.pid, &status, WNOHANG) == 0) {
    if (std::chrono::duration<double>(Clock::now() - t0).count() > limit) {
      kill(c.pid, SIGKILL);
      waitpid(c.pid, &status, 0);
      return;
    }
    usleep(20000);
  }
  if (c.out >= 0) close(c.out);
}

std::vector<std::string> node_env(const std::string& drive, const std::string& name,
                                  const std::string& com1) {
  return {"PC_DRIVE_ROOT=" + drive, "SPOOLDIR=\\spool", "CONFDIR=\\conf", "NAME=bench",
          "NODENAME=" + name,       "COM1=" + com1,     "LOGINNAME=nuucp", "LOGINPASS=secret",
          "PATH=/usr/bin:/bin",     "PC_LISTEN_FILE=" + drive + "/listen.port"};
}

// "PORT" in a text replaced by the port number.
std::string with_port(std::string text, int port) {
  size_t at = text.find("PORT");
  return at == std::string::npos ? text : text.replace(at, 4, std::to_string(port));
}

struct Wiring {
  const char* name;
  std::string slave_com1, master_com1, master_line;
};

constexpr const char* kScript = " \"\" \"\" ogin:--ogin: nuucp ssword: secret";

double one_call(const Wiring& w) {
  std::string slave = make_drive("master Any COM1 DIR 9600 g\n");
  Child s = start({harness::bin("uunode"), "-r0"}, node_env(slave, "slavey", w.slave_com1), false);
  int port = harness::wait_for_port(slave + "/listen.port", 10);
  std::string master = make_drive(with_port(w.master_line, port) + kScript + "\n");
  Child m = start({harness::bin("uunode"), "-r1", "-sall", "-x3"},
                  node_env(master, "master", with_port(w.master_com1, port)), true);
  double t = seconds_until(m, "3rd msg = ", 60);  // the "U" answer goes out right after it
  finish(m, 60);
  finish(s, 10);
  std::string cleanup = "rm -rf " + slave + " " + master;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  // "PORT": the port the slave took.
  const Wiring wirings[] = {
      {"loopback TCP, direct line", "listen:127.0.0.1:0", "tcp:127.0.0.1:PORT", "slavey Any COM1 DIR 9600 g"},
      {"master through a modem", "listen:127.0.0.1:0", "modem:", "slavey Any COM1 HAYES DT127.0.0.1:PORT g"},
      // The answering modem is quiet: its "RING" and "CONNECT" would reach
      // the slave as a caller's lines.
      {"both through modems", "modem:listen=0,profile=E0Q1", "modem:", "slavey Any COM1 HAYES DT127.0.0.1:PORT g"},
  };
  std::printf("master run, start to protocol agreed (\"U\" sent), %d runs each\n", runs);
  for (const Wiring& w : wirings) {
    std::printf("%-26s", w.name);
    for (int i = 0; i < runs; ++i) {
      double t = one_call(w);
      if (t < 0) std::printf("  (no agreement)");
      else std::printf("  %6.3f s", t);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
}
