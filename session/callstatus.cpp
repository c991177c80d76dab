// Call summaries and the status record of the last call to each neighbour.
#include "session/callstatus.h"

#include <cstdio>
#include <cstring>

#include "local/calls.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"
#include "platform/clock.h"

namespace {

constexpr char kNewStatusFile[] = "CALLSTAT.NEW";
constexpr int kLineSize = 320;  // a neighbour, the time, five counts, the result

// "taylor 2026-12-22 20:15:03 12 2 1048620 0 0 ok"
bool parse_status(char* line, CallStatus* s) {
  char date[12], time[10];
  int used = 0;
  line[std::strcspn(line, "\r\n")] = '\0';
  if (std::sscanf(line, "%19s %11s %9s %ld %ld %ld %ld %ld %n", s->system, date, time, &s->seconds, &s->files_sent,
                  &s->bytes_sent, &s->files_received, &s->bytes_received, &used) < 8 ||
      used == 0)
    return false;
  std::snprintf(s->when, sizeof s->when, "%.10s %.8s", date, time);
  std::snprintf(s->result, sizeof s->result, "%s", line + used);
  return true;
}

void write_status(DosFile* f, const CallStatus& s) {
  dos_fprintf(f, "%s %s %ld %ld %ld %ld %ld %s\n", s.system, s.when, s.seconds, s.files_sent, s.bytes_sent,
              s.files_received, s.bytes_received, s.result);
}

// The record with this call's line in place of the neighbour's old one,
// written beside it and then put in its place, so that a run killed on the
// way leaves the old record whole.
void record_status(const CallStatus& now) {
  static CallStatus kept[kCallStatusMax];
  int count = read_call_statuses(kept, kCallStatusMax);
  DosFile* f = open_stream(kNewStatusFile, "w", 't');
  if (f == nullptr) return;
  write_status(f, now);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(kept[i].system, now.system) != 0) write_status(f, kept[i]);
  bool written = !dos_ferror(f);
  if (dos_fclose(f) != 0 || !written) {
    dos_unlink(kNewStatusFile);
    return;
  }
  dos_unlink(kCallStatusFile);
  dos_rename(kNewStatusFile, kCallStatusFile);
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

int read_call_statuses(CallStatus* out, int max) {
  DosFile* f = open_stream(kCallStatusFile, "r", 't');
  if (f == nullptr) return 0;
  int count = 0;
  char line[kLineSize];
  while (count < max && dos_fgets(line, sizeof line, f) != nullptr)
    if (parse_status(line, &out[count])) ++count;
  dos_fclose(f);
  return count;
}

bool end_call(bool master) {
  if (!call_tally.begun) return true;
  call_tally.begun = false;
  CallStatus s{};
  std::snprintf(s.system, sizeof s.system, "%s", session.remote_name[0] ? session.remote_name : "(unknown)");
  local_time_text(s.when, sizeof s.when);
  bool ok = !call_has_failed();
  std::snprintf(s.result, sizeof s.result, ok ? "ok" : "failed: %s", call_tally.cause);
  s.seconds = clock_seconds() - call_tally.started;
  s.files_sent = call_tally.files_sent;
  s.bytes_sent = call_tally.bytes_sent;
  s.files_received = call_tally.files_received;
  s.bytes_received = call_tally.bytes_received;
  logmsg(kLogCall, "Call %s %s: %s, sent %ld file%s %ld bytes, received %ld file%s %ld bytes, %ld s",
         master ? "to" : "from", s.system, s.result, s.files_sent, plural(s.files_sent), s.bytes_sent,
         s.files_received, plural(s.files_received), s.bytes_received, s.seconds);
  if (session.remote_name[0]) record_status(s);
  return ok;
}
