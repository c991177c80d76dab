#include "tests/session/session_node.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "local/host.h"
#include "transfer/spool.h"

namespace session_test {

bool node_built() { return harness::exists(harness::bin("uunode")); }

Node::Node(const std::string& name) : name_(name) {
  for (const char* sub : {"usr/spool/uucp", "usr/lib/uucp", "usr/spool/uupublic", "usr/mail", "tmp"})
    harness::make_dirs(dir_ / sub);
}

void Node::write_systems(const std::string& text) const { harness::write_file(dir_ / "usr/lib/uucp/systems", text); }

std::string Node::local_name(char kind, const std::string& system, long seq) const {
  char spool_text[132], local[kDosNameSize];
  spool_name(spool_text, kind, system.c_str(), seq);
  dos_name(local, spool_text);
  return local;
}

std::string Node::queue(const std::string& neighbour, long seq, const std::string& content) const {
  char source[132], destination[132];
  spool_name(source, 'D', neighbour.c_str(), seq);
  spool_name(destination, 'D', name_.c_str(), seq);
  harness::write_file(spool(local_name('D', neighbour, seq)), content);
  std::string work = spool(local_name('C', neighbour, 1));
  std::string line = std::string("S ") + source + " " + destination + " uucp - " + source + " 0666 uucp\r\n";
  harness::write_file(work, harness::read_file(work) + line);
  return local_name('D', name_, seq);
}

std::string Node::log() const {
  std::string text = harness::read_file(spool("LOGFILE"));
  std::erase(text, '\r');
  return text;
}

std::vector<std::string> Node::spool_files() const {
  std::vector<std::string> files;
  for (const std::string& f : harness::list_dir(spool()))
    if (f != "LOGFILE" && f != "SYSLOG") files.push_back(f);
  return files;
}

std::unique_ptr<harness::Process> Node::start(const std::vector<std::string>& options, const std::string& com1) const {
  harness::Env env = {
      {"PC_DRIVE_ROOT", dir_.path()}, {"PC_CLOCK", "fast:20"}, {"NAME", "user"},
      {"NODENAME", name_},            {"LOGINNAME", "Ualpha"}, {"LOGINPASS", "secret"},
  };
  if (!com1.empty()) env["COM1"] = com1;
  std::vector<std::string> argv = {harness::bin("uunode")};
  argv.insert(argv.end(), options.begin(), options.end());
  return std::make_unique<harness::Process>(argv, env);
}

bool wait_listening(int port, double seconds) {
  char wanted[16];
  snprintf(wanted, sizeof wanted, ":%04X ", port);
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::istringstream table(harness::read_file("/proc/net/tcp"));
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if ((local + " ").find(wanted) != std::string::npos && state == "0A") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace session_test
