/*
 * Walks the mailbox once, remembering only whether the previous line was an envelope, so a
 * "Received: by" line deeper in a message is kept.
 */
#include "e2e/e2e_node.h"

#include <sstream>

namespace e2e {

std::string strip_delivery_lines(const std::string& mailbox) {
  std::istringstream in(mailbox);
  std::string line, out;
  bool after_from = false;
  while (std::getline(in, line)) {
    bool from = line.rfind("From ", 0) == 0;  // one in the text is quoted: ">From"
    bool received = after_from && line.rfind("Received: by ", 0) == 0;
    after_from = from;
    if (!from && !received) out += line + "\n";
  }
  return out;
}

}  // namespace e2e
