#include "platform/fault.h"

#include <cerrno>

namespace {
long calls_until_failure = 0;  // 0 = off
}

void host_fail_call(long n) { calls_until_failure = n > 0 ? n : 0; }

bool host_call_fails() {
  if (calls_until_failure == 0) return false;
  if (--calls_until_failure != 0) return false;
  errno = EIO;
  return true;
}
