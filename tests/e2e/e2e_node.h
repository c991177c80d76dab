// The end-to-end tests' node is the tests' one node of this system
// (support/node.h); and what they compare in mailboxes.
#pragma once
#include <string>

#include "support/node.h"

namespace e2e {

using test_node::Node;
using test_node::NodeSetup;
using test_node::node_built;

// A neighbour of pcnode that pcnode calls: it answers pcnode's login
// (Upcnode, pcnodepw), sends its mail to pcnode, and runs on the fast
// clock the tests' calls use.
NodeSetup answering_neighbour(const std::string& name);

// Text of a mailbox without its "From" and "Received:" delivery lines and
// the empty line after each message, to compare with what was sent.
std::string strip_delivery_lines(const std::string& mailbox);

}  // namespace e2e
