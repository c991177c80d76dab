// The one power-cut loop of the tests that keep work through a power cut: a
// path (receiving a file, the job pass, a record's rewrite, ...) runs until
// the power goes at its nth host call, the disk is left as a power cut
// leaves it (platform/power_cut.h: what was not committed is lost), the
// power comes back and the next run starts on what the disk holds, and the
// check sees that nothing the node had confirmed is missing, nothing is
// there twice, no record is torn, and the work is done.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/power_cut.h"

namespace power_loop {

// A cut that never comes: a run under the journal, whose commits are the
// journal's, not the host's slow flushes.
constexpr long kNever = 1L << 40;

struct Path {
  virtual ~Path() = default;
  virtual std::string disk() = 0;  // the host directory the disk holds (the drive)
  virtual void set_up() = 0;       // the files and the work before the run
  virtual void run() = 0;          // the path, until the power goes
  virtual void run_again() = 0;    // the next run, on what the disk held
  virtual void check() = 0;        // confirmed work there once, whole; the work done
  // The path runs in this process, cut before its nth host call, or at its
  // end when it makes fewer calls (the power goes right after it); true
  // when the cut came before the end. A path that runs a program instead
  // hands it n and the kind (PC_POWER_CUT), and tells by its end (SIGKILL)
  // where the cut came.
  virtual bool run_cut_at(long n, PowerCut kind) {
    host_power_cut(n, disk().c_str(), kind);
    run();
    bool cut = host_power_was_cut();
    host_power_cut_now();
    host_power_on();
    return cut;
  }
  virtual void run_again_uncut() {
    host_power_cut(kNever, disk().c_str());
    run_again();
    host_power_on();
  }
};

// The cuts take turns: at an odd call the names not committed are lost, at
// an even one they are kept (the host wrote its directories on its own)
// while the data not committed is lost all the same.
inline PowerCut kind_at(long n) { return n % 2 != 0 ? PowerCut::names_lost : PowerCut::names_kept; }

// One cut before call n, or at the end of the path. True when it came
// before the end.
inline bool cut_at(Path& path, long n, PowerCut kind) {
  SCOPED_TRACE("power cut before call " + std::to_string(n) +
               (kind == PowerCut::names_kept ? ", names kept" : ", names lost"));
  path.set_up();
  bool cut = path.run_cut_at(n, kind);
  path.run_again_uncut();
  path.check();
  return cut;
}

// The cuts at the end of the path, of both kinds.
inline void cut_after_the_end(Path& path, long n) {
  for (PowerCut kind : {PowerCut::names_lost, PowerCut::names_kept})
    if (!::testing::Test::HasFatalFailure()) cut_at(path, n, kind);
}

// Cuts before each of the path's calls in turn, and after its last. The
// number of calls the path makes (0 when a check failed fatally first).
inline long over_every_call(Path& path, long limit = 5000) {
  for (long n = 1; n <= limit; ++n) {
    if (!cut_at(path, n, kind_at(n))) {
      cut_after_the_end(path, n);
      return n - 1;
    }
    if (::testing::Test::HasFatalFailure()) return 0;
  }
  ADD_FAILURE() << "the path is longer than " << limit << " calls";
  return limit;
}

// For a long path: the calls it makes, and those that commit, from a run
// without a cut.
struct Shape {
  long calls = 0;
  std::vector<long> marks;
};
inline Shape shape_of(Path& path) {
  path.set_up();
  host_power_cut(kNever, path.disk().c_str());
  path.run();
  Shape shape{host_power_calls(), host_power_marks()};
  host_power_on();
  return shape;
}

// Cuts before and after each commit (every state the disk can be left in
// comes from one of them), before the first call, before each of the last
// `tail` calls (the path's answers come after its last commit) and after
// the last; with stride, at every stride-th of the others. The number of
// cuts made.
inline long around_commits(Path& path, long tail = 8, long stride = 0) {
  Shape shape = shape_of(path);
  std::set<long> points{1};
  for (long mark : shape.marks)
    for (long n : {mark, mark + 1}) points.insert(n);
  for (long n = std::max(1L, shape.calls - tail + 1); n <= shape.calls; ++n) points.insert(n);
  for (long n = stride; stride > 0 && n <= shape.calls; n += stride) points.insert(n);
  long cuts = 0, n = 1;
  bool ended = false;
  for (long point : points) {
    if (point > shape.calls) break;
    n = point;
    ++cuts;
    ended = !cut_at(path, n, kind_at(n));
    if (ended || ::testing::Test::HasFatalFailure()) break;
  }
  // A run may take a few calls more than the one measured (a directory
  // made once, a name looked up): on to the cuts after its end.
  if (!ended)
    for (n = shape.calls + 1; !::testing::Test::HasFatalFailure() && cut_at(path, n, kind_at(n)); ++n) ++cuts;
  cut_after_the_end(path, n);
  return cuts + 2;
}

}  // namespace power_loop
