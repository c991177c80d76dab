// The 'g' protocol side by side with Taylor UUCP on the same simulated
// lines: a file from one node to another through the proto_faulty_line
// relay, paced at 9600 bits per second (10 bits a byte), with seeded byte
// corruption or a one-way delay. Two of this node's engines (the
// proto_engine_peer program) and two Taylor uucico (a call from one to the
// other) each cross their own relay with the same settings and seed; every
// case runs at once, in real time. Prints payload bytes per second for each,
// whether the file arrived intact, and how many blocks arrived damaged in
// their first byte, which the protocol's checksum cannot see.
//
//   bench_g_neighbours [CASE-NAME-PREFIX]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_taylor.h"
#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LineCase {
  std::string name;
  long bytes;
  int corrupt;  // 1 byte in N (0: clean)
  int seed;
  int delay_ms;
  int node_window, node_packet;      // the node's GWINDOW / GPACKET (0: its defaults)
  int taylor_window, taylor_packet;  // what each Taylor asks for (0: its defaults)
};

struct Outcome {
  double rate = 0;   // payload bytes per second
  bool intact = false;
  int blind = 0;     // blocks damaged only in their first byte
  bool arrived = false;
  std::string note;
};

std::string random_bytes(long n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(static_cast<size_t>(n), '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Compares what arrived; a block whose only wrong bytes are at offsets that
// are multiples of `block` from the start is the checksum's blind spot.
void compare(const std::string& sent, const std::string& got, int block, Outcome* o) {
  o->arrived = got.size() == sent.size();
  o->intact = o->arrived && got == sent;
  if (!o->arrived) return;
  bool other = false;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != sent[i]) (i % static_cast<size_t>(block) == 0 ? o->blind++ : other = true);
  if (other) o->note = "DAMAGED";
}

std::vector<std::string> relay_argv(const LineCase& c, const std::string& ready) {
  std::vector<std::string> argv = {harness::bin("proto_faulty_line"), "0", "0", "--bps", "9600", "--seed", std::to_string(c.seed), "--quiet", "400",
                                   "--ready", ready, "--limit", "3000"};
  if (c.corrupt) argv.insert(argv.end(), {"--corrupt", std::to_string(c.corrupt)});
  if (c.delay_ms) argv.insert(argv.end(), {"--delay-ms", std::to_string(c.delay_ms)});
  return argv;
}


Outcome run_nodes(const LineCase& c) {
  harness::TempDir dir;
  std::string file = random_bytes(c.bytes, 3);
  harness::write_file(dir / "file", file);
  harness::Process relay(relay_argv(c, dir / "ready"), {});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  if (ports.empty()) return Outcome{};
  int port_a = ports[0], port_b = ports[1];
  auto env = [&](int port) {
    harness::Env e{{"COM1", "tcp:127.0.0.1:" + std::to_string(port)}};
    if (c.node_window) e["GWINDOW"] = std::to_string(c.node_window);
    if (c.node_packet) e["GPACKET"] = std::to_string(c.node_packet);
    return e;
  };
  auto begin = Clock::now();
  harness::Process sender({harness::bin("proto_engine_peer"), "open", "sendfile:" + (dir / "file"), "expect:CY", "close",
                           "stats"},
                          env(port_a));
  harness::Process receiver({harness::bin("proto_engine_peer"), "open", "recvfile:" + (dir / "got"), "msg:CY", "linger",
                             "close", "stats"},
                            env(port_b));
  harness::Result a = sender.wait(3000);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  receiver.wait(60);
  relay.wait(10);
  Outcome o;
  int size = 64;
  size_t at = a.out.rfind(" size=");
  if (at != std::string::npos) size = std::atoi(a.out.c_str() + at + 6);
  compare(file, harness::read_file(dir / "got"), size, &o);
  o.rate = c.bytes / seconds;
  at = a.out.rfind("window=");
  if (at != std::string::npos) o.note += " " + a.out.substr(at, a.out.find('\n', at) - at);
  if (a.status != 0) o.note += " link failed";
  return o;
}

// Taylor's own figure for the file: "... N bytes in S seconds ..." in its
// statistics file.
double taylor_rate(const std::string& stats) {
  size_t at = stats.find(" bytes in ");
  if (at == std::string::npos) return 0;
  size_t start = stats.rfind(' ', at - 1) + 1;
  double bytes = std::atof(stats.c_str() + start), seconds = std::atof(stats.c_str() + at + 10);
  return seconds > 0 ? bytes / seconds : 0;
}

Outcome run_taylors(const LineCase& c) {
  harness::TempDir dir;
  e2e::TaylorSetup a_setup, b_setup;
  a_setup.nodename = "ta", a_setup.peer = "tb", a_setup.call_login = "Uta", a_setup.call_password = "tapass";
  b_setup.nodename = "tb", b_setup.peer = "ta", b_setup.peer_login = "Uta", b_setup.peer_password = "tapass";
  for (e2e::TaylorSetup* s : {&a_setup, &b_setup}) s->window = c.taylor_window, s->packet = c.taylor_packet;
  e2e::Taylor a(dir / "a", a_setup), b(dir / "b", b_setup);
  std::string file = random_bytes(c.bytes, 3);
  a.queue_file("file", file);
  harness::Process relay(relay_argv(c, dir / "ready"), {});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  if (ports.empty()) return Outcome{};
  int port_a = ports[0], port_b = ports[1];
  int answer_port = b.answer(3000);
  harness::Process joint({"/usr/bin/socat", "TCP:127.0.0.1:" + std::to_string(port_b),
                          "TCP:127.0.0.1:" + std::to_string(answer_port)},
                         {});
  harness::Result r = a.call(port_a, 3000);
  b.wait_answer(60);
  relay.wait(10);
  Outcome o;
  compare(file, b.public_file("file"), c.taylor_packet ? c.taylor_packet : 64, &o);
  o.rate = taylor_rate(harness::read_file(a.dir() + "/Stats"));
  if (r.status != 0) o.note += " call failed";
  return o;
}

std::string show(const Outcome& o) {
  char line[160];
  snprintf(line, sizeof line, "%7.1f B/s %-7s blind %d%s", o.rate,
           o.intact ? "intact" : o.arrived ? "arrived" : "LOST", o.blind, o.note.c_str());
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  std::vector<LineCase> cases = {
      {"clean 3/64", 100 * 1024, 0, 1, 0, 3, 64, 3, 64},
      {"clean 7/128", 100 * 1024, 0, 1, 0, 7, 128, 7, 128},
      {"clean defaults", 100 * 1024, 0, 1, 0, 0, 0, 0, 0},
      {"100ms 7/128", 100 * 1024, 0, 1, 100, 7, 128, 7, 128},
      {"100ms 3/64", 100 * 1024, 0, 1, 100, 3, 64, 3, 64},
      {"1MB 1/10000 defaults", 1024 * 1024, 10000, 1, 0, 0, 0, 0, 0},
  };
  for (int seed = 1; seed <= 5; ++seed) {
    cases.push_back({"1/10000 3/64 seed " + std::to_string(seed), 100 * 1024, 10000, seed, 0, 3, 64, 3, 64});
    cases.push_back({"1/10000 defaults seed " + std::to_string(seed), 100 * 1024, 10000, seed, 0, 0, 0, 0, 0});
  }
  for (int seed = 1; seed <= 3; ++seed)
    cases.push_back({"1/1000 3/64 seed " + std::to_string(seed), 100 * 1024, 1000, seed, 0, 3, 64, 3, 64});
  cases.erase(std::remove_if(cases.begin(), cases.end(), [&](const LineCase& c) { return c.name.rfind(only, 0) != 0; }),
              cases.end());

  std::vector<std::future<std::pair<Outcome, Outcome>>> runs;
  for (const LineCase& c : cases)
    runs.push_back(std::async(std::launch::async, [c] {
      auto taylor = std::async(std::launch::async, run_taylors, c);
      Outcome node = run_nodes(c);
      return std::make_pair(node, taylor.get());
    }));
  printf("'g' at 9600 bps (10 bits a byte), node and Taylor on the same line; node/Taylor window/packet\n");
  printf("%-26s %-8s | %-58s | %s\n", "case", "size", "this node", "Taylor UUCP");
  for (size_t i = 0; i < cases.size(); ++i) {
    auto [node, taylor] = runs[i].get();
    printf("%-26s %-8ld | %-58s | %s\n", cases[i].name.c_str(), cases[i].bytes, show(node).c_str(),
           show(taylor).c_str());
    fflush(stdout);
  }
  return 0;
}
