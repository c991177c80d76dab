// The one fault loop of the tests that keep work through failures: a path
// (the job pass, receiving, sending, queueing) runs with its nth host call
// failing once, a clean run follows (the next run of the node, the
// neighbour's next call), and the check sees every message and file exactly
// once: none lost, none twice. It runs for every n up to the length of the
// path, first with each call's own realistic error (an open EMFILE, a write
// ENOSPC, a rename EXDEV...), then with EIO.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fault.h"

namespace fault_loop {

struct Path {
  virtual ~Path() = default;
  virtual void set_up() = 0;     // the spool and the work before the run
  virtual void run() = 0;        // the path, with one call failing
  virtual void run_again() = 0;  // the clean run after it
  virtual void check() = 0;      // every message and file exactly once
};

// The number of calls the path makes (the last n that failed one of them).
inline long over_every_call(Path& path, long limit = 3000) {
  long length = 0;
  for (int error : {kCallsOwnError, EIO}) {
    for (long n = 1; n <= limit; ++n) {
      SCOPED_TRACE("failing call " + std::to_string(n) + (error == EIO ? " with EIO" : " with its own error"));
      path.set_up();
      host_fail_call(n, error);
      path.run();
      bool happened = host_fault_happened();
      host_fail_call(0);
      path.run_again();
      path.check();
      if (::testing::Test::HasFatalFailure()) return length;
      if (!happened) break;
      if (n > length) length = n;
    }
  }
  return length;
}

}  // namespace fault_loop
