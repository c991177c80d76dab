// uuq's readings of LOGFILE: the lines of the last run or of the runs
// with a neighbour (-l), and the call history from the calls' summary
// lines (-H).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/names.h"
#include "local/ndir.h"
#include "local/shown.h"
#include "local/status.h"
#include "tools/uuq/uuq.h"

namespace {

// --- the log ------------------------------------------------------------------------

bool starts_run(const char* line) { return std::strncmp(line, "Run ", 4) == 0; }

// Each line of LOGFILE begins with the process id of its run ("[4711] "),
// since runs at once mix their lines. The text after it, and the id (0 for
// a line without one, as an older log has).
const char* log_text(const char* line, long* pid) {
  *pid = 0;
  int used = 0;
  if (line[0] == '[' && std::sscanf(line, "[%ld] %n", pid, &used) == 1 && used > 0) return line + used;
  return line;
}

// Which run a log line belongs to: the last run its process began (a
// process id comes again only for a later run, which begins with its own
// "Run" line). Runs are numbered from 1 in the order they began.
class LogRuns {
 public:
  int of(long pid, bool begins) {
    int at = 0;
    while (at < count_ && pids_[at] != pid) ++at;
    if (at == count_) {
      if (count_ == kTracked) at = count_ - 1;  // the oldest run stays with the last slot's
      else ++count_;
      pids_[at] = pid;
      runs_[at] = 0;
    }
    if (begins) runs_[at] = ++last_;
    return runs_[at];
  }

 private:
  static constexpr int kTracked = 64;  // runs at once
  long pids_[kTracked] = {};
  int runs_[kTracked] = {};
  int count_ = 0, last_ = 0;
};

// A run is about the neighbour when it called it or was called by it.
bool mentions(const char* line, const char* neighbour) {
  char call_to[48], call_from[48], calling[48];
  std::snprintf(call_to, sizeof call_to, "Call to %s:", neighbour);
  std::snprintf(call_from, sizeof call_from, "Call from %s:", neighbour);
  std::snprintf(calling, sizeof calling, "Calling %s,", neighbour);
  return std::strncmp(line, call_to, std::strlen(call_to)) == 0 ||
         std::strncmp(line, call_from, std::strlen(call_from)) == 0 ||
         std::strncmp(line, calling, std::strlen(calling)) == 0;
}

}  // namespace

// Two passes over LOGFILE: which runs to show (the last, or those about the
// neighbour), then their lines, without their process ids.
int show_log(const char* neighbour) {
  static bool wanted[8192];
  constexpr int kMaxRuns = static_cast<int>(sizeof wanted);
  DosFile* f = dos_fopen("LOGFILE", "r", 't');
  if (f == nullptr) {
    dos_fprintf(dos_stderr(), "uuq: no log %s\\LOGFILE\n", settings.spooldir);
    return kExitBadSetting;
  }
  char line[kUuqLineSize];
  int last = 0;
  bool any = neighbour == nullptr;
  LogRuns runs;
  while (dos_fgets(line, sizeof line, f)) {
    long pid;
    const char* text = log_text(line, &pid);
    int run = runs.of(pid, starts_run(text));
    if (run >= kMaxRuns) continue;
    if (starts_run(text)) wanted[last = run] = false;
    if (neighbour != nullptr && mentions(text, neighbour)) wanted[run] = any = true;
  }
  if (neighbour == nullptr) wanted[last] = true;
  dos_fclose(f);
  if (!any) {
    print_shown(dos_stdout(), "(no run with %s in the log)\n", neighbour);
    return kExitOk;
  }
  f = dos_fopen("LOGFILE", "r", 't');
  if (f == nullptr) return kExitBadSetting;
  LogRuns again;
  while (dos_fgets(line, sizeof line, f)) {
    long pid;
    const char* text = log_text(line, &pid);
    int run = again.of(pid, starts_run(text));
    if (run < kMaxRuns && wanted[run]) print_shown(dos_stdout(), "%s", text);
  }
  dos_fclose(f);
  return kExitOk;
}

namespace {

// --- the call history ------------------------------------------------------------------

// Each call's summary line in LOGFILE, dated by the run it belongs to:
// per neighbour, the calls, the failed ones and the bytes each way, over
// the last `days` days (every call in the log for 0).
struct History {
  char system[kNeighbourNameSize];
  long calls, failed, bytes_sent, bytes_received;
  long resent, damaged;  // files sent again as damaged, by this node and to it
};

// The count a summary gives before `words` (", 2 resent for damage"), 0
// when it says nothing of them.
long count_before(const char* line, const char* words) {
  const char* at = std::strstr(line, words);
  if (at == nullptr) return 0;
  const char* start = at;
  while (start > line && start[-1] >= '0' && start[-1] <= '9') --start;
  return start < at ? std::atol(start) : 0;
}

// "Call to taylor: ok, sent 3 files 1048 bytes, received 0 files 0 bytes, 4 s"
bool parse_summary(const char* line, char* system, bool* ok, long* sent, long* received) {
  const char* rest = nullptr;
  if (std::strncmp(line, "Call to ", 8) == 0) rest = line + 8;
  if (std::strncmp(line, "Call from ", 10) == 0) rest = line + 10;
  const char* colon = rest != nullptr ? std::strstr(rest, ": ") : nullptr;
  const char* counts = nullptr;
  for (const char* p = colon; p != nullptr && (p = std::strstr(p, ", sent ")) != nullptr; ++p) counts = p;
  if (colon == nullptr || counts == nullptr || colon - rest >= kNeighbourNameSize) return false;
  std::snprintf(system, kNeighbourNameSize, "%.*s", static_cast<int>(colon - rest), rest);
  *ok = std::strncmp(colon + 2, "ok,", 3) == 0;
  long files_sent = 0, files_received = 0;
  return std::sscanf(counts, ", sent %ld %*[fiels] %ld bytes, received %ld %*[fiels] %ld bytes", &files_sent, sent,
                     &files_received, received) == 4;
}

// The seconds since 1970 of a run's "Run 2026-12-22 20:15:03: ..." line, or
// -1.
long run_time(const char* line) {
  long y, mo, d, h, mi, se;
  if (std::sscanf(line, "Run %ld-%ld-%ld %ld:%ld:%ld", &y, &mo, &d, &h, &mi, &se) != 6) return -1;
  return seconds_of(y, mo, d, h, mi, se);
}

}  // namespace

int show_history(const char* days_text) {
  long days = days_text != nullptr ? std::atol(days_text) : 30;
  DosTime now;
  dos_localtime(&now);
  long from = seconds_of(now.year, now.month, now.day, now.hour, now.minute, now.second) - days * 86400;
  DosFile* f = dos_fopen("LOGFILE", "r", 't');
  if (f == nullptr) {
    dos_fprintf(dos_stderr(), "uuq: no log %s\\LOGFILE\n", settings.spooldir);
    return kExitBadSetting;
  }
  static History rows[kUuqMaxSystems];
  int count = 0;
  long run_at = -1;
  char line[kUuqLineSize];
  while (dos_fgets(line, sizeof line, f)) {
    long pid;
    const char* text = log_text(line, &pid);
    if (starts_run(text)) run_at = run_time(text);
    char system[kNeighbourNameSize];
    bool ok;
    long sent, received;
    if ((days > 0 && run_at < from) || !parse_summary(text, system, &ok, &sent, &received)) continue;
    int at = 0;
    while (at < count && std::strcmp(rows[at].system, system) != 0) ++at;
    if (at == count && count == kUuqMaxSystems) continue;
    if (at == count) rows[count++] = History{};
    History& row = rows[at];
    std::snprintf(row.system, sizeof row.system, "%s", system);
    ++row.calls;
    if (!ok) ++row.failed;
    row.bytes_sent += sent;
    row.bytes_received += received;
    row.resent += count_before(text, " resent for damage");
    row.damaged += count_before(text, " arrived damaged");
  }
  dos_fclose(f);
  if (days > 0)
    dos_fprintf(dos_stdout(), "Calls of the last %ld day%s\n", days, plural(days));
  else
    dos_fprintf(dos_stdout(), "Calls in the log\n");
  dos_fprintf(dos_stdout(), "%-8s %6s %6s %12s %12s\n", "", "calls", "failed", "bytes sent", "received");
  for (int i = 0; i < count; ++i)
    print_shown(dos_stdout(), "%-8s %6ld %6ld %12ld %12ld\n", rows[i].system, rows[i].calls, rows[i].failed,
                rows[i].bytes_sent, rows[i].bytes_received);
  // Files the line damaged past the 'g' checksum, which the whole-file
  // check between two nodes found and had sent again.
  for (int i = 0; i < count; ++i) {
    if (rows[i].resent > 0)
      print_shown(dos_stdout(), "%s: %ld file%s arrived damaged there and went again\n", rows[i].system,
                  rows[i].resent, plural(rows[i].resent));
    if (rows[i].damaged > 0)
      print_shown(dos_stdout(), "%s: %ld file%s from it arrived damaged and came again\n", rows[i].system,
                  rows[i].damaged, plural(rows[i].damaged));
  }
  return kExitOk;
}
