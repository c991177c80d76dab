/*
 * Joins, in log order, the last characters of those lines that are exactly the prefix plus one
 * character; a CR before the line end is ignored.
 */
#include "support/transfer_trace.h"

#include <sstream>

namespace transfer_trace {

std::string letters(const std::string& log, const std::string& prefix) {
  std::string found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() == prefix.size() + 1 && line.compare(0, prefix.size(), prefix) == 0) found += line.back();
  }
  return found;
}

}  // namespace transfer_trace
