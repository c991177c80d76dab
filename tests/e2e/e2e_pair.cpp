/*
 * Runs one call between two nodes through a fault-injecting relay process and then accounts for
 * the mail they exchanged. NodePair gives the nodes mirrored logins; call_over_line starts the
 * relay, the answerer and the caller in that order, may kill one side, and collects the results
 * with the relay's report. The bookkeeping reads mailboxes and spools afterwards: test_mail makes
 * its text from a token alone, so count_mail can rebuild what should have arrived, and orphans
 * matches spool names to local files through local_name.
 */
#include "e2e/e2e_pair.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// The login a node accepts is made from its caller's name: nodeb, with nodea as other, takes
// Unodea and nodeapw. systems_line builds the same pair on the calling side, so the two must
// change together.
NodeSetup setup_of(const std::string& name, const std::string& other, const std::string& gpacket) {
  NodeSetup s;
  s.gpacket = gpacket;
  s.nodename = name;
  s.user = "user";
  s.mailserv = other;
  s.domain = name + ".uucp";
  s.loginname = "U" + other;
  s.loginpass = other + "pw";
  return s;
}

std::string systems_line(const std::string& other, const std::string& self) {
  // Wake the answering side with a lone CR, then its Login: and Password:.
  return other + " Any COM1 DIR 9600 g \"\" \"\" ogin:--ogin: U" + self + " ssword: " + self + "pw\n";
}

// The file is looked for before the clock, so one that is already there gives true even with 0
// seconds.
bool wait_for_file(const std::string& path, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!harness::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Drops one CR at the end of each line, so text with CRLF and with LF line ends compares equal.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// n counts from 0: word 1 of "I D.nodea0001" is D.nodea0001. A line with too few words gives an
// empty string.
std::string word(const std::string& line, int n) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i <= n; ++i)
    if (!(in >> w)) return "";
  return w;
}

// Local name of a spool name (the node's mapping: after the last '\', first
// eight characters with '.' as '_' in lower case, the last three as the
// extension).
std::string local_name(const std::string& spool_name) {
  // Without a '\' find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is kept.
  std::string s = spool_name.substr(spool_name.find_last_of('\\') + 1);
  // D.nodea0012 becomes d_nodea0.012, the name under which queue_received_mail writes that data
  // file.
  std::string base = s.substr(0, 8);
  for (char& c : base) c = c == '.' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s.size() <= 8) return base;
  std::string ext = s.substr(s.size() - 3);
  // A dot among the last three characters shortens the extension: "b.c" leaves "c".
  if (auto dot = ext.find('.'); dot != std::string::npos) ext = ext.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base + "." + ext;
}

// The relay's closing report: "faults corrupt=N drop=N dup=N insert=N
// silence=N", then "passed N bytes".
int fault_count(const std::string& report) {
  static const std::regex number("=(\\d+)");
  // Only the first line is summed: corrupt=2 drop=1 dup=0 insert=3 silence=0 gives 6.
  std::string faults = report.substr(0, report.find('\n'));
  int total = 0;
  for (std::sregex_iterator i(faults.begin(), faults.end(), number), end; i != end; ++i)
    total += std::stoi((*i)[1].str());
  return total;
}

long bytes_passed(const std::string& report) {
  std::smatch m;
  static const std::regex passed("passed (\\d+) bytes");
  return std::regex_search(report, m, passed) ? std::stol(m[1].str()) : 0;
}

}  // namespace

NodePair::NodePair(const std::string& dir, const std::string& gpacket)
    : a(dir + "/a", setup_of("nodea", "nodeb", gpacket)), b(dir + "/b", setup_of("nodeb", "nodea", gpacket)) {
  // Both nodes get a line for the other, so a test may place the call from either side.
  a.write_systems(systems_line("nodeb", "nodea"));
  b.write_systems(systems_line("nodea", "nodeb"));
}

CallRun call_over_line(const Node& caller, const Node& answerer, const Line& line, const Kill& kill,
                       const LineWatch& watch) {
  std::string ready = caller.root() + "/../line.ready", hold = caller.root() + "/../line.hold";
  // Files left by an earlier call of the same pair would give this one old port numbers, or a kill
  // before the line has reached its byte.
  std::filesystem::remove(ready);
  std::filesystem::remove(hold);
  harness::Process relay({harness::bin("proto_faulty_line"), "0", "0", "--seed", std::to_string(line.seed),
                          "--corrupt", std::to_string(line.corrupt), "--drop", std::to_string(line.drop),
                          "--insert", std::to_string(line.insert), "--bps", std::to_string(line.bps), "--quiet",
                          "0", "--ready", ready, "--limit", "60", "--hold-at", std::to_string(kill.after_bytes),
                          "--hold", hold},
                         {});
  CallRun run;
  std::vector<int> ports = harness::wait_for_ports(ready, 2, 10);
  // No ports within 10 seconds: neither node is started and the CallRun keeps its defaults.
  if (ports.empty()) return run;
  auto answering = answerer.start({"-r0"}, "tcp:127.0.0.1:" + std::to_string(ports[1]), line.clock);
  auto calling = caller.start({"-r1", "-s" + answerer.setup().nodename},
                              "tcp:127.0.0.1:" + std::to_string(ports[0]), line.clock);
  // If the hold file does not appear within 30 seconds, as when the call passes too few bytes,
  // nobody is killed and killed stays false.
  if (kill.after_bytes > 0 && wait_for_file(hold, 30)) {
    // The relay holds the line at that byte: the side dies there.
    (kill.caller ? calling : answering)->kill_now(SIGKILL);
    run.killed = true;
    // Only after the kill, or the side could get past the chosen byte before it dies.
    std::filesystem::remove(hold);
  }
  if (watch) watch(relay);
  run.caller = calling->wait(60);
  // An answering node whose caller was killed may wait long for a caller
  // that is gone (a login waits 9999 seconds); it is killed in its turn.
  run.answerer = answering->wait(run.killed && kill.caller ? 1 : 30);
  // The report comes on the relay's standard error, and is collected after both nodes so that it
  // covers their whole call. Without a report, faults and bytes are both 0.
  std::string report = relay.wait(5).err;
  run.faults = fault_count(report);
  run.bytes = bytes_passed(report);
  return run;
}

// The text must depend on the token alone, since count_mail compares against a fresh copy. The
// token may hold no white space, because the subject pattern there stops at it.
std::string test_mail(const std::string& token) {
  std::string text = "Subject: soak " + token + "\n\n";
  for (int i = 0; i < 6; ++i) text += "line " + std::to_string(i) + " of " + token + ", some words to fill it\n";
  return text;
}

// i must lie in 0 to 9999, so that it fills exactly four digits: 12 gives x_nodea0.012 and the
// data name D.nodea0012, which maps to d_nodea0.012. A fifth digit would break that match.
void queue_received_mail(const Node& node, int i, const std::string& token, const std::string& from) {
  char digits[8];
  snprintf(digits, sizeof digits, "%04d", i);
  std::string local = from + digits[0] + "." + (digits + 1);
  std::string data = "D." + from + digits;
  harness::write_file(node.spool("x_" + local), "U uucp " + from + "\nF " + data + "\nI " + data + "\nC rmail user\n");
  harness::write_file(node.spool("d_" + local), test_mail(token));
}

std::map<std::string, MailCount> count_mail(const std::string& mailbox) {
  std::map<std::string, MailCount> counts;
  std::vector<std::string> messages;
  for (const std::string& l : lines_of(mailbox)) {
    if (l.rfind("From ", 0) == 0) {
      messages.emplace_back();
      continue;
    }
    // Text before the first "From " line counts as a message too, so stray output shows up as
    // damaged.
    if (messages.empty()) messages.emplace_back();
    messages.back() += l + "\n";
  }
  static const std::regex subject("Subject: soak (\\S+)\n");
  for (std::string m : messages) {
    // This node's delivery lines, then those of the forwarding node (its
    // "From" envelope is taken for the sender here).
    while (m.rfind("Received: by ", 0) == 0) m = m.substr(m.find('\n') + 1);
    // The empty line that ends each message in a mailbox is not the message's.
    if (m.size() >= 2 && m.compare(m.size() - 2, 2, "\n\n") == 0) m.pop_back();
    std::smatch found;
    std::string token = std::regex_search(m, found, subject) ? found[1].str() : "";
    MailCount& c = counts[token];
    // The whole text is compared, so a cut or altered mail is damaged even if its subject
    // survived. A mail delivered twice gives whole = 2.
    if (!token.empty() && m == test_mail(token))
      ++c.whole;
    else
      ++c.damaged;
  }
  return counts;
}

// The newline after the token keeps t1 from matching the subject of t10.
bool waits_in_spool(const Node& node, const std::string& token) {
  for (const std::string& name : node.work_files())
    if (name[0] == 'd' && harness::read_file(node.spool(name)).find("soak " + token + "\n") != std::string::npos)
      return true;
  return false;
}

// Takes two passes, because a data file may be listed before the work or job file that names it.
std::vector<std::string> orphans(const Node& node) {
  std::set<std::string> named;
  std::vector<std::string> files = node.work_files(), left;
  for (const std::string& name : files) {
    std::string text = harness::read_file(node.spool(name));
    for (const std::string& l : lines_of(text)) {
      if (name[0] == 'c') named.insert(local_name(word(l, 1)));
      if (name[0] == 'x' && l.rfind("I ", 0) == 0) named.insert(local_name(word(l, 1)));
    }
  }
  // A job file is reported whatever it names, so this is for a spool whose job pass is over. Its
  // data file counts as named and is not listed beside it.
  for (const std::string& name : files)
    if (name[0] == 'x' || (name[0] == 'd' && !named.count(name))) left.push_back(name);
  return left;
}

}  // namespace e2e
