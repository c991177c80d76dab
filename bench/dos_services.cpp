// Benchmark of the host layer's busiest paths: a filtered log call (the
// level test alone), a written log line, text-mode stream writing and
// reading, block reads by handle with text translation, and listing a large spool directory. Prints a figure for each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "local/entry.h"
#include "local/ndir.h"
#include "platform/dos.h"
#include "local/log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Level 20 against a debuglevel of 1 keeps every call below the threshold, so the loop times the
// call and its level test without any output.
void filtered_log_calls() {
  session.debuglevel = 1;
  constexpr long kCalls = 20'000'000;
  auto start = Clock::now();
  for (long i = 0; i < kCalls; ++i) logmsg(20, "---> pending=%d expected=%d", static_cast<int>(i), 64);
  std::printf("filtered logmsg call:        %8.2f ns\n", seconds_since(start) * 1e9 / kCalls);
}

// Raises debuglevel to 9 so that the level 5 lines get through to LOGFILE. The close falls inside
// the timed span, so its cost is spread over the lines too.
void written_log_lines() {
  session.debuglevel = 9;
  session.role = 0;
  session.log_stream = dos_fopen("LOGFILE", "a", 't');
  constexpr long kLines = 200'000;
  auto start = Clock::now();
  for (long i = 0; i < kLines; ++i) logmsg(5, "send packet type %d, num=%d, n=%d, len=%d", 2, 3, 4, 64);
  dos_fclose(session.log_stream);
  // The stream is closed by now, so the shared session must not keep pointing at it.
  session.log_stream = nullptr;
  std::printf("written log line:            %8.2f ns\n", seconds_since(start) * 1e9 / kLines);
}

// Three timed passes over one file: the first writes TEXT.DAT and the other two read it back, so
// the order matters. Rates count the bytes handed to dos_fputs: 32 MiB in 64-byte lines, or
// 524,288 calls.
void text_streams() {
  constexpr size_t kBytes = 32u << 20;
  std::string line(63, 'x');
  line += '\n';
  auto start = Clock::now();
  DosFile* out = dos_fopen("TEXT.DAT", "w", 't');
  for (size_t done = 0; done < kBytes; done += line.size()) dos_fputs(line.c_str(), out);
  dos_fclose(out);
  double write_s = seconds_since(start);
  start = Clock::now();
  DosFile* in = dos_fopen("TEXT.DAT", "r", 't');
  char buf[128];
  // The buffer has room for a whole 64-byte line and its terminator, so each call returns one
  // line.
  while (dos_fgets(buf, sizeof buf, in)) {
  }
  dos_fclose(in);
  double read_s = seconds_since(start);
  start = Clock::now();
  int h = dos_open("TEXT.DAT", DOS_RDONLY, 't');
  while (dos_read(h, buf, 64) > 0) {
  }
  dos_close(h);
  double block_s = seconds_since(start);
  double mb = kBytes / 1048576.0;
  std::printf("text stream write (fputs):   %8.1f MB/s\n", mb / write_s);
  std::printf("text stream read (fgets):    %8.1f MB/s\n", mb / read_s);
  std::printf("text handle read, 64 bytes:  %8.1f MB/s\n", mb / block_s);
}

void spool_listing(const fs::path& root) {
  constexpr int kFiles = 5000;
  fs::create_directories(root / "spool");
  for (int i = 0; i < kFiles; ++i) {
    char name[16];
    // Splits the index into name and extension to keep names unique in 8.3 form: file 4321 becomes
    // d_node04.321.
    std::snprintf(name, sizeof name, "d_node%02d.%03d", i / 1000, i % 1000);
    std::ofstream(root / "spool" / name);
  }
  constexpr int kListings = 20;
  int seen = 0;
  auto start = Clock::now();
  for (int n = 0; n < kListings; ++n) {
    DirHandle* d = open_dir("\\spool");
    while (read_dir(d)) ++seen;
    close_dir(d);
  }
  double each = seconds_since(start) / kListings;
  // The count is summed over all listings, hence the division. A listing of 10 ms would show as 2
  // us a name.
  std::printf("listing %d spool files:    %8.2f ms (%.2f us a name, %d seen)\n", kFiles, each * 1e3,
              each * 1e6 / kFiles, seen / kListings);
}

}  // namespace

int main() {
  char templ[] = "/tmp/uunode-bench-XXXXXX";
  fs::path root = mkdtemp(templ);
  // Set before the first dos_ call, so that DOS paths resolve inside the temporary directory.
  setenv("PC_DRIVE_ROOT", root.c_str(), 1);
  dos_chdir("\\");
  filtered_log_calls();
  written_log_lines();
  text_streams();
  spool_listing(root);
  // Leaves the temporary tree before deleting it.
  fs::current_path("/");
  fs::remove_all(root);
  return 0;
}
