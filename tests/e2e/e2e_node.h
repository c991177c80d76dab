// The end-to-end tests' node is the tests' one node of this system
// (support/node.h); and what they compare in mailboxes.
#pragma once
#include <string>

#include "support/node.h"

namespace e2e {

using test_node::Node;
using test_node::NodeSetup;
using test_node::node_built;

// Text of a mailbox without its "From" and "Received:" delivery lines and
// the empty line after each message, to compare with what was sent.
std::string strip_delivery_lines(const std::string& mailbox);

}  // namespace e2e
