/*
 * Makes a chosen host call fail on demand. host_fail stores a single plan for the whole program,
 * and host_call_fails counts matching calls down against it and sets errno when the turn comes. A
 * new plan replaces the old one entirely, so host_fault_happened must be asked before the next
 * host_fail.
 */
#include "platform/fault.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FaultPlan {
  HostCall call = HostCall::count;  // count: any call
  long countdown = 0;               // 0: off
  bool keep_failing = false;
  bool failing = false;             // keep_failing, and the nth call has come
  int error = kCallsOwnError;
  bool happened = false;
};
FaultPlan plan;

// A failure of each call that is not "the file is not there": the ones a
// loaded or full machine gives. The calls not named fail with EIO.
struct OwnError {
  HostCall call;
  int error;
};
constexpr OwnError kOwnErrors[] = {
    {HostCall::open, EMFILE},    {HostCall::fopen, EMFILE},   {HostCall::opendir, EMFILE}, {HostCall::dup, EMFILE},
    {HostCall::socket, EMFILE},  {HostCall::accept, EMFILE},  {HostCall::write, ENOSPC},   {HostCall::mkdir, ENOSPC},
    {HostCall::ftruncate, EIO},  {HostCall::rename, EXDEV},   {HostCall::unlink, EACCES},  {HostCall::stat, EACCES},
    {HostCall::lstat, EACCES},   {HostCall::chdir, EACCES},   {HostCall::realpath, EACCES}, {HostCall::connect, ECONNREFUSED},
    {HostCall::bind, EADDRINUSE}, {HostCall::poll, ENOMEM},   {HostCall::beneath, EMFILE}, {HostCall::openat2, EMFILE},
};

bool counts(HostCall call) { return plan.call == HostCall::count || plan.call == call; }

}  // namespace

int host_call_error(HostCall call) {
  for (const OwnError& own : kOwnErrors)
    if (own.call == call) return own.error;
  return EIO;
}

void host_fail(const char* call, long nth, FaultMode mode, int error) {
  plan = FaultPlan{};
  if (nth <= 0) return;
  if (std::strcmp(call, "any") != 0) {
    plan.call = host_call_named(call);
    // HostCall::count comes back for an unknown name, but in a plan it matches any call; without
    // the stop below, a misspelled name would make unrelated calls fail.
    if (plan.call == HostCall::count) {
      std::fprintf(stderr, "host_fail: no host call is named \"%s\"\n", call);
      std::abort();
    }
  }
  plan.countdown = nth;
  plan.keep_failing = mode == FaultMode::keep_failing;
  plan.error = error;
}

void host_fail_call(long nth, int error) { host_fail("any", nth, FaultMode::once, error); }

bool host_fault_happened() { return plan.happened; }

bool host_call_fails(HostCall call) {
  if ((plan.countdown == 0 && !plan.failing) || !counts(call)) return false;
  // With nth 3, two matching calls lower countdown to 1 and pass; the third brings it to 0 and
  // fails. Once failing is set, the countdown is left alone.
  if (!plan.failing && --plan.countdown != 0) return false;
  // For a single failure this stays false with countdown at 0, which switches the plan off.
  plan.failing = plan.keep_failing;
  plan.happened = true;
  errno = plan.error != kCallsOwnError ? plan.error : host_call_error(call);
  return true;
}
