// One node of this system for the tests that run the built programs: its
// own emulated drive C: (PC_DRIVE_ROOT) with the spool, configuration,
// public, mail and temporary directories at their built-in places, its
// settings, work queued as the mail forwarder queues it, and runs of the
// node, its user commands or a test peer with those settings.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace test_node {

// True when the node and its user commands are built.
bool node_built();

// The locks the host gives every node run from now on (tests/preload): all
// of them; no record locks (the node takes BSD locks); none at all (the
// node takes lock files holding its process id).
// (The last also without hard links: no lock of any kind can be had.)
enum class HostLocks { all, no_record_locks, none, none_without_links };
void give_host_locks(HostLocks locks);
// Its name, for a test's name.
const char* host_locks_name(HostLocks locks);

struct NodeSetup {
  std::string nodename = "pcnode";
  std::string user = "user";
  std::string mailserv = "taylor";
  std::string domain = "pcnode.uucp";
  std::string loginname = "Utaylor";  // what a caller must give here
  std::string loginpass = "tpass";
  std::string clock;                  // PC_CLOCK of every run ("" real time)
  std::string gpacket;  // the node's 'g' packet size limit (GPACKET), empty: its default
  std::string gwindow;  // its 'g' window (GWINDOW), empty: its default
  std::string disk_free;  // the most its drive has free (PC_DISK_FREE), empty: what the host has
};

class Node {
 public:
  // A node on the drive at root (a directory the test owns), or on a
  // temporary drive of its own when root is empty.
  Node(const std::string& root, const NodeSetup& setup);
  // A node named `name` as the call tests use it: login "Ualpha" with the
  // password "secret", the default mail server and domain, a fast clock.
  explicit Node(const std::string& name);
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& root() const { return root_; }
  const NodeSetup& setup() const { return setup_; }
  const std::string& name() const { return setup_.nodename; }
  // Host path of a file in one of the node's directories.
  std::string spool(const std::string& file = "") const { return root_ + "/usr/spool/uucp/" + file; }
  std::string mailbox(const std::string& user) const;
  std::string public_dir() const { return root_ + "/usr/spool/uupublic"; }
  void write_systems(const std::string& text) const;

  // Queues content for the neighbour as D.<neighbour><seq>, to arrive there
  // as D.<this node><seq>: its data file and a line of the neighbour's work
  // file (CR LF line ends on disk). Returns the local name it will have on
  // the neighbour.
  std::string queue(const std::string& neighbour, long seq, const std::string& content) const;
  static std::string spool_name(char kind, const std::string& system, long seq);
  static std::string local_name(char kind, const std::string& system, long seq);

  // Settings of a run: the serial port's wiring and the clock (the setup's
  // when empty). PC_LISTEN_FILE names the file listening_port reads.
  harness::Env env(const std::string& com1, const std::string& clock = "") const;
  // A run of a built program (uunode unless named) with COM1 wired to com1.
  std::unique_ptr<harness::Process> start(const std::vector<std::string>& options, const std::string& com1,
                                          const std::string& clock = "",
                                          const std::string& program = "uunode") const;
  // The port a run started on "listen:127.0.0.1:0" (or a modem's listen=0)
  // took, once it listens; -1 when it does not within 10 seconds.
  int listening_port() const;

  // The user commands.
  harness::Result send_mail(const std::vector<std::string>& recipients, const std::string& message) const;
  harness::Result show_queue() const;
  // One of the built commands (uucp, uux, uuq, ...) with the node's settings,
  // run in the host directory cwd (the test's own when empty).
  harness::Result command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "", const std::string& cwd = "") const;

  // The spool's work, data and execute files (local names).
  std::vector<std::string> work_files() const;
  // Every file of the spool but the logs and the call status, with the
  // files on their way in ("incoming/NAME").
  std::vector<std::string> spool_files() const;
  // Every file under the news tree, with its content.
  std::vector<std::pair<std::string, std::string>> news() const;
  std::string log() const;  // LOGFILE with its line ends as LF
  std::string syslog() const { return harness::read_file(spool("SYSLOG")); }

 private:
  std::string listen_file() const { return root_ + "/listen.port"; }
  std::optional<harness::TempDir> own_drive_;
  std::string root_;
  NodeSetup setup_;
};

}  // namespace test_node
