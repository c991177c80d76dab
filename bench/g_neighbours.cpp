// The 'g' protocol side by side with Taylor UUCP on the same simulated
// lines: a file from one node to another through the proto_faulty_line
// relay, paced at 9600 bits per second (10 bits a byte), with seeded byte
// corruption or a one-way delay. Two of this node's engines (the
// proto_engine_peer program) and two Taylor uucico (a call from one to the
// other) each cross their own relay with the same settings and seed; every
// case runs at once, in real time. Prints payload bytes per second for each,
// whether the file arrived intact, and how many blocks arrived damaged in
// their first byte, which the protocol's checksum cannot see. Two cases run
// the same relay unpaced (one file of 1 MB, 100 files of 1 KB), with the
// CPU time of this node's two engines per megabyte; Taylor's figure for
// several files is its whole call, login included.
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
  long bytes;     // of each file
  int files = 1;
  int bps = 9600;  // 0: unpaced
  int corrupt;  // 1 byte in N (0: clean)
  int seed;
  int delay_ms;
  int node_window, node_packet;      // the node's GWINDOW / GPACKET (0: its defaults)
  int taylor_window, taylor_packet;  // what each Taylor asks for (0: its defaults)
};

LineCase unpaced(const std::string& name, long bytes, int files) {
  LineCase c{name, bytes, files, 0, 0, 1, 0, 0, 0, 0, 0};
  return c;
}

struct Outcome {
  double rate = 0;   // payload bytes per second
  double cpu = -1;   // seconds of CPU per megabyte, both sides (-1: not known)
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
  std::vector<std::string> argv = {harness::bin("proto_faulty_line"), "0", "0", "--bps", std::to_string(c.bps), "--seed", std::to_string(c.seed), "--quiet", "400",
                                   "--ready", ready, "--limit", "3000"};
  if (c.corrupt) argv.insert(argv.end(), {"--corrupt", std::to_string(c.corrupt)});
  if (c.delay_ms) argv.insert(argv.end(), {"--delay-ms", std::to_string(c.delay_ms)});
  return argv;
}


double cpu_of(const std::string& out) {
  size_t at = out.rfind("cpu=");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 4);
}

Outcome run_nodes(const LineCase& c) {
  harness::TempDir dir;
  std::string file = random_bytes(c.bytes, 3);
  std::vector<std::string> send = {harness::bin("proto_engine_peer"), "open"},
                           receive = {harness::bin("proto_engine_peer"), "open"};
  for (int i = 0; i < c.files; ++i) {
    harness::write_file(dir / ("file" + std::to_string(i)), file);
    send.insert(send.end(), {"sendfile:" + (dir / ("file" + std::to_string(i))), "expect:CY"});
    receive.insert(receive.end(), {"recvfile:" + (dir / ("got" + std::to_string(i))), "msg:CY"});
  }
  send.insert(send.end(), {"close", "stats"});
  receive.insert(receive.end(), {"linger", "close", "stats"});
  harness::Process relay(relay_argv(c, dir / "ready"), {});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  if (ports.empty()) return Outcome{};
  auto env = [&](int port) {
    harness::Env e{{"COM1", "tcp:127.0.0.1:" + std::to_string(port)}};
    if (c.node_window) e["GWINDOW"] = std::to_string(c.node_window);
    if (c.node_packet) e["GPACKET"] = std::to_string(c.node_packet);
    return e;
  };
  auto begin = Clock::now();
  harness::Process sender(send, env(ports[0]));
  harness::Process receiver(receive, env(ports[1]));
  harness::Result a = sender.wait(3000);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  harness::Result b = receiver.wait(60);
  relay.wait(10);
  Outcome o;
  int size = 64;
  size_t at = a.out.rfind(" size=");
  if (at != std::string::npos) size = std::atoi(a.out.c_str() + at + 6);
  std::string got;
  for (int i = 0; i < c.files; ++i) got += harness::read_file(dir / ("got" + std::to_string(i)));
  std::string sent;
  for (int i = 0; i < c.files; ++i) sent += file;
  compare(sent, got, size, &o);
  o.rate = static_cast<double>(c.bytes) * c.files / seconds;
  o.cpu = (cpu_of(a.out) + cpu_of(b.out)) / (static_cast<double>(c.bytes) * c.files / 1e6);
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
  for (e2e::TaylorSetup* s : {&a_setup, &b_setup})
    s->window = c.taylor_window, s->packet = c.taylor_packet, s->debug = false;
  e2e::Taylor a(dir / "a", a_setup), b(dir / "b", b_setup);
  std::string file = random_bytes(c.bytes, 3);
  for (int i = 0; i < c.files; ++i) a.queue_file("file" + std::to_string(i), file);
  harness::Process relay(relay_argv(c, dir / "ready"), {});
  std::vector<int> ports = harness::wait_for_ports(dir / "ready", 2, 10);
  if (ports.empty()) return Outcome{};
  int port_a = ports[0], port_b = ports[1];
  int answer_port = b.answer(3000);
  harness::Process joint({"/usr/bin/socat", "TCP:127.0.0.1:" + std::to_string(port_b),
                          "TCP:127.0.0.1:" + std::to_string(answer_port)},
                         {});
  auto begin = Clock::now();
  harness::Result r = a.call(port_a, 3000);
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  b.wait_answer(60);
  relay.wait(10);
  Outcome o;
  std::string sent, got;
  for (int i = 0; i < c.files; ++i) sent += file, got += b.public_file("file" + std::to_string(i));
  compare(sent, got, c.taylor_packet ? c.taylor_packet : 64, &o);
  // One file: Taylor's own figure for it; several: the whole call.
  o.rate = c.files == 1 ? taylor_rate(harness::read_file(a.dir() + "/Stats")) : c.bytes * c.files / seconds;
  if (r.status != 0) o.note += " call failed";
  return o;
}

std::string show(const Outcome& o) {
  char line[160];
  snprintf(line, sizeof line, "%9.1f B/s %-7s blind %d%s", o.rate,
           o.intact ? "intact" : o.arrived ? "arrived" : "LOST", o.blind, o.note.c_str());
  std::string text = line;
  if (o.cpu >= 0) {
    snprintf(line, sizeof line, " cpu %.2f s/MB", o.cpu);
    text += line;
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  std::vector<LineCase> cases = {
      {"clean 3/64", 100 * 1024, 1, 9600, 0, 1, 0, 3, 64, 3, 64},
      {"clean 7/128", 100 * 1024, 1, 9600, 0, 1, 0, 7, 128, 7, 128},
      {"clean defaults", 100 * 1024, 1, 9600, 0, 1, 0, 0, 0, 0, 0},
      {"100ms 7/128", 100 * 1024, 1, 9600, 0, 1, 100, 7, 128, 7, 128},
      {"100ms 3/64", 100 * 1024, 1, 9600, 0, 1, 100, 3, 64, 3, 64},
      {"1MB 1/10000 defaults", 1024 * 1024, 1, 9600, 10000, 1, 0, 0, 0, 0, 0},
      unpaced("unpaced 1MB", 1024 * 1024, 1),
      unpaced("unpaced 100x1KB", 1024, 100),
  };
  for (int seed = 1; seed <= 5; ++seed) {
    cases.push_back({"1/10000 3/64 seed " + std::to_string(seed), 100 * 1024, 1, 9600, 10000, seed, 0, 3, 64, 3, 64});
    cases.push_back({"1/10000 defaults seed " + std::to_string(seed), 100 * 1024, 1, 9600, 10000, seed, 0, 0, 0, 0, 0});
  }
  for (int seed = 1; seed <= 3; ++seed)
    cases.push_back({"1/1000 3/64 seed " + std::to_string(seed), 100 * 1024, 1, 9600, 1000, seed, 0, 3, 64, 3, 64});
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
