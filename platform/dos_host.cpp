// The errors of the DOS services: a service that fails remembers its error
// where a failed host call leaves its own, for dos_errno().
#include <cerrno>

#include "platform/dos_internal.h"

namespace dosemu {

int fail() { return host_failure(errno); }

int fail_with(int error) { return host_failure(error); }

}  // namespace dosemu

int dos_errno() { return host_last_error(); }

int dos_failure(int error) { return host_failure(error); }
