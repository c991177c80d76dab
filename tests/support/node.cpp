/*
 * Keeps a node's state as files under one root directory and runs the built programs on it, with
 * an environment made from the node's settings. A test first writes the systems file and queues
 * work, then either starts a program and asks for its port, or runs a command to its end. Both
 * ways go through env, which also applies the host lock choice shared by the whole test process.
 * Afterwards the mailbox, spool, news and log readers look at what the programs left under the
 * same root.
 */
#include "support/node.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace test_node {

namespace {

NodeSetup call_test_setup(const std::string& name) {
  NodeSetup s;
  s.nodename = name;
  s.mailserv = "gateway";
  s.domain = "uucp";
  s.loginname = "Ualpha";
  s.loginpass = "secret";
  s.clock = "fast:20";
  return s;
}

}  // namespace

bool node_built() {
  for (const char* program : {"uunode", "uumail", "uuq", "uucp", "uux", "uuto", "uupick"})
    if (access(harness::bin(program).c_str(), X_OK) != 0) return false;
  return true;
}

Node::Node(const std::string& root, const NodeSetup& setup) : setup_(setup) {
  // The temporary drive must exist before root_ can take its path. It belongs to the node and is
  // removed with it, so runs on it should end before the node does.
  if (root.empty()) own_drive_.emplace();
  root_ = root.empty() ? own_drive_->path() : root;
  for (const char* dir : {"usr/spool/uucp", "usr/spool/uupublic", "usr/lib/uucp", "usr/mail", "tmp"})
    harness::make_dirs(root_ + "/" + dir);
}

Node::Node(const std::string& name) : Node("", call_test_setup(name)) {}

std::string Node::mailbox(const std::string& user) const { return harness::read_file(root_ + "/usr/mail/" + user); }

void Node::write_systems(const std::string& text) const { harness::write_file(root_ + "/usr/lib/uucp/systems", text); }

// Worked out here rather than by the node's own helpers, so that a test
// checks them: for a name of at most seven lower-case letters and a
// four-digit number, the first eight characters with '.' as '_', a dot,
// the last three digits.
std::string Node::spool_name(char kind, const std::string& system, long seq) {
  // A longer system name is cut to seven characters and the number padded to four digits: 'D',
  // beta and 1 give D.beta0001.
  char text[32];
  snprintf(text, sizeof text, "%c.%.7s%04ld", kind, system.c_str(), seq);
  return text;
}

// D.beta0001 becomes d_beta00 plus its last three digits, d_beta00.001. A spool name of at most
// eight characters, such as C.pc0001, gets no extension: c_pc0001. With a system name of six or
// seven letters the thousands digit drops out, so 1 and 1001 share a local name.
std::string Node::local_name(char kind, const std::string& system, long seq) {
  std::string spool = spool_name(kind, system, seq);
  std::string local = spool.substr(0, 8);
  local[0] = static_cast<char>(tolower(local[0]));
  local[1] = '_';
  return spool.size() > 8 ? local + "." + spool.substr(spool.size() - 3) : local;
}

std::string Node::queue(const std::string& neighbour, long seq, const std::string& content) const {
  std::string source = spool_name('D', neighbour, seq), destination = spool_name('D', name(), seq);
  harness::write_file(spool(local_name('D', neighbour, seq)), content);
  // The work file has number 1 whatever seq is, so everything queued for one neighbour collects in
  // the same file, one line a call.
  std::string work = spool(local_name('C', neighbour, 1));
  std::string line = "S " + source + " " + destination + " uucp - " + source + " 0666 uucp\r\n";
  // A missing work file reads as empty, so the first call creates it and later calls rewrite it
  // with their line at the end.
  harness::write_file(work, harness::read_file(work) + line);
  return local_name('D', name(), seq);
}

namespace {

// Read whenever env builds an environment: a change reaches later runs, not those already started.
HostLocks host_locks = HostLocks::all;

}  // namespace

void give_host_locks(HostLocks locks) { host_locks = locks; }

const char* host_locks_name(HostLocks locks) {
  switch (locks) {
    case HostLocks::all:
      return "all_locks";
    case HostLocks::no_record_locks:
      return "no_record_locks";
    case HostLocks::none:
      return "no_locks";
    case HostLocks::none_without_links:
      return "no_locks_nor_links";
  }
  return "?";
}

harness::Env Node::env(const std::string& com1, const std::string& clock) const {
  harness::Env e{
      {"PC_DRIVE_ROOT", root_},        {"NAME", setup_.user},
      {"NODENAME", setup_.nodename},   {"MAILSERV", setup_.mailserv},
      {"DOMAIN", setup_.domain},       {"LOGINNAME", setup_.loginname},
      {"LOGINPASS", setup_.loginpass}, {"PC_LISTEN_FILE", listen_file()},
  };
  if (!setup_.gpacket.empty()) e["GPACKET"] = setup_.gpacket;
  if (!setup_.gwindow.empty()) e["GWINDOW"] = setup_.gwindow;
  if (!setup_.disk_free.empty()) e["PC_DISK_FREE"] = setup_.disk_free;
  if (!com1.empty()) e["COM1"] = com1;
  // With all locks nothing is preloaded. Each weaker setting adds a word to the list, up to
  // record,flock,links for none_without_links.
  if (host_locks != HostLocks::all) {
    e["LD_PRELOAD"] = NO_LOCKS_LIBRARY;
    e["NO_LOCKS"] = host_locks == HostLocks::no_record_locks ? "record"
                    : host_locks == HostLocks::none  ? "record,flock"
                                                     : "record,flock,links";
    e["ASAN_OPTIONS"] = "verify_asan_link_order=0";  // the library comes before the sanitizer's
  }
  // A clock given for this run wins over the setup's; when both are empty PC_CLOCK stays unset.
  const std::string& run_clock = clock.empty() ? setup_.clock : clock;
  if (!run_clock.empty()) e["PC_CLOCK"] = run_clock;
  return e;
}

std::unique_ptr<harness::Process> Node::start(const std::vector<std::string>& options, const std::string& com1,
                                              const std::string& clock, const std::string& program) const {
  std::vector<std::string> argv{harness::bin(program)};
  argv.insert(argv.end(), options.begin(), options.end());
  // Were it left in place, listening_port could return the old port before the new run has written
  // its own.
  fs::remove(listen_file());  // a port of an earlier run
  return std::make_unique<harness::Process>(argv, env(com1, clock));
}

int Node::listening_port() const { return harness::wait_for_port(listen_file(), 10); }

harness::Result Node::send_mail(const std::vector<std::string>& recipients, const std::string& message) const {
  return command("uumail", recipients, message);
}

harness::Result Node::show_queue() const { return command("uuq", {}); }

harness::Result Node::command(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input, const std::string& cwd) const {
  std::vector<std::string> argv{harness::bin(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  // The run has no COM1, uses the setup's clock and is killed after 30 seconds.
  return harness::run(argv, env(""), 30, cwd, input);
}

std::vector<std::string> Node::work_files() const {
  std::vector<std::string> names;
  for (auto& name : harness::list_dir(spool()))
    if (name.size() > 2 && name[1] == '_' && (name[0] == 'c' || name[0] == 'd' || name[0] == 'x'))
      names.push_back(name);
  return names;
}

namespace {

// A lock file (WORK.LCK, ...): no spool content, it stays; so do the
// neighbours' locks in their own directory.
bool is_lock_file(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".LCK") == 0;
}

}  // namespace

// The names in the spool come sorted, then those in incoming, so a test comparing whole lists
// depends on that order.
std::vector<std::string> Node::spool_files() const {
  std::vector<std::string> files;
  for (const std::string& f : harness::list_dir(spool()))
    if (f != "LOGFILE" && f != "SYSLOG" && f != "CALLSTAT" && f != "incoming" && f != "locks" && !is_lock_file(f) &&
        f.rfind("uulogins.", 0) != 0)
      files.push_back(f);
  for (const std::string& f : harness::list_dir(spool("incoming"))) files.push_back("incoming/" + f);
  return files;
}

std::vector<std::pair<std::string, std::string>> Node::news() const {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  // With ec a missing news tree gives an empty list instead of an exception. The order of the
  // files is whatever the directory walk yields.
  for (auto& e : fs::recursive_directory_iterator(spool("usr/spool/rnews"), ec))
    if (e.is_regular_file()) files.emplace_back(e.path().string(), harness::read_file(e.path().string()));
  return files;
}

std::string Node::log() const {
  std::string text = harness::read_log(spool("LOGFILE"));
  std::erase(text, '\r');
  return text;
}

}  // namespace test_node
