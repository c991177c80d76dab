// Two nodes of this system that call each other over a faulty line (the
// fault-injecting relay between two loopback ports), and the bookkeeping of
// the mail they exchange: which message arrived how often, whole or not,
// and what is left in the spools.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_node.h"

namespace e2e {

// nodea and nodeb, each the other's mail server; nodea calls nodeb.
struct NodePair {
  // gpacket: both nodes' 'g' packet size limit (empty: their default).
  explicit NodePair(const std::string& dir, const std::string& gpacket = "");
  Node a, b;
};

struct Line {
  unsigned seed = 1;
  long corrupt = 0, drop = 0, insert = 0;  // 1 byte in N, 0 = never
  long bps = 0;                            // line speed, 0 = as fast as it goes
  // The nodes' clock: time-outs of tens of seconds (chat, start-up, 'g'
  // retransmission) pass quickly on the emulated machine's fast clock.
  const char* clock = "fast:20";
};

struct CallRun {
  harness::Result caller, answerer;
  int faults = 0;       // bytes the line corrupted, dropped or added
  long bytes = 0;       // bytes the line passed, both ways
  bool killed = false;  // the Kill happened (the call got that far)
};

// A side killed (SIGKILL) in the middle of a call: once the line has passed
// after_bytes bytes, both ways together (0: nobody is killed). The relay
// holds the line there until the side is dead, so the point is the same
// however loaded the machine is.
struct Kill {
  long after_bytes = 0;
  bool caller = false;
};

// Runs while both nodes are in the call; given the relay, it may cut the
// line (kill the relay) at a moment it watches for.
using LineWatch = std::function<void(harness::Process& relay)>;

// One call from `caller` (-r1 -s<answerer>) to `answerer` (-r0) over the
// line, maybe with a side killed in it.
CallRun call_over_line(const Node& caller, const Node& answerer, const Line& line, const Kill& kill = {},
                       const LineWatch& watch = {});

// The test mails: each has a token that names it, and the text that must
// arrive (header, blank line, body of several packets).
std::string test_mail(const std::string& token);

// A mail job received from a neighbour of five letters (nodea unless
// named), not run yet: job i's execute file and its test_mail(token) under
// the local names x_nodeaN.NNN, d_nodeaN.NNN.
void queue_received_mail(const Node& node, int i, const std::string& token, const std::string& from = "nodea");

struct MailCount {
  int whole = 0;    // arrived exactly as sent
  int damaged = 0;  // arrived, but not as sent (partial, empty, altered)
};
// Messages in a mailbox, by token; messages without a known token count
// under "".
std::map<std::string, MailCount> count_mail(const std::string& mailbox);

// Whether some data file of the node's spool still holds the token (the
// mail waits to be sent).
bool waits_in_spool(const Node& node, const std::string& token);

// Spool files that nothing will read: data files named by no work file line
// and no job, jobs left after the job pass, work lines whose files are gone.
std::vector<std::string> orphans(const Node& node);

}  // namespace e2e
