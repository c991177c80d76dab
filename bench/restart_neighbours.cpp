// A file cut off by a line drop near its half, and the call after it, side
// by side with Taylor UUCP: two Taylor nodes, this node sending to Taylor,
// Taylor sending to this node, and two of this node's nodes, each pair on
// a line of its own through the proto_faulty_line relay at 9600 bits per
// second (10 bits a byte) with 1 byte in 10,000 corrupted, the same seed
// for every pair. The first call's line drops (the relay is killed) once
// it has passed half the file's bytes, both ways together; the second call
// has a line of the same kind that stays up. All four pairs run at once,
// in real time.
//
// Prints for each pair: the bytes the second call moved (from the
// sender's own account: this node's call summary, Taylor's statistics
// file), what share of the file that is, the second call's time (from the
// start of the caller to its end, login included), whether the file
// arrived byte for byte (or how many of its 64-byte blocks the line
// damaged past the 'g' checksum, which misses some errors: it happens to
// Taylor's own calls on such a line as well), and the second call's time
// beside the first's rate for the whole file (what the second call would
// have taken without the restart).
//
//   bench_restart_neighbours [KBYTES]   (default 1024: a 1 MB file, about
//                                        half an hour at 9600 bits/s)
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_taylor.h"
#include "support/harness.h"
#include "support/node.h"

namespace {

const char* const kSocat = "/usr/bin/socat";
constexpr int kCorrupt = 10000;
constexpr int kSeed = 1;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The line of one call: the relay between two loopback ports; with
// cut_after, it holds the line there and is killed (both ends then see the
// line drop).
class Line {
 public:
  Line(const std::string& dir, long cut_after) : ready_(dir + "/ready"), hold_(dir + "/hold") {
    std::filesystem::remove(ready_);
    std::filesystem::remove(hold_);
    std::vector<std::string> argv = {harness::bin("proto_faulty_line"), "0", "0", "--bps", "9600", "--seed",
                                     std::to_string(kSeed), "--corrupt", std::to_string(kCorrupt), "--quiet", "400",
                                     "--ready", ready_, "--limit", "4000"};
    if (cut_after > 0) argv.insert(argv.end(), {"--hold-at", std::to_string(cut_after), "--hold", hold_});
    relay_ = std::make_unique<harness::Process>(argv, harness::Env{});
    for (int port : harness::wait_for_ports(ready_, 2, 10)) ports_.push_back(port);
  }
  bool up() const { return ports_.size() == 2; }
  int port(int side) const { return ports_[static_cast<size_t>(side)]; }
  // Waits for the hold (the cut point) and drops the line there.
  void cut_when_held(double seconds) {
    for (double until = now() + seconds; now() < until && !harness::exists(hold_);)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    relay_->kill_now(SIGKILL);
  }
  void finish() { relay_->wait(30); }

 private:
  std::string ready_, hold_;
  std::unique_ptr<harness::Process> relay_;
  std::vector<int> ports_;
};

struct Outcome {
  long moved = -1;       // file bytes the second call sent
  double seconds = 0;    // the second call, caller's start to end
  double first_rate = 0;  // bytes a second of the first call, before the cut
  bool intact = false;
  long damaged = -1;  // 64-byte blocks that differ from the file sent (-1: not the same size)
};

// A number after a key in the last line that has the key; -1 when none.
long number_after_last(const std::string& text, const std::string& key) {
  size_t at = text.rfind(key);
  return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

// One pair's two calls: `call` runs one call on a line and returns the
// caller's seconds; `moved` reads the bytes the second call sent.
template <typename Call, typename Moved, typename Arrived>
Outcome two_calls(const std::string& dir, long bytes, Call call, Moved moved, Arrived arrived) {
  Outcome o;
  {
    Line line(dir, bytes / 2);
    if (!line.up()) return o;
    std::thread cutter([&] { line.cut_when_held(4000); });
    double first = call(line);
    cutter.join();
    line.finish();
    o.first_rate = first > 0 ? (bytes / 2.0) / first : 0;
  }
  Line line(dir, 0);
  if (!line.up()) return o;
  o.seconds = call(line);
  line.finish();
  o.moved = moved();
  std::string got = arrived(), sent = harness::random_bytes(static_cast<size_t>(bytes), 5);
  o.intact = got == sent;
  if (got.size() == sent.size()) {
    o.damaged = 0;
    for (size_t at = 0; at < sent.size(); at += 64)
      if (sent.compare(at, 64, got, at, 64) != 0) ++o.damaged;
  }
  return o;
}

e2e::TaylorSetup taylor_setup(const std::string& name, const std::string& peer) {
  e2e::TaylorSetup s;
  s.nodename = name;
  s.peer = peer;
  s.peer_login = "U" + peer;
  s.peer_password = peer + "pass";
  s.call_login = "U" + name;
  s.call_password = name + "pass";
  s.debug = false;
  return s;
}

// One call through the line to a Taylor answering behind it (socat joins
// the line's second end to Taylor's port); the caller dials the line's
// first end. The call's seconds.
double call_taylor_behind(Line& line, e2e::Taylor& answerer, const std::function<void(int port)>& dial) {
  int answer = answerer.answer(4000);
  harness::Process joint({kSocat, "TCP:127.0.0.1:" + std::to_string(line.port(1)),
                          "TCP:127.0.0.1:" + std::to_string(answer)},
                         harness::Env{});
  double start = now();
  dial(line.port(0));
  double seconds = now() - start;
  answerer.wait_answer(60);
  joint.wait(10);
  return seconds;
}

// Taylor a calls Taylor b, which answers on a port of its own joined to
// the line's second end.
Outcome taylors(long bytes) {
  harness::TempDir dir;
  e2e::Taylor a(dir / "a", taylor_setup("ta", "tb")), b(dir / "b", taylor_setup("tb", "ta"));
  a.queue_file("big", harness::random_bytes(static_cast<size_t>(bytes), 5));
  auto call = [&](Line& line) { return call_taylor_behind(line, b, [&](int port) { a.call(port, 4000); }); };
  return two_calls(dir.path(), bytes, call, [&] { return number_after_last(harness::read_file(a.dir() + "/Stats"), "sent "); },
                   [&] { return b.public_file("big"); });
}

test_node::NodeSetup node_setup(const std::string& name, const std::string& login, const std::string& password) {
  test_node::NodeSetup s;
  s.nodename = name;
  s.loginname = login;
  s.loginpass = password;
  return s;
}

// This node queues the file for the neighbour, as uucp would.
void queue_for(const test_node::Node& node, const std::string& neighbour, long bytes) {
  harness::write_file(node.spool("d_out900"), harness::random_bytes(static_cast<size_t>(bytes), 5));
  harness::write_file(node.spool("c_" + neighbour.substr(0, 6) + ".900"),
                      "S D.out900 ~/big uucp - D.out900 0666 uucp\r\n");
}

// The node calls Taylor and sends; Taylor answers behind the line.
Outcome node_to_taylor(long bytes) {
  harness::TempDir dir;
  e2e::Taylor t(dir / "t", taylor_setup("taylor", "pcnode"));
  test_node::Node node(dir / "pc", node_setup("pcnode", "Utaylor", "taylorpass"));
  node.write_systems("taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: pcnodepass\n");
  queue_for(node, "taylor", bytes);
  auto call = [&](Line& line) {
    return call_taylor_behind(line, t, [&](int port) {
      node.start({"-r1", "-staylor"}, "tcp:127.0.0.1:" + std::to_string(port))->wait(4000);
    });
  };
  return two_calls(dir.path(), bytes, call, [&] { return number_after_last(node.log(), "sent 1 file "); },
                   [&] { return t.public_file("big"); });
}

// Taylor calls the node and sends; the node answers behind the line.
Outcome taylor_to_node(long bytes) {
  harness::TempDir dir;
  e2e::Taylor t(dir / "t", taylor_setup("taylor", "pcnode"));
  test_node::Node node(dir / "pc", node_setup("pcnode", "Utaylor", "taylorpass"));
  node.write_systems("taylor Any COM1 DIR 9600 g\n");
  t.queue_file("big", harness::random_bytes(static_cast<size_t>(bytes), 5));
  auto call = [&](Line& line) {
    auto answering = node.start({"-r0"}, "tcp:127.0.0.1:" + std::to_string(line.port(1)));
    double start = now();
    t.call(line.port(0), 4000);
    double seconds = now() - start;
    answering->wait(60);
    return seconds;
  };
  return two_calls(dir.path(), bytes, call, [&] { return number_after_last(harness::read_file(t.dir() + "/Stats"), "sent "); },
                   [&] { return harness::read_file(node.public_dir() + "/big"); });
}

// Node a calls node b and sends.
Outcome nodes(long bytes) {
  harness::TempDir dir;
  test_node::Node a(dir / "a", node_setup("nodea", "Unodeb", "nodebpass")),
      b(dir / "b", node_setup("nodeb", "Unodea", "nodeapass"));
  a.write_systems("nodeb Any COM1 DIR 9600 g ogin:--ogin: Unodea ssword: nodeapass\n");
  b.write_systems("nodea Any COM1 DIR 9600 g\n");
  queue_for(a, "nodeb", bytes);
  auto call = [&](Line& line) {
    auto answering = b.start({"-r0"}, "tcp:127.0.0.1:" + std::to_string(line.port(1)));
    double start = now();
    a.start({"-r1", "-snodeb"}, "tcp:127.0.0.1:" + std::to_string(line.port(0)))->wait(4000);
    double seconds = now() - start;
    answering->wait(60);
    return seconds;
  };
  return two_calls(dir.path(), bytes, call, [&] { return number_after_last(a.log(), "sent 1 file "); },
                   [&] { return harness::read_file(b.public_dir() + "/big"); });
}

void print(const char* name, long bytes, const Outcome& o) {
  double without = o.first_rate > 0 ? bytes / o.first_rate : 0;
  char file[32];
  if (o.intact)
    snprintf(file, sizeof file, "intact");
  else if (o.damaged >= 0)
    snprintf(file, sizeof file, "%ld blocks damaged", o.damaged);
  else
    snprintf(file, sizeof file, "LOST");
  printf("%-16s %9ld %6.1f%% %8.1f s %-18s %8.1f s\n", name, o.moved, o.moved >= 0 ? 100.0 * o.moved / bytes : 0.0,
         o.seconds, file, without);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long bytes = (argc > 1 ? std::atol(argv[1]) : 1024) * 1024;
  printf("a file of %ld bytes cut at half by a line drop, then called again: 9600 bps, 1 byte in %d corrupted\n",
         bytes, kCorrupt);
  printf("%-16s %9s %7s %10s %-18s %10s\n", "pair", "2nd moved", "share", "2nd call", "file", "whole file");
  auto tt = std::async(std::launch::async, taylors, bytes);
  auto nt = std::async(std::launch::async, node_to_taylor, bytes);
  auto tn = std::async(std::launch::async, taylor_to_node, bytes);
  auto nn = std::async(std::launch::async, nodes, bytes);
  print("Taylor->Taylor", bytes, tt.get());
  print("node->Taylor", bytes, nt.get());
  print("Taylor->node", bytes, tn.get());
  print("node->node", bytes, nn.get());
  return 0;
}
