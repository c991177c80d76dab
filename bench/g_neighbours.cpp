// The 'g' protocol side by side with Taylor UUCP on the same simulated
// lines: a file from one node to another through the proto_faulty_line
// relay, paced at 9600 bits per second (10 bits a byte), with seeded byte
// corruption or a one-way delay. Two of this node's engines (the
// proto_engine_peer program) and two Taylor uucico (a call from one to the
// other) each cross their own relay with the same settings and seed; the
// paced cases all run at once, in real time. Prints payload bytes per second for each,
// whether the file arrived intact, how many blocks arrived damaged in their
// first byte (which the protocol's checksum cannot see), the window and
// packet size the link used, and the CPU time of both sides per megabyte.
//
// Four cases are unpaced and clean (one file of 1 MB, 100 files of 1 KB),
// each over two lines: the same relay over loopback TCP, and socat joining
// two pseudo-terminals, which the engines open as a serial device
// (COM1=tty:) and Taylor as a direct port (the caller) and as its standard
// input and output (the answerer, "uucico -l"). Over TCP socat also joins
// the relay to the answering Taylor's port. Neither side is charged the CPU
// of socat or the relay (socat copies 1 MB between the ptys in about 0.2 s).
//
// Taylor's figure for one file is its own (its statistics file); for
// several it runs from its first "Sending" to the end of its last file, the
// login and the end of the call left out; the engines' figure runs from
// before the first file to the confirmation of the last, the opening and
// closing of the link left out. The unpaced cases are limited by the CPU:
// each runs alone, first the engines, then Taylor, five turns of each, and
// the median is shown with the range. Over TCP Taylor's caller leaves
// Nagle's algorithm on its socket, so a packet written after a small one
// waits for the relay's delayed acknowledgement, about 40 ms, twice a
// file: that is Taylor's own figure over TCP (the answerer's socket and the
// joint send at once).
//
// The noisy lines (1 byte in 10,000 or in 1,000 corrupted, seeds 1 to 5)
// are three calls side by side, each over a relay of its own with the same
// settings and seed: two Taylors, the whole node (uunode calling, the file
// queued with uucp) to Taylor's receiver, and the whole node to another
// node. For each: the file's bytes per second (Taylor's own figure for a
// Taylor receiver; for two nodes the sender's time from its "Sending" to
// its "Transfer ... completed", resends included), whether the file
// arrived intact, the data packets the line damaged past the 'g' checksum
// ("past", counted by the relay), the node's resends for damage (two nodes
// check whole files and send a damaged one again), and Taylor's receiver's
// error counts when it ended the call on its limit ("Taylor: too many
// errors"; BENCH_SHOW_FAILED=1 prints the node's log of a failed call).
//
//   bench_g_neighbours [CASE-NAME-PREFIX]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_taylor.h"
#include "support/harness.h"
#include "support/node.h"

namespace {


// How the two sides of a case are joined: the proto_faulty_line relay
// between two loopback ports, or socat between two pseudo-terminals.
enum class Relay { kTcp, kPty };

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
  Relay relay = Relay::kTcp;
  // Three calls of the whole node instead of two engines: Taylor to
  // Taylor, the node to Taylor's receiver, the node to a node.
  bool three_way = false;
};

LineCase unpaced(const std::string& name, long bytes, int files, Relay relay) {
  LineCase c{name, bytes, files, 0, 0, 1, 0, 0, 0, 0, 0, relay};
  return c;
}

struct Outcome {
  double rate = 0;   // payload bytes per second
  double cpu = -1;   // seconds of CPU per megabyte, both sides (-1: not known)
  bool intact = false;
  int blind = 0;     // blocks damaged only in their first byte
  bool arrived = false;
  long past = -1;    // data packets the line damaged past the checksum (-1: not counted)
  long resent = -1;  // files sent again as damaged (-1: not a node sending)
  std::string note;
};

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

double megabytes(const LineCase& c) { return static_cast<double>(c.bytes) * c.files / 1e6; }

const char* const kSocat = "/usr/bin/socat";

std::vector<std::string> relay_argv(const LineCase& c, const std::string& ready) {
  std::vector<std::string> argv = {harness::bin("proto_faulty_line"), "0", "0", "--bps", std::to_string(c.bps), "--seed", std::to_string(c.seed), "--quiet", "400",
                                   "--ready", ready, "--limit", "3000"};
  if (c.corrupt) argv.insert(argv.end(), {"--corrupt", std::to_string(c.corrupt)});
  if (c.delay_ms) argv.insert(argv.end(), {"--delay-ms", std::to_string(c.delay_ms)});
  return argv;
}

// One side of socat's pty pair: raw, as a cable between two serial ports,
// and open to the uucp user Taylor runs as.
std::string pty_end(const std::string& link) { return "PTY,link=" + link + ",rawer,perm=0666"; }

// A case's line, running; each side opens one of its two ends. socat holds
// the pseudo-terminals' master sides and copies whatever either gives.
class Line {
 public:
  Line(const LineCase& c, const harness::TempDir& dir) : pty_(c.relay == Relay::kPty) {
    if (pty_) {
      ends_ = {dir / "ttyA", dir / "ttyB"};
      relay_ = std::make_unique<harness::Process>(
          std::vector<std::string>{kSocat, pty_end(ends_[0]), pty_end(ends_[1])}, harness::Env{});
      for (int i = 0; i < 2000 && !ptys_made(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!ptys_made()) ends_.clear();
      return;
    }
    relay_ = std::make_unique<harness::Process>(relay_argv(c, dir / "ready"), harness::Env{});
    for (int port : harness::wait_for_ports(dir / "ready", 2, 10)) ends_.push_back(std::to_string(port));
  }
  bool up() const { return ends_.size() == 2; }
  bool pty() const { return pty_; }
  // A pty's path, or a relay port's number.
  const std::string& end(int side) const { return ends_[side]; }
  // What the node's COM1 opens for a side.
  std::string com(int side) const { return (pty_ ? "tty:" : "tcp:127.0.0.1:") + ends_[side]; }
  // The relay ends when a side hangs up; socat, which never sees a hang-up
  // behind a pty, is stopped. The data packets the relay counted past the
  // checksum (-1 for socat).
  long finish() {
    if (pty_) relay_->kill_now(SIGTERM);
    harness::Result r = relay_->wait(10);
    size_t at = r.err.find("past the check ");
    return pty_ || at == std::string::npos ? -1 : std::atol(r.err.c_str() + at + 15);
  }

 private:
  bool ptys_made() const { return harness::exists(ends_[0]) && harness::exists(ends_[1]); }

  bool pty_;
  std::vector<std::string> ends_;
  std::unique_ptr<harness::Process> relay_;
};

// The sender's time from before its first file to the confirmation of its
// last ("mark" steps around them): like Taylor's figure, without the
// program's start, the opening of the link and its close.
double marked_seconds(const std::string& out) {
  size_t second = out.rfind("mark "), first = out.rfind("mark ", second - 1);
  if (second == std::string::npos || first == std::string::npos) return 0;
  return std::atof(out.c_str() + second + 5) - std::atof(out.c_str() + first + 5);
}

Outcome run_nodes(const LineCase& c) {
  harness::TempDir dir;
  std::string file = harness::random_bytes(static_cast<size_t>(c.bytes), 3);
  std::vector<std::string> send = {harness::bin("proto_engine_peer"), "open", "mark"},
                           receive = {harness::bin("proto_engine_peer"), "open"};
  for (int i = 0; i < c.files; ++i) {
    harness::write_file(dir / ("file" + std::to_string(i)), file);
    send.insert(send.end(), {"sendfile:" + (dir / ("file" + std::to_string(i))), "expect:CY"});
    receive.insert(receive.end(), {"recvfile:" + (dir / ("got" + std::to_string(i))), "msg:CY"});
  }
  send.insert(send.end(), {"mark", "close", "stats"});
  receive.insert(receive.end(), {"linger", "close", "stats"});
  Line line(c, dir);
  if (!line.up()) return Outcome{};
  auto env = [&](int side) {
    harness::Env e{{"COM1", line.com(side)}};
    if (c.node_window) e["GWINDOW"] = std::to_string(c.node_window);
    if (c.node_packet) e["GPACKET"] = std::to_string(c.node_packet);
    return e;
  };
  harness::Process sender(send, env(0));
  harness::Process receiver(receive, env(1));
  harness::Result a = sender.wait(3000);
  harness::Result b = receiver.wait(60);
  line.finish();
  Outcome o;
  int size = 64;
  size_t at = a.out.rfind(" size=");
  if (at != std::string::npos) size = std::atoi(a.out.c_str() + at + 6);
  std::string got;
  for (int i = 0; i < c.files; ++i) got += harness::read_file(dir / ("got" + std::to_string(i)));
  std::string sent;
  for (int i = 0; i < c.files; ++i) sent += file;
  compare(sent, got, size, &o);
  double seconds = marked_seconds(a.out);
  o.rate = seconds > 0 ? megabytes(c) * 1e6 / seconds : 0;
  o.cpu = (a.cpu + b.cpu) / megabytes(c);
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

// The time of day of a Taylor log or statistics line, "(YYYY-MM-DD
// HH:MM:SS.hh ...", in seconds; -1 when the line has none.
double clock_of(const std::string& line) {
  size_t at = line.find('(');
  int h, m;
  double sec;
  if (at == std::string::npos || sscanf(line.c_str() + at, "(%*d-%*d-%*d %d:%d:%lf", &h, &m, &sec) != 3) return -1;
  return h * 3600 + m * 60 + sec;
}

// Taylor's rate for several files: from its first "Sending" in the log to
// the end of its last file in the statistics, so that the login and the
// ends of the call, which it spends apart from the files, are not counted
// (to the hundredth of a second it logs).
double taylor_files_rate(const std::string& log, const std::string& stats, double bytes) {
  size_t first = log.find(") Sending ");
  size_t last = stats.rfind('\n', stats.size() - 2);
  if (first == std::string::npos || stats.empty()) return 0;
  double begin = clock_of(log.substr(log.rfind('\n', first) + 1));
  double end = clock_of(stats.substr(last == std::string::npos ? 0 : last + 1));
  if (end < begin) end += 24 * 3600;  // past midnight
  return end > begin ? bytes / (end - begin) : 0;
}

// The packet size and window the caller's handshake settled on, from its
// log: "Handshake successful (protocol 'g' sending packet/window 64/7 ...".
std::pair<int, int> taylor_link(const std::string& log) {
  const char* const kKey = "sending packet/window ";
  int size = 64, window = 0;
  size_t at = log.find(kKey);
  if (at != std::string::npos) sscanf(log.c_str() + at + strlen(kKey), "%d/%d", &size, &window);
  return {size, window};
}

// Taylor's receiver's error counts ("header 62, checksum 135, order 62")
// from its log, when it ended the call on its error limit.
std::string taylor_errors(const std::string& log) {
  if (log.find("Too many") == std::string::npos) return "";
  size_t at = log.rfind("header ");
  std::string counts = at == std::string::npos ? "" : log.substr(at, log.find_first_of(")\n", at) - at);
  return " Taylor: too many errors (" + counts + ")";
}

// Taylor b answers on the line's second end and a calls it on the first.
// Over TCP the answerer listens on a port of its own, which socat joins to
// the relay. Returns the caller's result with the CPU of both uucico.
harness::Result taylor_call(e2e::Taylor& a, e2e::Taylor& b, const Line& line) {
  std::unique_ptr<harness::Process> joint;
  if (line.pty()) {
    b.answer_on(line.end(1));
  } else {
    int answer_port = b.answer(3000);
    joint = std::make_unique<harness::Process>(
        std::vector<std::string>{kSocat, "TCP:127.0.0.1:" + line.end(1) + ",nodelay",
                                 "TCP:127.0.0.1:" + std::to_string(answer_port) + ",nodelay"},
        harness::Env{});
  }
  harness::Result r = line.pty() ? a.call_on(line.end(0), 3000) : a.call(std::atoi(line.end(0).c_str()), 3000);
  r.cpu += b.wait_answer(60).cpu;
  return r;
}

Outcome run_taylors(const LineCase& c) {
  harness::TempDir dir;
  e2e::TaylorSetup a_setup, b_setup;
  a_setup.nodename = "ta", a_setup.peer = "tb", a_setup.call_login = "Uta", a_setup.call_password = "tapass";
  b_setup.nodename = "tb", b_setup.peer = "ta", b_setup.peer_login = "Uta", b_setup.peer_password = "tapass";
  for (e2e::TaylorSetup* s : {&a_setup, &b_setup})
    s->window = c.taylor_window, s->packet = c.taylor_packet, s->debug = false;
  e2e::Taylor a(dir / "a", a_setup), b(dir / "b", b_setup);
  std::string file = harness::random_bytes(static_cast<size_t>(c.bytes), 3);
  for (int i = 0; i < c.files; ++i) a.queue_file("file" + std::to_string(i), file);
  Line line(c, dir);
  if (!line.up()) return Outcome{};
  harness::Result r = taylor_call(a, b, line);
  long past = line.finish();
  Outcome o;
  o.past = past;
  o.note += taylor_errors(b.log());
  std::string sent, got;
  for (int i = 0; i < c.files; ++i) sent += file, got += b.public_file("file" + std::to_string(i));
  auto [size, window] = taylor_link(a.log());
  compare(sent, got, size, &o);
  o.note += " window=" + std::to_string(window) + " size=" + std::to_string(size);
  std::string stats = harness::read_file(a.dir() + "/Stats");
  o.rate = c.files == 1 ? taylor_rate(stats) : taylor_files_rate(a.log(), stats, megabytes(c) * 1e6);
  o.cpu = r.cpu / megabytes(c);
  if (r.status != 0) o.note += " call failed";
  return o;
}

// The wall-clock seconds from the first line of a log that holds `from` to
// the first after it that holds `to`, watched as the log grows (every 20
// ms); 0 when either never comes before `stop` is set.
class LogTimer {
 public:
  LogTimer(std::string path, std::string from, std::string to)
      : thread_([this, path, from, to] { watch(path, from, to); }) {}
  double stop() {
    stop_ = true;
    thread_.join();
    return seconds_;
  }

 private:
  void watch(const std::string& path, const std::string& from, const std::string& to) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start{};
    bool started = false;
    while (!stop_) {
      std::string log = harness::read_file(path);
      size_t at = log.find(from);
      if (!started && at != std::string::npos) start = Clock::now(), started = true;
      if (started && log.find(to, at) != std::string::npos) {
        seconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::atomic<bool> stop_{false};
  double seconds_ = 0;
  std::thread thread_;
};

long count_of(const std::string& text, const std::string& what) {
  long n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

test_node::NodeSetup node_setup(const LineCase& c, const std::string& name, const std::string& login,
                                const std::string& password) {
  test_node::NodeSetup s;
  s.nodename = name, s.loginname = login, s.loginpass = password;
  if (c.node_window) s.gwindow = std::to_string(c.node_window);
  if (c.node_packet) s.gpacket = std::to_string(c.node_packet);
  return s;
}

// Queues the case's file for the neighbour with uucp, as a user would.
void queue_file(const test_node::Node& node, const std::string& neighbour, const std::string& file) {
  harness::make_dirs(node.root() + "/home/user");
  harness::write_file(node.root() + "/home/user/file0", file);
  node.command("uucp", {"C:\\home\\user\\file0", neighbour + "!~/file0"});
}

// The node calls Taylor, which answers on the line's second end, and sends
// it one file. The figure is the receiving Taylor's own; the CPU is the
// node's alone. Its note says when Taylor ended the call on its error limit.
Outcome run_node_to_taylor(const LineCase& c) {
  harness::TempDir dir;
  e2e::TaylorSetup setup;
  setup.window = c.taylor_window, setup.packet = c.taylor_packet, setup.debug = false;
  e2e::Taylor taylor(dir / "taylor", setup);
  test_node::Node node(dir / "pc", node_setup(c, "pcnode", "Utaylor", "tpass"));
  node.write_systems("taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: pcpass\n");
  std::string file = harness::random_bytes(static_cast<size_t>(c.bytes), 3);
  queue_file(node, "taylor", file);
  Line line(c, dir);
  if (!line.up()) return Outcome{};
  int answer_port = taylor.answer(3000);
  harness::Process joint({kSocat, "TCP:127.0.0.1:" + line.end(1) + ",nodelay",
                          "TCP:127.0.0.1:" + std::to_string(answer_port) + ",nodelay"},
                         harness::Env{});
  harness::Result r = node.start({"-s", "taylor"}, line.com(0))->wait(3000);
  taylor.wait_answer(60);
  Outcome o;
  o.past = line.finish();
  compare(file, taylor.public_file("file0"), 64, &o);
  o.rate = taylor_rate(harness::read_file(taylor.dir() + "/Stats"));
  o.cpu = r.cpu / megabytes(c);
  o.resent = count_of(node.log(), "sending it again");
  o.note += taylor_errors(taylor.log());
  if (r.status != 0) o.note += " call failed";
  if (r.status != 0 && std::getenv("BENCH_SHOW_FAILED")) fprintf(stderr, "%s\n%s\n", node.log().c_str(), r.err.c_str());
  return o;
}

// The node calls another node, which answers on the line's second end,
// and sends it one file: both check the whole file, and one damaged past
// the 'g' checksum goes again. The figure is the sender's, from its
// "Sending" to the file's "Transfer ... completed"; the CPU both nodes'.
Outcome run_node_to_node(const LineCase& c) {
  harness::TempDir dir;
  test_node::Node a(dir / "a", node_setup(c, "nodea", "Unodeb", "nodebpass")),
      b(dir / "b", node_setup(c, "nodeb", "Unodea", "nodeapass"));
  a.write_systems("nodeb Any COM1 DIR 9600 g ogin:--ogin: Unodea ssword: nodeapass\n");
  b.write_systems("nodea Any COM1 DIR 9600 g\n");
  std::string file = harness::random_bytes(static_cast<size_t>(c.bytes), 3);
  queue_file(a, "nodeb", file);
  Line line(c, dir);
  if (!line.up()) return Outcome{};
  auto answering = b.start({"-r0"}, line.com(1));
  LogTimer timer(a.spool("LOGFILE"), "Sending ", "Transfer of ");
  harness::Result r = a.start({"-r1", "-snodeb"}, line.com(0))->wait(3000);
  harness::Result rb = answering->wait(60);
  double seconds = timer.stop();
  Outcome o;
  o.past = line.finish();
  compare(file, harness::read_file(b.public_dir() + "/file0"), c.node_packet ? c.node_packet : 256, &o);
  o.rate = seconds > 0 ? static_cast<double>(c.bytes) / seconds : 0;
  o.cpu = (r.cpu + rb.cpu) / megabytes(c);
  o.resent = count_of(a.log(), "sending it again");
  if (!o.intact && !a.work_files().empty()) o.note += " queued for the next call";
  if (r.status != 0) o.note += " call failed";
  if (r.status != 0 && std::getenv("BENCH_SHOW_FAILED")) fprintf(stderr, "%s\n%s\n", a.log().c_str(), r.err.c_str());
  return o;
}

std::string show(const Outcome& o) {
  char line[200];
  snprintf(line, sizeof line, "%9.1f B/s %-7s blind %d", o.rate, o.intact ? "intact" : o.arrived ? "arrived" : "LOST",
           o.blind);
  std::string text = line;
  if (o.past >= 0) text += " past " + std::to_string(o.past);
  if (o.resent >= 0) text += " resent " + std::to_string(o.resent);
  text += o.note;
  if (o.cpu >= 0) {
    snprintf(line, sizeof line, " cpu %.2f s/MB", o.cpu);
    text += line;
  }
  return text;
}

// The turn with the median rate, its note saying the range of all of
// them; a turn that lost its file is the one shown.
Outcome median_of(std::vector<Outcome> turns) {
  std::sort(turns.begin(), turns.end(), [](const Outcome& a, const Outcome& b) { return a.rate < b.rate; });
  auto lost = std::find_if(turns.begin(), turns.end(), [](const Outcome& o) { return !o.intact; });
  Outcome shown = lost != turns.end() ? *lost : turns[turns.size() / 2];
  char range[80];
  snprintf(range, sizeof range, " median of %zu, %.0f-%.0f", turns.size(), turns.front().rate, turns.back().rate);
  shown.note += range;
  return shown;
}

void print_case(const LineCase& c, const Outcome& node, const Outcome& taylor) {
  printf("%-26s %-8ld | %-58s | %s\n", c.name.c_str(), c.bytes, show(node).c_str(), show(taylor).c_str());
  fflush(stdout);
}

// A noisy line's three calls: Taylor to Taylor, the node to Taylor, the
// node to a node, with the node's rates as a share of Taylor's.
struct ThreeWay {
  Outcome taylors, to_taylor, nodes;
};

void print_three_way(const LineCase& c, const ThreeWay& t) {
  auto ratio = [&](const Outcome& o) { return t.taylors.rate > 0 ? o.rate / t.taylors.rate : 0.0; };
  printf("%-26s | T->T %s\n%-26s | n->T %s (%.3f)\n%-26s | n->n %s (%.3f)\n", c.name.c_str(),
         show(t.taylors).c_str(), "", show(t.to_taylor).c_str(), ratio(t.to_taylor), "", show(t.nodes).c_str(),
         ratio(t.nodes));
  fflush(stdout);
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
      unpaced("unpaced 1MB", 1024 * 1024, 1, Relay::kTcp),
      unpaced("unpaced 100x1KB", 1024, 100, Relay::kTcp),
      unpaced("unpaced pty 1MB", 1024 * 1024, 1, Relay::kPty),
      unpaced("unpaced pty 100x1KB", 1024, 100, Relay::kPty),
  };
  // The noisy lines, three calls each: 3/64, and the node's defaults
  // (window 7, 256-byte packets) with Taylor asking for the same.
  for (int seed = 1; seed <= 5; ++seed) {
    cases.push_back({"1/10000 3/64 seed " + std::to_string(seed), 100 * 1024, 1, 9600, 10000, seed, 0, 3, 64, 3, 64});
    cases.push_back({"1/10000 7/256 seed " + std::to_string(seed), 100 * 1024, 1, 9600, 10000, seed, 0, 7, 256, 7, 256});
    cases.push_back({"1/1000 3/64 seed " + std::to_string(seed), 100 * 1024, 1, 9600, 1000, seed, 0, 3, 64, 3, 64});
  }
  for (LineCase& c : cases) c.three_way = c.corrupt != 0 && c.bytes == 100 * 1024;
  cases.erase(std::remove_if(cases.begin(), cases.end(), [&](const LineCase& c) { return c.name.rfind(only, 0) != 0; }),
              cases.end());

  // An unpaced case is limited by the CPU: each runs alone, the node and
  // then Taylor, kUnpacedTurns times (the machine is shared, so one turn
  // says little). The paced cases then all run at once, in real time.
  auto unpaced_end = std::stable_partition(cases.begin(), cases.end(), [](const LineCase& c) { return c.bps == 0; });
  printf("'g' at 9600 bps (10 bits a byte) unless unpaced, node and Taylor on the same line\n");
  printf("%-26s %-8s | %-58s | %s\n", "case", "size", "this node", "Taylor UUCP");
  constexpr int kUnpacedTurns = 5;
  for (auto c = cases.begin(); c != unpaced_end; ++c) {
    std::vector<Outcome> node, taylor;
    for (int turn = 0; turn < kUnpacedTurns; ++turn) {
      node.push_back(run_nodes(*c));
      taylor.push_back(run_taylors(*c));
    }
    print_case(*c, median_of(node), median_of(taylor));
  }
  std::vector<std::future<std::pair<Outcome, Outcome>>> runs;
  std::vector<std::future<ThreeWay>> three;
  for (auto c = unpaced_end; c != cases.end(); ++c) {
    if (c->three_way) {
      three.push_back(std::async(std::launch::async, [c = *c] {
        auto taylors = std::async(std::launch::async, run_taylors, c);
        auto to_taylor = std::async(std::launch::async, run_node_to_taylor, c);
        Outcome nodes = run_node_to_node(c);
        return ThreeWay{taylors.get(), to_taylor.get(), nodes};
      }));
      continue;
    }
    runs.push_back(std::async(std::launch::async, [c = *c] {
      auto taylor = std::async(std::launch::async, run_taylors, c);
      Outcome node = run_nodes(c);
      return std::make_pair(node, taylor.get());
    }));
  }
  size_t next_pair = 0, next_three = 0;
  for (auto c = unpaced_end; c != cases.end(); ++c) {
    if (c->three_way) {
      print_three_way(*c, three[next_three++].get());
    } else {
      auto [node, taylor] = runs[next_pair++].get();
      print_case(*c, node, taylor);
    }
  }
  return 0;
}
