// A node of this system for the transfer and driver tests: its own emulated
// drive C: with the spool, configuration, public, mail and temporary
// directories at their built-in places, work queued as the mail forwarder
// queues it, and runs of a built program (the node, or the transfer peer)
// with its settings.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace transfer_node {

bool node_built();

class Node {
 public:
  explicit Node(const std::string& name);
  const std::string& name() const { return name_; }
  std::string spool(const std::string& file = "") const { return dir_.path() + "/usr/spool/uucp/" + file; }
  void write_systems(const std::string& text) const;
  // Queues content for the neighbour as D.<neighbour><seq>, to arrive there
  // as D.<this node><seq>: its data file and a line of the neighbour's work
  // file (CR LF line ends on disk). Returns the local name it will have on
  // the neighbour.
  std::string queue(const std::string& neighbour, long seq, const std::string& content) const;
  static std::string spool_name(char kind, const std::string& system, long seq);
  static std::string local_name(char kind, const std::string& system, long seq);
  // The spool's files besides the two logs.
  std::vector<std::string> spool_files() const;
  std::string log() const;  // LOGFILE with its line ends as LF
  // The port a run started on "listen:127.0.0.1:0" (or a modem's listen=0)
  // took, once it listens; -1 when it does not within 10 seconds.
  int listening_port() const;
  // A run of the program (uunode unless named) with COM1 wired to com1.
  std::unique_ptr<harness::Process> start(const std::vector<std::string>& options, const std::string& com1,
                                          const std::string& program = "uunode") const;

 private:
  harness::TempDir dir_;
  std::string name_;
};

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
