/*
 * Holds the one fault plan of the process and decides from it which host call is to fail.
 * host_fail() replaces the plan whole; host_call_fails(), asked before a host call is made, counts
 * down the matching calls, sets errno and returns true when the count runs out.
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
  int error = EIO;
};
FaultPlan plan;

bool counts(HostCall call) { return plan.call == HostCall::count || plan.call == call; }

}  // namespace

void host_fail(const char* call, long nth, FaultMode mode, int error) {
  plan = FaultPlan{};
  if (nth <= 0) return;
  if (std::strcmp(call, "any") != 0) {
    plan.call = host_call_named(call);
    if (plan.call == HostCall::count) {
      std::fprintf(stderr, "host_fail: no host call is named \"%s\"\n", call);
      std::abort();
    }
  }
  plan.countdown = nth;
  plan.keep_failing = mode == FaultMode::keep_failing;
  plan.error = error;
}

void host_fail_call(long nth) { host_fail("any", nth); }

bool host_call_fails(HostCall call) {
  if ((plan.countdown == 0 && !plan.failing) || !counts(call)) return false;
  // With a countdown of 3, two matching calls pass and the third fails; the count then rests at 0,
  // which ends a plan that fails once.
  if (!plan.failing && --plan.countdown != 0) return false;
  plan.failing = plan.keep_failing;
  errno = plan.error;
  return true;
}
