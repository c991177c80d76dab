#include "e2e/e2e_node.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

bool node_built() {
  for (const char* program : {"uunode", "uumail", "uuq", "uucp", "uux"})
    if (access(harness::bin(program).c_str(), X_OK) != 0) return false;
  return true;
}

Node::Node(const std::string& root, const NodeSetup& setup) : root_(root), setup_(setup) {
  for (const char* dir : {"usr/spool/uucp", "usr/spool/uupublic", "usr/lib/uucp", "usr/mail", "tmp"})
    harness::make_dirs(root_ + "/" + dir);
}

std::string Node::mailbox(const std::string& user) const { return harness::read_file(root_ + "/usr/mail/" + user); }

void Node::write_systems(const std::string& text) const { harness::write_file(root_ + "/usr/lib/uucp/systems", text); }

harness::Env Node::env(const std::string& com1, const std::string& clock) const {
  harness::Env e{
      {"PC_DRIVE_ROOT", root_},      {"NAME", setup_.user},
      {"NODENAME", setup_.nodename}, {"MAILSERV", setup_.mailserv},
      {"DOMAIN", setup_.domain},     {"LOGINNAME", setup_.loginname},
      {"LOGINPASS", setup_.loginpass}, {"PC_LISTEN_FILE", listen_file()},
  };
  if (!setup_.gpacket.empty()) e["GPACKET"] = setup_.gpacket;
  if (!com1.empty()) e["COM1"] = com1;
  if (!clock.empty()) e["PC_CLOCK"] = clock;
  return e;
}

harness::Result Node::send_mail(const std::vector<std::string>& recipients, const std::string& message) const {
  std::vector<std::string> argv{harness::bin("uumail")};
  argv.insert(argv.end(), recipients.begin(), recipients.end());
  return harness::run(argv, env(""), 30, "", message);
}

harness::Result Node::show_queue() const { return harness::run({harness::bin("uuq")}, env(""), 30); }

harness::Result Node::command(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input) const {
  std::vector<std::string> argv{harness::bin(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return harness::run(argv, env(""), 30, "", input);
}

std::unique_ptr<harness::Process> Node::start(const std::vector<std::string>& options, const std::string& com1,
                                              const std::string& clock) const {
  std::vector<std::string> argv{harness::bin("uunode")};
  argv.insert(argv.end(), options.begin(), options.end());
  std::filesystem::remove(listen_file());  // a port of an earlier run
  return std::make_unique<harness::Process>(argv, env(com1, clock));
}

std::vector<std::string> Node::spool_files() const {
  std::vector<std::string> names;
  for (auto& name : harness::list_dir(spool()))
    if (name.size() > 2 && name[1] == '_' && (name[0] == 'c' || name[0] == 'd' || name[0] == 'x'))
      names.push_back(name);
  return names;
}

std::vector<std::pair<std::string, std::string>> Node::news() const {
  std::vector<std::pair<std::string, std::string>> files;
  std::string tree = spool("usr/spool/rnews");
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(tree, ec))
    if (e.is_regular_file()) files.emplace_back(e.path().string(), harness::read_file(e.path().string()));
  return files;
}

int Node::listening_port() const { return harness::wait_for_port(listen_file(), 10); }

std::string strip_delivery_lines(const std::string& mailbox) {
  std::istringstream in(mailbox);
  std::string line, out;
  bool after_from = false;
  while (std::getline(in, line)) {
    bool from = line.rfind("From ", 0) == 0;  // one in the text is quoted: ">From"
    bool received = after_from && line.rfind("Received: by ", 0) == 0;
    after_from = from;
    if (!from && !received) out += line + "\n";
  }
  return out;
}

}  // namespace e2e
