// The console's progress line for the file being sent or received.
#include "transfer/progress.h"

#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "platform/clock.h"

namespace {

constexpr int kShowAfterSeconds = 2;  // a short transfer shows nothing
constexpr int kLineWidth = 78;

// One transfer at a time; the all-zero state means none is being shown, and progress_add and
// progress_end then print nothing.
struct Progress {
  bool active, shown;
  char name[32];
  long size, done;
  int32_t started, last_shown;
};
Progress progress;

bool wanted() { return session.role == 1 && session.debuglevel == 1 && dos_is_terminal(dos_stdout()); }

void show(int32_t now) {
  long seconds = now - progress.started;
  // The average since the start, not the current speed; 0 in the first second avoids dividing by
  // zero.
  long rate = seconds > 0 ? progress.done / seconds : 0;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%s: %ld bytes", progress.name, progress.done);
  // snprintf returns the length it wanted, so n may pass the buffer's end; the test keeps the
  // unsigned room left from wrapping.
  if (progress.size > 0 && n < static_cast<int>(sizeof line)) {
    long percent = progress.done * 100 / progress.size;
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " of %ld (%ld%%)", progress.size, percent);
  }
  if (n < static_cast<int>(sizeof line))
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %ld bytes/s", rate);
  if (progress.size > 0 && rate > 0 && n < static_cast<int>(sizeof line)) {
    // With 40000 of 100000 bytes done in 4 seconds, the rate is 10000 and 6 seconds remain: "0:06
    // left".
    long left = (progress.size - progress.done) / rate;
    std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %ld:%02ld left", left / 60, left % 60);
  }
  // Padded and cut to one width, so a shorter line covers all of the longer one before it.
  dos_fprintf(dos_stdout(), "\r%-*.*s", kLineWidth, kLineWidth, line);
  dos_fflush(dos_stdout());
  progress.shown = true;
  progress.last_shown = now;
}

}  // namespace

void progress_start(const char* name, long size) {
  // Cleared before the test, so an unwanted transfer inherits no active state.
  progress = Progress{};
  if (!wanted()) return;
  progress.active = true;
  std::snprintf(progress.name, sizeof progress.name, "%s", name);
  progress.size = size;
  progress.started = progress.last_shown = clock_seconds();
}

void progress_add(long bytes) {
  if (!progress.active) return;
  progress.done += bytes;
  int32_t now = clock_seconds();
  // At most one redraw per clock second, however small the blocks.
  if (now - progress.started >= kShowAfterSeconds && now != progress.last_shown) show(now);
}

void progress_end() {
  if (progress.active && progress.shown) {
    dos_fprintf(dos_stdout(), "\r%*s\r", kLineWidth, "");
    dos_fflush(dos_stdout());
  }
  progress = Progress{};
}
