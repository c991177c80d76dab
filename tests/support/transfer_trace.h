// Reading the state-machine trace back from a log.
#pragma once
#include <string>

namespace transfer_trace {

// The letters of one machine's trace lines ("<prefix><letter>") in the log,
// in order.
std::string letters(const std::string& log, const std::string& prefix);

}  // namespace transfer_trace
