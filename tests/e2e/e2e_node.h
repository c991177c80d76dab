// One node of this system for the end-to-end tests: its own emulated drive
// C: (PC_DRIVE_ROOT) with the spool, mail, configuration, public and
// temporary directories at their built-in places, and its settings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace e2e {

// True when the node and its user commands are built.
bool node_built();

struct NodeSetup {
  std::string nodename = "pcnode";
  std::string user = "user";
  std::string mailserv = "taylor";
  std::string domain = "pcnode.uucp";
  std::string loginname = "Utaylor";  // what a caller must give here
  std::string loginpass = "tpass";
  std::string gpacket;  // the node's 'g' packet size limit (GPACKET), empty: its default
};

class Node {
 public:
  Node(const std::string& root, const NodeSetup& setup);

  const std::string& root() const { return root_; }
  const NodeSetup& setup() const { return setup_; }
  // Host path of a file in one of the node's directories.
  std::string spool(const std::string& name = "") const { return root_ + "/usr/spool/uucp/" + name; }
  std::string mailbox(const std::string& user) const;
  std::string public_dir() const { return root_ + "/usr/spool/uupublic"; }

  void write_systems(const std::string& text) const;
  // Settings of a run: the serial port's wiring and the clock.
  harness::Env env(const std::string& com1, const std::string& clock = "") const;

  // The user commands.
  harness::Result send_mail(const std::vector<std::string>& recipients, const std::string& message) const;
  harness::Result show_queue() const;
  // One of the built commands (uucp, uux, uuq, ...) with the node's settings.
  harness::Result command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "") const;

  // A run of the node (-r1 master, -r0 slave; further options follow).
  std::unique_ptr<harness::Process> start(const std::vector<std::string>& options, const std::string& com1,
                                          const std::string& clock = "") const;

  // The spool's work, data and execute files (local names).
  std::vector<std::string> spool_files() const;
  // Every file under the news tree, with its content.
  std::vector<std::pair<std::string, std::string>> news() const;
  std::string log() const { return harness::read_file(spool("LOGFILE")); }
  // The port a run started on "listen:127.0.0.1:0" took, once it listens
  // (-1 when it does not within 10 seconds).
  int listening_port() const;

 private:
  std::string listen_file() const { return root_ + "/listen.port"; }
  std::string root_;
  NodeSetup setup_;
};

// Text of a mailbox without its "From" and "Received:" delivery lines, to compare
// with what was sent.
std::string strip_delivery_lines(const std::string& mailbox);

}  // namespace e2e
