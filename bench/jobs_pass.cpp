// Benchmark of the job pass: a spool holding N received rmail jobs of one
// neighbour (an X. file and its D. message each), all for one local
// mailbox. Prints the time of the pass for N = 1,000 and 10,000, the time a
// job, and how the time grows from one to the other (10 would be linear).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/jobrun.h"
#include "local/entry.h"
#include "platform/dos.h"
#include "tests/jobs/jobs_settings.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A drive with an empty spool and n jobs from nodea in it.
fs::path make_spool(int n) {
  char templ[] = "/tmp/uunode-bench-XXXXXX";
  fs::path root = mkdtemp(templ);
  for (const char* dir : {"spool", "conf", "mail", "tmp"}) fs::create_directories(root / dir);
  write(root / "conf/SEQF", "1\n");
  const std::string message = "From: ann@nodea\nSubject: benchmark\n\n" + std::string(20, 'x') + "\n";
  for (int i = 0; i < n; ++i) {
    char number[8], local[16];
    snprintf(number, sizeof number, "%04d", i);
    write(root / "spool" / (std::string("x_nodea") + number[0] + "." + (number + 1)),
          std::string("U uucp nodea\nF D.nodeA") + number + "\nI D.nodeA" + number + "\nC rmail joe\n");
    snprintf(local, sizeof local, "d_nodea%c.%s", number[0], number + 1);
    write(root / "spool" / local, message);
  }
  return root;
}

double pass_seconds(int n) {
  fs::path root = make_spool(n);
  setenv("PC_DRIVE_ROOT", root.c_str(), 1);
  use_jobs_settings();
  dos_chdir("\\spool");
  auto start = std::chrono::steady_clock::now();
  run_jobs();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dos_chdir("\\");
  if (fs::directory_iterator(root / "spool") != fs::directory_iterator()) {
    fprintf(stderr, "jobs left in the spool after the pass of %d jobs\n", n);
  }
  fs::remove_all(root);
  return seconds;
}

}  // namespace

int main() {
  dos_reopen_stdin("nul", 'b');
  double small = 0;
  for (int n : {1000, 10000}) {
    double seconds = pass_seconds(n);
    printf("job pass over %5d rmail jobs: %8.3f s, %7.3f ms a job\n", n, seconds, seconds * 1000 / n);
    fflush(stdout);
    if (small == 0) small = seconds;
    else printf("10 times the jobs: %.1f times the time\n", seconds / small);
  }
  return 0;
}
