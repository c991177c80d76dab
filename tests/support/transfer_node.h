// What the call tests share: the exchange of files both make between two
// nodes (support/node.h), checked byte for byte, and one call between them.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/node.h"

namespace transfer_node {

using test_node::Node;
using test_node::node_built;

// Binary content of n bytes, every byte value among them.
std::string binary(size_t n);

// The exchange both call tests make: the master ("alpha") queues a text file,
// binary files of 0, 1, 63, 64, 65 bytes and 100 KB, and a text file with
// lines of every length for the slave ("beta"); the slave queues two for
// the master.
struct Exchange {
  Exchange(const Node& master, const Node& slave);  // queues the files
  // After the call: every file arrived byte for byte, nothing sent is
  // left, and the transfer machines' traces.
  void check(const Node& master, const Node& slave) const;
  std::map<std::string, std::string> at_slave, at_master;  // local name -> content
};

// How a call is made: the program both sides run and their options.
struct Options {
  std::string program;
  std::vector<std::string> master, slave;
};

// One call: the slave answers on a loopback port, the master calls it.
void call(const Node& master, const Node& slave, const Options& options, harness::Result* master_run,
          harness::Result* slave_run);

}  // namespace transfer_node
