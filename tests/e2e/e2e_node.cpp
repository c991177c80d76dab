#include "e2e/e2e_node.h"

#include <sstream>

namespace e2e {

// The empty line that ends each message (before the next "From " line and
// at the end) is the mailbox's, not the message's.
NodeSetup answering_neighbour(const std::string& name) {
  NodeSetup s;
  s.nodename = name;
  s.mailserv = "pcnode";
  s.domain = name + ".uucp";
  s.loginname = "Upcnode";
  s.loginpass = "pcnodepw";
  s.clock = "fast:20";
  return s;
}

std::string strip_delivery_lines(const std::string& mailbox) {
  std::istringstream in(mailbox);
  std::string line, out;
  bool after_from = false, held_empty = false;
  while (std::getline(in, line)) {
    bool from = line.rfind("From ", 0) == 0;  // one in the text is quoted: ">From"
    bool received = after_from && line.rfind("Received: by ", 0) == 0;
    after_from = from;
    if (held_empty && !from) out += "\n";
    held_empty = line.empty();
    if (!from && !received && !held_empty) out += line + "\n";
  }
  return out;
}

}  // namespace e2e
