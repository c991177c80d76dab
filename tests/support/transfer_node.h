// A node of this system for the driver tests: its own emulated drive C:
// with the spool, configuration, public, mail and temporary directories at
// their built-in places, work queued as the mail forwarder queues it, and a
// run of the built node with its settings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace session_test {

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
  std::string local_name(char kind, const std::string& system, long seq) const;
  // The spool's files besides the two logs.
  std::vector<std::string> spool_files() const;
  std::string log() const;  // LOGFILE with its line ends as LF
  std::unique_ptr<harness::Process> start(const std::vector<std::string>& options, const std::string& com1) const;

 private:
  harness::TempDir dir_;
  std::string name_;
};

// Waits until something listens on 127.0.0.1:port. False after `seconds`.
bool wait_listening(int port, double seconds);

}  // namespace session_test
