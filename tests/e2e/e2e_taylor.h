// A Unix UUCP neighbour for the end-to-end tests: Debian's Taylor UUCP run
// as a black box from a private configuration directory (its -I option),
// never the machine's own /etc/uucp. Its rmail and rnews are two small
// scripts that keep what they are given in files of the neighbour's
// directory, so a test can compare what arrived.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace e2e {

// True when the neighbour's programs are installed.
bool taylor_installed();

struct TaylorSetup {
  std::string nodename = "taylor";
  std::string peer = "pcnode";           // the node it talks to
  std::string peer_login = "Upcnode";    // login the node must give here
  std::string peer_password = "pcpass";  // (the neighbour's own password file)
  std::string call_login = "Utaylor";    // what it gives when it calls the node
  std::string call_password = "tpass";
  std::string receive_dirs = "/";  // where the node may send files ("~": public only)
  int window = 0;  // 'g' window it asks for; 0 = its default
  int packet = 0;  // 'g' packet size it asks for; 0 = its default
  bool debug = true;  // its uucico writes a full trace (off for benchmarks)
  // The chat of its calls to the node: a carriage return, then the login.
  std::string chat = "\"\" \\r\\c ogin:-\\r-ogin: \\L word: \\P";
};

class Taylor {
 public:
  // Lays out the neighbour's directory `dir` (created).
  Taylor(const std::string& dir, const TaylorSetup& setup);

  const std::string& dir() const { return dir_; }
  std::string config() const { return dir_ + "/config"; }

  // Queues work for the node: mail through rmail, a news batch through
  // rnews, and a plain file to the node's public directory.
  harness::Result queue_mail(const std::string& user, const std::string& message) const;
  // A job for the peer with Taylor's own uux ("cat", "rmail joe"), the
  // input on its standard input.
  harness::Result queue_job(const std::string& command, const std::string& input) const;
  // A file of its public directory sent with Taylor's uuto to the peer's user.
  harness::Result send_to_user(const std::string& name, const std::string& content, const std::string& user) const;
  harness::Result queue_news(const std::string& batch) const;
  harness::Result queue_file(const std::string& name, const std::string& content) const;

  // Answers one call on a loopback port with "uucico -l"; returns the port
  // (-1 when it does not listen within 10 seconds).
  int answer(double seconds);
  // Answers one call with "uucico -l" on a serial device (a pty standing in
  // for a line) as its standard input and output; wait_answer bounds it.
  void answer_on(const std::string& device);
  harness::Result wait_answer(double seconds);

  // Calls the node, which must listen on 127.0.0.1:port.
  harness::Result call(int port, double seconds) const;
  // Calls through a direct line on a serial device.
  harness::Result call_on(const std::string& device, double seconds) const;
  // Runs the received jobs (its uuxqt).
  harness::Result run_jobs() const;

  std::string mailbox(const std::string& user) const;  // what its rmail got
  std::string news() const;                            // what its rnews got
  std::string public_file(const std::string& name) const;
  std::string log() const;
  std::string debug_log() const;
  // Spool files still waiting (names relative to its spool directory).
  std::vector<std::string> queued() const;

 private:
  void write_config() const;
  void write_sys(const std::string& port) const;
  harness::Result call_through(const std::string& port, double seconds) const;
  void give_to_uucp_user() const;
  harness::Result run(const std::vector<std::string>& argv, const std::string& input,
                      double seconds) const;

  std::string dir_;
  TaylorSetup setup_;
  std::unique_ptr<harness::Process> answering_;
};

}  // namespace e2e
