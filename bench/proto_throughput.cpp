// Throughput of the 'g' engine on a 9600 bps line: a 100 KB random file from
// one engine to another (two processes) through the proto_faulty_line relay
// paced at 9600 bits per second, 10 bits a byte; once on a clean line and
// once with 1 byte in 10,000 corrupted. Prints payload bytes per second, the
// ratio to the ceiling of 64 payload bytes per 70 line bytes, the packets
// sent again and the CPU time of each engine.
//
//   bench_proto_throughput [SCALE]
// SCALE (default 10) runs the line and the emulated clock SCALE times faster
// than real time; figures are given in line time. SCALE 1 is a real-time run
// (about two minutes per case).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"

extern char** environ;

namespace {

constexpr long kFileBytes = 100 * 1024;
constexpr double kLineBytesPerSecond = 960;  // 9600 bps, 10 bits a byte
constexpr double kCeiling = kLineBytesPerSecond * 64 / 70;

// Starts a program with extra environment settings, its output to out_path.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out_path) {
  std::vector<std::string> env_strings = env;
  for (const char* name : {"PATH", "GWINDOW", "GPACKET"})
    if (const char* value = getenv(name)) env_strings.push_back(std::string(name) + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The numbers of the engine's "stats" line.
struct Stats {
  int errors = 0, packets = 0, resent = 0;
  double cpu = 0;
};
Stats stats_of(const std::string& out) {
  Stats s;
  size_t at = out.rfind("stats ");
  if (at != std::string::npos)
    sscanf(out.c_str() + at, "stats errors=%d packets=%d resent=%d cpu=%lf", &s.errors, &s.packets,
           &s.resent, &s.cpu);
  return s;
}

void run_case(const char* name, const std::string& dir, int scale, const char* corrupt) {
  std::string bin = UUNODE_BIN_DIR;
  std::string ready = dir + "/ready";
  unlink(ready.c_str());
  pid_t relay = start({bin + "/proto_faulty_line", "0", "0", "--bps",
                       std::to_string(9600 * scale), "--corrupt", corrupt, "--seed", "5", "--quiet",
                       "200", "--ready", ready, "--limit", "1200"},
                      {}, "/dev/null");
  std::vector<int> ports = harness::wait_for_ports(ready, 2, 10);
  if (ports.empty()) return;
  int port_a = ports[0], port_b = ports[1];

  std::string clock = "PC_CLOCK=fast:" + std::to_string(scale);
  auto begin = std::chrono::steady_clock::now();
  pid_t sender = start({bin + "/proto_engine_peer", "open", "sendfile:" + dir + "/file", "expect:CY",
                        "close", "stats"},
                       {"COM1=tcp:127.0.0.1:" + std::to_string(port_a), clock}, dir + "/a.out");
  pid_t receiver = start({bin + "/proto_engine_peer", "open", "recvfile:" + dir + "/got", "msg:CY",
                          "linger", "close", "stats"},
                         {"COM1=tcp:127.0.0.1:" + std::to_string(port_b), clock}, dir + "/b.out");
  int status = 0;
  waitpid(sender, &status, 0);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() * scale;
  waitpid(receiver, nullptr, 0);
  waitpid(relay, nullptr, 0);

  Stats a = stats_of(read_text(dir + "/a.out")), b = stats_of(read_text(dir + "/b.out"));
  bool intact = read_text(dir + "/got") == read_text(dir + "/file");
  double rate = kFileBytes / seconds;
  printf("%-28s %s  %7.1f s  %6.1f B/s  %5.1f%% of %.1f B/s  resent %3d  errors %3d/%3d  "
         "cpu %.2f s + %.2f s%s\n",
         name, WIFEXITED(status) && WEXITSTATUS(status) == 0 && intact ? "ok  " : "FAIL", seconds, rate,
         100 * rate / kCeiling, kCeiling, a.resent, a.errors, b.errors, a.cpu, b.cpu,
         scale == 1 ? "" : " (cpu in real time)");
}

}  // namespace

int main(int argc, char** argv) {
  int scale = argc > 1 ? std::atoi(argv[1]) : 10;
  if (scale < 1) scale = 1;
  char dir_template[] = "/tmp/bench-proto-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::mt19937 rng(3);
  std::string file(kFileBytes, '\0');
  for (char& c : file) c = static_cast<char>(rng());
  std::ofstream(dir + "/file", std::ios::binary) << file;

  printf("'g' engine, 100 KB random file, 9600 bps line (10 bits a byte), time scale %d\n", scale);
  run_case("clean line", dir, scale, "0");
  run_case("1 byte in 10,000 corrupted", dir, scale, "10000");
  for (const char* f : {"file", "got", "a.out", "b.out"}) unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
  return 0;
}
