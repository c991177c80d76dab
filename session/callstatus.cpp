// Call summaries and the status record of the last call to each neighbour.
#include "session/callstatus.h"

#include <cstdio>
#include <cstring>

#include "local/calls.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/lock.h"
#include "local/temp.h"
#include "local/log.h"
#include "platform/clock.h"

namespace {

constexpr char kStatusLock[] = "CALLSTAT.LCK";
constexpr int kLineSize = 320;  // a neighbour, the time, five counts, the result

// "taylor 2026-12-22 20:15:03 12 2 1048620 0 0 ok"
bool parse_status(char* line, CallStatus* s) {
  // Each array is one byte longer than its width in the sscanf format, leaving room for the final
  // zero.
  char date[12], time[10];
  int used = 0;
  line[std::strcspn(line, "\r\n")] = '\0';
  // %n is not counted in the return value, so 8 means that every field was read. The blank before
  // it skips the space, so used is the offset where the result text begins.
  if (std::sscanf(line, "%19s %11s %9s %ld %ld %ld %ld %ld %n", s->system, date, time, &s->seconds, &s->files_sent,
                  &s->bytes_sent, &s->files_received, &s->bytes_received, &used) < 8 ||
      used == 0)
    return false;
  std::snprintf(s->when, sizeof s->when, "%.10s %.8s", date, time);
  // The result comes last because it may hold spaces, as "failed: ..." does; the rest of the line
  // is taken whole.
  std::snprintf(s->result, sizeof s->result, "%s", line + used);
  return true;
}

bool write_status(int handle, const CallStatus& s) {
  char line[kLineSize];
  int n = std::snprintf(line, sizeof line, "%s %s %ld %ld %ld %ld %ld %s\n", s.system, s.when, s.seconds,
                        s.files_sent, s.bytes_sent, s.files_received, s.bytes_received, s.result);
  if (n < 0 || n >= kLineSize) n = kLineSize - 1;
  return dos_write(handle, line, static_cast<unsigned>(n)) == n;
}

// The record with this call's line in place of the neighbour's old one.
// Runs that end calls at once take turns under the record's lock, so none
// loses another's line; each writes a temporary of its own that takes the
// record's place in one rename, so a run killed on the way leaves the old
// record whole.
void record_status(const CallStatus& now) {
  static CallStatus kept[kCallStatusMax];
  HeldLock lock;
  if (take_lock(kStatusLock, DosLockWait::yes, &lock) != 0) {
    logmsg(kLogCall, "the call status of %s is not recorded: no lock (%s: %s)", now.system, kStatusLock,
           strerror(dos_errno()));
    return;
  }
  int count = read_call_statuses(kept, kCallStatusMax);
  char temp[kTempPathSize];
  int handle = create_temp_beside(kCallStatusFile, 'C', 't', temp);
  if (handle >= 0) {
    bool written = write_status(handle, now);
    for (int i = 0; i < count && written; ++i)
      if (std::strcmp(kept[i].system, now.system) != 0) written = write_status(handle, kept[i]);
    if (written) {
      replace_with_temp(handle, temp, kCallStatusFile);
    } else {
      dos_close(handle);
      dos_unlink(temp);
    }
  }
  release_lock(&lock);
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

int read_call_statuses(CallStatus* out, int max) {
  DosFile* f = open_stream(kCallStatusFile, "r", 't');
  if (f == nullptr) return 0;
  int count = 0;
  char line[kLineSize];
  // A line that does not parse leaves count as it is, and the next line reuses its slot.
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
  // Files that arrived damaged and went again (the whole-file check
  // between two nodes): said after the counts, only when there were any.
  char damage[96] = "";
  int used = 0;
  if (call_tally.files_resent > 0)
    used =
        std::snprintf(damage, sizeof damage, ", %ld resent for damage", static_cast<long>(call_tally.files_resent));
  if (call_tally.files_damaged > 0 && used >= 0 && used < static_cast<int>(sizeof damage))
    std::snprintf(damage + used, sizeof damage - static_cast<size_t>(used), ", %ld arrived damaged",
                  static_cast<long>(call_tally.files_damaged));
  logmsg(kLogCall, "Call %s %s: %s, sent %ld file%s %ld bytes, received %ld file%s %ld bytes, %ld s%s",
         master ? "to" : "from", s.system, s.result, s.files_sent, plural(s.files_sent), s.bytes_sent,
         s.files_received, plural(s.files_received), s.bytes_received, s.seconds, damage);
  if (session.remote_name[0]) record_status(s);
  return ok;
}
