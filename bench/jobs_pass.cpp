// Benchmark of the job pass, side by side with Taylor UUCP's uuxqt on the
// same spool: N received rmail jobs of one neighbour (an X. file and its D.
// message each), all for one local mailbox. Taylor's rmail is a two-line
// script that appends to a mailbox. Prints the time of one pass for N =
// 1,000, 10,000 and 50,000 with every flush the node makes, the jobs a
// second, the host calls and the flushes the node makes a job (the
// host-call table's own counts), and how the time grows for ten times the
// jobs (10 would be linear). Then the same for 1,000 and 10,000 jobs on a
// slow disk: each flush made to take 8 ms (a preloaded library, in the
// node's run and in Taylor's).
//
//   bench_jobs_pass [--taylor-large]
//   bench_jobs_pass --flush-cost
//
// Taylor runs the 50,000 jobs only with --taylor-large (it takes minutes);
// each of its passes is cut off after kTaylorLimit seconds. --flush-cost
// shows what the flushes cost instead: the pass of 1,000 mails, and 100
// uucp commands queueing 1 KB each, five turns with every mailbox copy and
// queued job committed to the disk and five with fsync a no-op (the
// bench_no_fsync library loaded into a run of this program, or of uucp),
// taken in turn; medians with the range.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_taylor.h"
#include "jobs/jobrun.h"
#include "local/entry.h"
#include "platform/dos.h"
#include "platform/host_calls.h"
#include "tests/jobs/jobs_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTaylorLimit = 600;
const std::string kMessage = "From: ann@nodea\nSubject: benchmark\n\n" + std::string(20, 'x') + "\n";

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// The job's number in four base-36 digits: spool names D.nodeaABCD, whose
// local names (d_nodeaa.bcd) stay apart for up to 1.6 million jobs.
std::string job_digits(int i) {
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string d(4, '0');
  for (int k = 3; k >= 0; --k, i /= 36) d[static_cast<size_t>(k)] = digits[i % 36];
  return d;
}

std::string job_lines(const std::string& data_name) {
  return "U uucp nodea\nF " + data_name + "\nI " + data_name + "\nC rmail joe\n";
}

int messages_in(const fs::path& mailbox) {
  std::ifstream in(mailbox);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line == "Subject: benchmark";
  return n;
}

// --- this node -----------------------------------------------------------------

// A drive with n jobs from nodea in its spool.
fs::path make_node_spool(int n) {
  char templ[] = "/tmp/uunode-bench-XXXXXX";
  fs::path root = mkdtemp(templ);
  for (const char* dir : {"spool", "conf", "mail", "tmp"}) fs::create_directories(root / dir);
  write(root / "conf/SEQF", "1\n");
  for (int i = 0; i < n; ++i) {
    std::string d = job_digits(i);
    std::string local = "nodea" + d.substr(0, 1) + "." + d.substr(1);
    write(root / "spool" / ("x_" + local), job_lines("D.nodea" + d));
    write(root / "spool" / ("d_" + local), kMessage);
  }
  return root;
}

// One pass: its time, and the host calls and flushes it made a job.
struct Figures {
  double seconds = -1;
  double calls = 0, flushes = 0;
};

// The spool's files but the lock files, which stay on purpose.
bool spool_left(const fs::path& spool) {
  for (const auto& e : fs::directory_iterator(spool))
    if (e.path().extension() != ".LCK") return true;
  return false;
}

Figures node_pass(int n) {
  fs::path root = make_node_spool(n);
  setenv("PC_DRIVE_ROOT", root.c_str(), 1);
  use_jobs_settings();
  dos_chdir("\\spool");
  long calls = host_calls_made(HostCall::count), flushes = host_calls_made(HostCall::fsync);
  auto start = std::chrono::steady_clock::now();
  run_jobs();
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.calls = static_cast<double>(host_calls_made(HostCall::count) - calls) / n;
  f.flushes = static_cast<double>(host_calls_made(HostCall::fsync) - flushes) / n;
  dos_chdir("\\");
  if (spool_left(root / "spool")) fprintf(stderr, "node: files left in the spool after the pass of %d jobs\n", n);
  if (messages_in(root / "mail/joe") != n) fprintf(stderr, "node: %d of %d mails delivered\n", messages_in(root / "mail/joe"), n);
  fs::remove_all(root);
  return f;
}

// One pass of n mails in a run of this program with the library given
// preloaded (fsync a no-op, or slow).
Figures child_pass(const char* self, int n, const char* library) {
  harness::Result r = harness::run({self, "--one-pass", std::to_string(n)}, {{"LD_PRELOAD", library}}, 600);
  Figures f;
  if (r.status != 0 || sscanf(r.out.c_str(), "%lf %lf %lf", &f.seconds, &f.calls, &f.flushes) != 3) {
    fprintf(stderr, "the pass in a run of its own: status %d: %s", r.status, r.err.c_str());
    f.seconds = -1;
  }
  return f;
}

// --- Taylor UUCP ---------------------------------------------------------------

// Its spool for neighbour nodea: execute files in nodea/X., data files in
// nodea/D., named as Taylor names what it receives. A pass that fails or is
// cut off gives -1 and says why in trouble.
double taylor_pass(int n, std::string* trouble, const char* library = nullptr) {
  harness::TempDir tmp;
  std::string dir = tmp / "taylor";
  fs::create_directories(dir + "/spool/nodea/X.");
  fs::create_directories(dir + "/spool/nodea/D.");
  for (int i = 0; i < n; ++i) {
    char number[8];
    snprintf(number, sizeof number, "%05d", i);
    write(dir + "/spool/nodea/X./X.nodeaX" + number, job_lines(std::string("D.nodeaN") + number));
    write(dir + "/spool/nodea/D./D.nodeaN" + number, kMessage);
  }
  e2e::TaylorSetup setup;
  setup.peer = "nodea";
  e2e::Taylor taylor(dir, setup);  // its configuration; the tree becomes the uucp user's
  std::string rmail = dir + "/bin/rmail";
  write(rmail, "#!/bin/sh\n/bin/cat >> " + dir + "/mail/joe\n");
  chmod(rmail.c_str(), 0755);
  auto start = std::chrono::steady_clock::now();
  harness::Env env;
  if (library != nullptr) env["LD_PRELOAD"] = library;
  harness::Result r = harness::run({"/usr/sbin/uuxqt", "-I", taylor.config()}, env, kTaylorLimit, dir);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int delivered = messages_in(dir + "/mail/joe");
  if (r.timed_out || r.status != 0 || delivered != n) {
    *trouble = "Taylor: " + (r.timed_out ? "cut off after " + std::to_string(static_cast<int>(kTaylorLimit)) + " s"
                                         : "status " + std::to_string(r.status)) +
               ", " + std::to_string(delivered) + " of " + std::to_string(n) + " mails delivered";
    return -1;
  }
  return seconds;
}

void print_pass(const char* who, double seconds, int n) {
  if (seconds < 0) printf("  %-7s (did not finish)", who);
  else printf("  %-7s %8.3f s %8.0f jobs/s", who, seconds, n / seconds);
}

void print_node(const Figures& f, int n) {
  print_pass("node", f.seconds, n);
  if (f.seconds >= 0) printf(" (%.1f host calls, %.4f flushes a job)", f.calls, f.flushes);
}

// --- what the flushes cost ------------------------------------------------------

struct Spread {
  double median, low, high;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}


// 100 uucp commands one after another, each queueing a file of 1 KB: the
// seconds they take.
double queue_hundred(bool flush) {
  char templ[] = "/tmp/uunode-bench-XXXXXX";
  fs::path root = mkdtemp(templ);
  for (const char* dir : {"usr/spool/uucp", "usr/lib/uucp", "usr/spool/uupublic", "usr/mail", "tmp"})
    fs::create_directories(root / dir);
  write(root / "usr/lib/uucp/systems", "hub Any COM1 DIR 9600 g\n");
  write(root / "file", std::string(1024, 'x'));
  harness::Env env{{"PC_DRIVE_ROOT", root.string()}, {"NAME", "user"}, {"NODENAME", "pcnode"}};
  if (!flush) env["LD_PRELOAD"] = NO_FSYNC_LIBRARY;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    harness::Result r = harness::run({harness::bin("uucp"), (root / "file").string(), "hub!~/f"}, env, 30);
    if (r.status != 0) fprintf(stderr, "uucp: status %d: %s", r.status, r.err.c_str());
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fs::remove_all(root);
  return seconds;
}

void print_spread(const char* what, const Spread& s) {
  printf("  %-44s %7.3f s  (%.3f-%.3f)\n", what, s.median, s.low, s.high);
}

int flush_cost(const char* self) {
  constexpr int kTurns = 5, kMails = 1000;
  std::vector<double> pass_flushed, pass_unflushed, queue_flushed, queue_unflushed;
  for (int turn = 0; turn < kTurns; ++turn) {
    pass_flushed.push_back(node_pass(kMails).seconds);
    pass_unflushed.push_back(child_pass(self, kMails, NO_FSYNC_LIBRARY).seconds);
    queue_flushed.push_back(queue_hundred(true));
    queue_unflushed.push_back(queue_hundred(false));
  }
  Spread pf = spread_of(pass_flushed), pu = spread_of(pass_unflushed);
  Spread qf = spread_of(queue_flushed), qu = spread_of(queue_unflushed);
  printf("what the flushes cost, %d turns each, medians (range)\n", kTurns);
  printf("job pass of %d mails into one mailbox\n", kMails);
  print_spread("each copy committed before its job goes", pf);
  print_spread("fsync a no-op", pu);
  printf("  %.2f ms a mail for the flushes, the pass x%.1f\n", (pf.median - pu.median) * 1000 / kMails,
         pf.median / pu.median);
  printf("100 uucp commands of 1 KB, one after another\n");
  print_spread("each job committed before \"queued\"", qf);
  print_spread("fsync a no-op", qu);
  printf("  %.2f ms a command for the flushes, x%.1f\n", (qf.median - qu.median) * 10, qf.median / qu.median);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "--one-pass") == 0) {
    dos_reopen_stdin("nul", 'b');
    Figures f = node_pass(std::atoi(argv[2]));
    printf("%.6f %.3f %.5f\n", f.seconds, f.calls, f.flushes);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--flush-cost") == 0) {
    dos_reopen_stdin("nul", 'b');
    return flush_cost(fs::read_symlink("/proc/self/exe").c_str());
  }
  bool taylor_large = argc > 1 && strcmp(argv[1], "--taylor-large") == 0;
  bool taylor_there = e2e::taylor_installed() && fs::exists("/usr/sbin/uuxqt");
  dos_reopen_stdin("nul", 'b');
  const char* self = "/proc/self/exe";
  std::string self_path = fs::read_symlink(self).string();
  printf("job pass over one neighbour's rmail jobs for one local mailbox, every flush on\n");
  const int sizes[] = {1000, 10000, 50000};
  Figures node[3];
  double taylor[3] = {-2, -2, -2};  // -2: not run
  for (int i = 0; i < 3; ++i) {
    int n = sizes[i];
    node[i] = node_pass(n);
    printf("%6d jobs:", n);
    print_node(node[i], n);
    fflush(stdout);
    std::string trouble;
    if (taylor_there && (n <= 10000 || taylor_large)) {
      taylor[i] = taylor_pass(n, &trouble);
      print_pass("Taylor", taylor[i], n);
    }
    printf("\n");
    if (!trouble.empty()) printf("        (%s)\n", trouble.c_str());
    fflush(stdout);
  }
  for (int i = 1; i < 3; ++i) {
    printf("%5d -> %5d jobs (x%d): node x%.1f", sizes[i - 1], sizes[i], sizes[i] / sizes[i - 1],
           node[i].seconds / node[i - 1].seconds);
    if (taylor[i] > 0 && taylor[i - 1] > 0) printf(", Taylor x%.1f", taylor[i] / taylor[i - 1]);
    printf("\n");
  }
  if (taylor[1] > 0) printf("at 10000 jobs the node runs %.2f times Taylor's jobs a second\n", taylor[1] / node[1].seconds);

  printf("the same on a slow disk: each flush takes 8 ms (a preloaded library, in the node's run and Taylor's)\n");
  Figures slow_node[2];
  double slow_taylor[2] = {-2, -2};
  for (int i = 0; i < 2; ++i) {
    int n = sizes[i];
    slow_node[i] = child_pass(self_path.c_str(), n, SLOW_FSYNC_LIBRARY);
    printf("%6d jobs:", n);
    print_node(slow_node[i], n);
    fflush(stdout);
    std::string trouble;
    if (taylor_there) {
      slow_taylor[i] = taylor_pass(n, &trouble, SLOW_FSYNC_LIBRARY);
      print_pass("Taylor", slow_taylor[i], n);
    }
    printf("\n");
    if (!trouble.empty()) printf("        (%s)\n", trouble.c_str());
    fflush(stdout);
  }
  printf(" 1000 -> 10000 jobs (x10): node x%.1f", slow_node[1].seconds / slow_node[0].seconds);
  if (slow_taylor[0] > 0 && slow_taylor[1] > 0) printf(", Taylor x%.1f", slow_taylor[1] / slow_taylor[0]);
  printf("\n");
  if (slow_taylor[1] > 0 && slow_node[1].seconds > 0)
    printf("at 10000 jobs the node runs %.2f times Taylor's jobs a second\n", slow_taylor[1] / slow_node[1].seconds);
  if (!taylor_there) printf("(Taylor UUCP is not installed: its figures are left out)\n");
  else if (!taylor_large) printf("(Taylor's 50000 jobs: run with --taylor-large)\n");
  return 0;
}
