// Benchmark of the spool scans over a large spool: the time `uuq` takes to
// show a spool of 10,000 work files (each with its two data files), and the
// time a master run calling "any" over a systems file of 1,000 neighbours
// takes to start its call to the one neighbour with work, the last line.
// The figures are end to end: two real runs of the built programs.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "local/host.h"
#include "support/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkFiles = 10000;
constexpr int kNeighbours = 1000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string local_name(const std::string& spool_name) {
  char local[kDosNameSize];
  dos_name(local, spool_name.c_str());
  return local;
}

// The neighbours n0000 to n0999; the last one has every work file, each of
// them sending a message and its execute file, as the mail forwarder queues
// them.
struct Drive {
  harness::TempDir root;

  Drive() {
    std::string systems;
    for (int i = 0; i < kNeighbours; ++i) systems += neighbour(i) + " Any COM1 DIR 9600 g\n";
    harness::write_file(root / "conf/systems", systems);
    harness::make_dirs(root / "spool");
    std::string owner = neighbour(kNeighbours - 1);
    for (int i = 0; i < kWorkFiles; ++i) {
      char n[8];
      snprintf(n, sizeof n, "%04d", i);
      std::string data = "D." + owner + n, execute = std::string("D.here") + n;
      harness::write_file(root / ("spool/" + local_name("C." + owner + n)),
                          "S " + data + " D.here" + n + " uucp - " + data + " 0666 uucp\n" + "S " + execute +
                              " X.here" + n + " uucp - " + execute + " 0666 uucp\n");
      harness::write_file(root / ("spool/" + local_name(data)), "Subject: queued\n\nhello\n");
      harness::write_file(root / ("spool/" + local_name(execute)), "U uucp here\nC rmail joe\n");
    }
  }
  static std::string neighbour(int i) {
    char name[8];
    snprintf(name, sizeof name, "n%04d", i);
    return name;
  }
  harness::Env env() const {
    return {{"PC_DRIVE_ROOT", root.path()}, {"SPOOLDIR", "\\spool"}, {"CONFDIR", "\\conf"},
            {"NAME", "bench"},              {"NODENAME", "here"},  {"PC_CLOCK", "fast:1000"}};
  }
};

void queue_listing(const Drive& drive) {
  auto start = Clock::now();
  harness::Result r = harness::run({harness::bin("uuq")}, drive.env(), 60);
  double seconds = seconds_since(start);
  int shown = 0;
  for (size_t at = r.out.find("    work "); at != std::string::npos; at = r.out.find("    work ", at + 1)) ++shown;
  printf("uuq over %d work files: %.3f s (%d work files shown)\n", kWorkFiles, seconds, shown);
}

// Start of the run to the log line that begins the call.
void any_walk(const Drive& drive) {
  std::string log = drive.root / "spool/LOGFILE";
  std::string wanted = "calling host " + Drive::neighbour(kNeighbours - 1);
  auto start = Clock::now();
  harness::Process run({harness::bin("uunode"), "-r1", "-sany"}, drive.env());
  double seconds = -1;
  while (seconds_since(start) < 60) {
    if (harness::read_file(log).find(wanted) != std::string::npos) {
      seconds = seconds_since(start);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.wait(60);
  if (seconds < 0) printf("master run with \"any\": the call did not start\n");
  else printf("master run with \"any\" over %d neighbours, one with work: its call starts after %.3f s\n",
              kNeighbours, seconds);
}

}  // namespace

int main() {
  Drive drive;
  printf("spool of %d work files and %d data files, systems file of %d neighbours\n", kWorkFiles, 2 * kWorkFiles,
         kNeighbours);
  queue_listing(drive);
  any_walk(drive);
  return 0;
}
