// Benchmark of the file exchange: two runs of the built node in one call,
// master and slave, over loopback TCP through their emulated serial ports.
// Prints the time of the call, the payload bytes per second and the CPU
// time of both processes for: 100 files of 1 KB and one file of 1 MB
// unpaced, and one file of 100 KB over a relay that paces the line at 9600
// bits per second (10 bits a byte) in both directions. Then what the
// receiver's flushes cost (each received file and its directory entry are
// written to the disk before "CY"): 100 files of 1 KB, five turns with the
// flushes and five with fsync made a no-op (bench_no_fsync.so loaded into
// both nodes), taken in turn; the medians, with the range, and the cost of
// one file; and Taylor UUCP receiving the same 100 files from the node,
// for comparison. The nodes' drives are made under $TMPDIR (default
// /tmp), which must be a disk, not a memory file system, for the figure to
// mean much.
//
//   bench_transfer_exchange [--unpaced] [--flush-only]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_taylor.h"
#include "support/harness.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Parent directories are made on demand. Without append an existing file is replaced; queue relies
// on append to gather many jobs in one file.
void write(const fs::path& path, const std::string& content, bool append = false) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << content;
}

// One side of the call: a directory tree of its own, handed to the process as its drive root, so
// master and slave share nothing but the line.
struct Node {
  fs::path root;
  std::string name;
  fs::path spool() const { return root / "usr/spool/uucp"; }
};

Node make_node(const std::string& name) {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/uunode-bench-XXXXXX";
  Node node{mkdtemp(templ.data()), name};
  for (const char* sub : {"usr/spool/uucp", "usr/lib/uucp", "usr/spool/uupublic", "usr/mail", "tmp"})
    fs::create_directories(node.root / sub);
  return node;
}

// Content of every byte value; it travels unchanged.
std::string payload(size_t n, size_t seed) {
  std::string s;
  // 131 is odd, so 256 successive values of i give each byte value exactly once. The seed shifts
  // the starting point: seed 1 begins with 0x83, seed 2 with 0x06.
  for (size_t i = seed; s.size() < n; ++i) s += static_cast<char>(i * 131 & 0xff);
  return s;
}

// Queues file number seq (a four-digit spool name) for the neighbour, as
// node `from` names its files for node `to` ("beta" for "alpha").
void queue(const Node& node, int seq, const std::string& content, const std::string& to = "beta",
           const std::string& from = "alpha") {
  char source[32], dest[32], local[32], line[128];
  snprintf(source, sizeof source, "D.%s%04d", to.c_str(), seq);
  snprintf(dest, sizeof dest, "D.%s%04d", from.c_str(), seq);
  // The local names: the spool name's first eight characters, '.' as '_',
  // and its last three as the extension ("D.beta0001" -> "d_beta00.001").
  snprintf(local, sizeof local, "d_%.6s.%03d", source + 2, seq % 1000);
  snprintf(line, sizeof line, "S %s %s uucp - %s 0666 uucp\r\n", source, dest, source);
  write(node.spool() / local, content);
  write(node.spool() / ("c_" + std::string(local + 2, 6) + ".001"), line, true);
}

pid_t start(const Node& node, const std::vector<std::string>& args, const std::string& com1, bool fast, bool flush) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PC_DRIVE_ROOT=" + node.root.string(),
                                  "NAME=user",          "NODENAME=" + node.name,
                                  "LOGINNAME=Ualpha",   "LOGINPASS=secret",
                                  "COM1=" + com1,       "PC_LISTEN_FILE=" + (node.root / "listen.port").string()};
  if (fast) env.push_back("PC_CLOCK=fast:20");
  if (!flush) env.push_back(std::string("LD_PRELOAD=") + NO_FSYNC_LIBRARY);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv, envp;
    std::string bin = harness::bin("uunode");
    argv.push_back(bin.data());
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execve(bin.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The port is left at 0 so that the kernel picks a free one; getsockname then reads it back for
// the caller.
int listen_socket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 1);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

int connect_to(int port) {
  // Up to 500 tries 10 ms apart, about five seconds. Each try takes a new socket, as POSIX leaves
  // the state of a socket unspecified after a failed connect.
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Forwards bytes between the master's connection and the slave's port,
// each direction at most bytes_per_second.
void pacing_relay(int listener, int slave_port, int bytes_per_second) {
  int a = accept(listener, nullptr, nullptr);
  int b = connect_to(slave_port);
  if (a < 0 || b < 0) return;
  // The pacing clock starts once both connections stand, so set-up time earns no budget.
  auto started = Clock::now();
  long sent[2] = {0, 0};
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(fds, 2, 50) < 0) break;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      // The budget counts from the start, separately for each direction: after 0.5 s at 960
      // bytes/s, 480 bytes are due, and with 400 sent another 81 may go.
      long allowed = static_cast<long>(elapsed * bytes_per_second) - sent[i] + 1;
      // Unread bytes stay in the socket and poll reports them again at once; the sleep below keeps
      // this from spinning.
      if (allowed <= 0) continue;
      char buf[64];
      ssize_t n = read(fds[i].fd, buf, static_cast<size_t>(allowed < 64 ? allowed : 64));
      if (n <= 0) {
        closed = true;
        break;
      }
      // The global qualifier is needed because the file-writing helper above hides the system call
      // of the same name.
      if (::write(i == 0 ? b : a, buf, static_cast<size_t>(n)) != n) closed = true;
      sent[i] += n;
    }
    if (closed) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  close(a);
  close(b);
}

struct Figures {
  double seconds = 0, cpu = 0;
  bool complete = false;
};

Figures call(int files, size_t size, bool paced, bool flush) {
  Node master = make_node("alpha"), slave = make_node("beta");
  // The slave prompts once the caller has sent a line: the chat sends a
  // return first instead of waiting out an expect time-out for "ogin:".
  write(master.root / "usr/lib/uucp/systems",
        "beta Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: Ualpha ssword: secret\n");
  write(slave.root / "usr/lib/uucp/systems", "alpha Any COM1 DIR 9600 g\n");
  for (int i = 1; i <= files; ++i) queue(master, i, payload(size, static_cast<size_t>(i)));

  auto started = Clock::now();
  pid_t answering = start(slave, {"-r0"}, "listen:127.0.0.1:0", !paced, flush);
  int slave_port = harness::wait_for_port((slave.root / "listen.port").string(), 10);
  int master_port = slave_port;
  std::thread relay;
  if (paced) {
    int listener = listen_socket(&master_port);
    relay = std::thread([=] {
      pacing_relay(listener, slave_port, 960);
      close(listener);
    });
  }
  pid_t calling = start(master, {"-r1", "-sbeta"}, "tcp:127.0.0.1:" + std::to_string(master_port), !paced, flush);
  double cpu = 0;
  for (pid_t pid : {calling, answering}) {
    int status;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (relay.joinable()) relay.join();

  size_t arrived = 0;
  for (auto& entry : fs::directory_iterator(slave.spool()))
    if (entry.path().filename().string().rfind("d_alpha", 0) == 0) arrived += fs::file_size(entry.path());
  fs::remove_all(master.root);
  fs::remove_all(slave.root);
  return {seconds, cpu, arrived == static_cast<size_t>(files) * size};
}

void run(const char* title, int files, size_t size, bool paced) {
  Figures f = call(files, size, paced, true);
  size_t payload_bytes = static_cast<size_t>(files) * size;
  printf("%-34s %8.2f s  %9zu bytes  %10.0f bytes/s  cpu %6.2f s  %s\n", title, f.seconds, payload_bytes,
         static_cast<double>(payload_bytes) / f.seconds, f.cpu, f.complete ? "all arrived" : "INCOMPLETE");
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// The node sends 100 files of 1 KB to Taylor UUCP answering on a loopback
// port: the whole call, as in call(), with Taylor's uucico receiving (it
// keeps its own ways with the disk). -1 when Taylor is not installed or a
// file did not arrive.
double taylor_receiving_call(int files) {
  if (!e2e::taylor_installed()) return -1;
  harness::TempDir dir;
  e2e::TaylorSetup setup;
  setup.debug = false;
  e2e::Taylor taylor(dir.path() + "/taylor", setup);
  Node node = make_node("pcnode");
  write(node.root / "usr/lib/uucp/systems", "taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: pcpass\n");
  for (int i = 1; i <= files; ++i) queue(node, i, payload(1024, static_cast<size_t>(i)), "taylor", "pcnode");
  int port = taylor.answer(60);
  auto started = Clock::now();
  pid_t calling = start(node, {"-r1", "-staylor"}, "tcp:127.0.0.1:" + std::to_string(port), true, true);
  int status = -1;
  waitpid(calling, &status, 0);
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  taylor.wait_answer(30);
  bool all_sent = true;
  for (auto& entry : fs::directory_iterator(node.spool()))
    if (entry.path().filename().string().rfind("d_taylor", 0) == 0) all_sent = false;
  fs::remove_all(node.root);
  return all_sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void flush_cost() {
  constexpr int kTurns = 5, kFiles = 100;
  std::vector<double> with, without, taylor;
  bool complete = true;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (bool flush : {true, false}) {
      Figures f = call(kFiles, 1024, false, flush);
      (flush ? with : without).push_back(f.seconds);
      complete = complete && f.complete;
    }
    double t = taylor_receiving_call(kFiles);
    if (t > 0) taylor.push_back(t);
  }
  Spread w = spread(with), wo = spread(without);
  printf("\nwhat the receiver's flushes cost: 100 files of 1 KB over TCP, whole call, median of %d (range)\n",
         kTurns);
  printf("  with fsync of each file and its directory  %6.2f s  (%.2f-%.2f)\n", w.median, w.low, w.high);
  printf("  fsync a no-op                              %6.2f s  (%.2f-%.2f)\n", wo.median, wo.low, wo.high);
  if (!taylor.empty()) {
    Spread t = spread(taylor);
    printf("  Taylor UUCP receiving from the node          %6.2f s  (%.2f-%.2f)  %zu of %d turns\n", t.median, t.low,
           t.high, taylor.size(), kTurns);
  }
  printf("  cost %.1f ms a file, ratio %.2f%s\n", (w.median - wo.median) * 1000 / kFiles, w.median / wo.median,
         complete ? "" : "  (INCOMPLETE: some files did not arrive)");
}

}  // namespace

int main(int argc, char** argv) {
  bool with_paced = true, only_flush = false;
  for (int i = 1; i < argc; ++i) {
    with_paced = with_paced && std::string(argv[i]) != "--unpaced";
    only_flush = only_flush || std::string(argv[i]) == "--flush-only";
  }
  if (!only_flush) {
    printf("whole call (login, handshake, transfer, end), both processes' CPU time\n");
    run("100 files of 1 KB, unpaced", 100, 1024, false);
    run("1 file of 1 MB, unpaced", 1, 1024 * 1024, false);
    if (with_paced) run("1 file of 100 KB, paced at 9600 bps", 1, 100 * 1024, true);
  }
  flush_cost();
  return 0;
}
