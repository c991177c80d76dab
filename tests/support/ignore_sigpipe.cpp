// The test programs talk to peers over sockets and pipes, and a peer may
// hang up first. A write to it must then fail with EPIPE, where the test can
// see it, rather than end the whole test program with SIGPIPE.
#include <csignal>

namespace {
const bool sigpipe_ignored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace
