// The session driver: six nested state machines over the phases of the
// other subsystems. Each machine is a table from its current letter to a
// phase (whose result is the next letter), a fixed next letter, or its end.
#include "session/driver.h"

#include <cstring>

#include "connect/chat.h"
#include "connect/conversation.h"
#include "connect/handshake.h"
#include "connect/login.h"
#include "connect/systems.h"
#include "jobs/jobrun.h"
#include "jobs/notice.h"
#include "line/line.h"
#include "local/calls.h"
#include "local/entry.h"
#include "local/log.h"
#include "local/status.h"
#include "local/temp.h"
#include "session/callstatus.h"
#include "local/host.h"
#include "transfer/incoming.h"
#include "transfer/owners.h"
#include "transfer/own_names.h"
#include "transfer/queued.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/spool.h"

namespace {

enum class Step { phase, go, end };

struct Row {
  char state;     // '*' in the last row: any other letter, 0 included
  Step step;
  char (*phase)();  // Step::phase: runs, its result is the next letter
  char letter;      // Step::go: the next letter; Step::end: the result
};

struct Machine {
  const char* trace;  // level-4 trace line of every state it passes
  char start;
  bool ends_on_abort;  // top level: 'A' ends the loop before it is traced
  const Row* rows;
  int row_count;
};

const Row& row_for(const Machine& machine, char state) {
  for (int i = 0; i < machine.row_count - 1; ++i)
    if (machine.rows[i].state == state) return machine.rows[i];
  return machine.rows[machine.row_count - 1];
}

char run(const Machine& machine) {
  session.state = machine.start;
  for (;;) {
    if (machine.ends_on_abort && session.state == 'A') return 'A';
    // The failure value 0 is traced as the digit 0: a NUL would cut the
    // log line short and run it into the next one.
    logmsg(kLogStates, machine.trace, session.state != 0 ? session.state : '0');
    const Row& row = row_for(machine, session.state);
    switch (row.step) {
      case Step::phase: session.state = row.phase(); break;
      case Step::go: session.state = row.letter; break;
      case Step::end: return row.letter;
    }
  }
}

template <int N>
constexpr Machine machine(const char* trace, char start, bool ends_on_abort, const Row (&rows)[N]) {
  return Machine{trace, start, ends_on_abort, rows, N};
}

// State G of the master loop: a system that is not called leads straight to
// the next line for "any", through the end of the call otherwise.
char not_called() { return strcmp(session.wanted_system, "any") == 0 ? 'I' : 'Y'; }

// What the run's calls came to, for its exit status.
int calls_failed = 0;
int lines_chosen = 0;
bool login_refused = false;
bool slave_line_dead = false;  // the slave's line was never connected
int lines_passed_over = 0;     // malformed systems lines of a master run

void close_call(bool master) {
  if (!end_call(master)) ++calls_failed;
}

// The phases of a call, each with the cause its failure gives the call's
// summary (a phase that knows better has named it already: the first cause
// stands). A call ends when the next systems line is taken.
char take_next_system() {
  close_call(true);
  release_neighbour();
  char next = next_system();
  if (next != 'S') return next;
  ++lines_chosen;
  // A neighbour another run is talking to is not called: its work stays
  // queued, and that run or a later one sends it. One whose lock cannot be
  // had is not called either, and that is a failed call.
  if (take_neighbour(session.remote_name) == 0) return 'S';
  if (dos_errno() != kLockHeld) ++calls_failed;
  return 'G';
}

char place_call() {
  begin_call();
  char next = callup();
  if (line_refused()) call_failed("%s is not wired", session.call.device);
  if (next == 'G') call_failed("no connection to %s on %s", session.remote_name, session.call.device);
  if (next == 'Y') call_failed("login failed: the login chat with %s did not finish", session.remote_name);
  return next;
}

// The login names its own cause ("wrong password for nuucp", "no answer
// to the prompt", ...).
char log_in() {
  char next = login();
  if (next != 'I') login_refused = true;
  return next;
}

char start_up() {
  char next = handshake();
  if (next != 'D' && next != 'R') call_failed("the start-up exchange with %s failed", session.remote_name);
  return next;
}

// The transfers of either role, ended in order ('Y') or not.
char exchanged(char next) {
  if (next != 'Y') call_failed("the transfers with %s broke off", session.remote_name);
  return next;
}

char master_exchange() { return exchanged(master_transfer()); }

char slave_exchange() { return exchanged(slave_transfer()); }

constexpr Row kMasterLoop[] = {
    {'I', Step::phase, take_next_system, 0}, {'S', Step::phase, place_call, 0},
    {'P', Step::phase, start_up, 0},         {'D', Step::phase, master_exchange, 0},
    {'G', Step::phase, not_called, 0},       {'Y', Step::phase, session_end, 0},
    {'*', Step::end, nullptr, 'A'},
};

constexpr Row kSlaveLoop[] = {
    {'L', Step::phase, log_in, 0},
    {'I', Step::phase, start_up, 0},
    {'R', Step::phase, slave_exchange, 0},
    {'Y', Step::phase, session_end, 0},
    {'*', Step::end, nullptr, 'A'},
};

constexpr Row kMasterTransfer[] = {
    {'I', Step::phase, start_master_link, 0}, {'B', Step::phase, scandir, 0},
    {'S', Step::phase, send_files, 0},        {'Q', Step::phase, switch_modes, 0},
    {'G', Step::phase, receive_files, 0},     {'C', Step::go, nullptr, 'Y'},
    {'Y', Step::phase, close_link, 0},        {'P', Step::end, nullptr, 'Y'},
    {'*', Step::end, nullptr, 'A'},
};

constexpr Row kSlaveTransfer[] = {
    {'I', Step::phase, start_slave_link, 0}, {'F', Step::phase, receive_files, 0},
    {'C', Step::phase, answer_hangup, 0},    {'B', Step::phase, scandir, 0},
    {'S', Step::phase, send_files, 0},       {'Q', Step::phase, switch_modes, 0},
    {'Y', Step::phase, close_link, 0},       {'G', Step::end, nullptr, 'Y'},
    {'P', Step::end, nullptr, 'Y'},          {'*', Step::end, nullptr, 'A'},
};

constexpr Row kSendFiles[] = {
    {'F', Step::phase, send_next_file, 0}, {'D', Step::phase, send_blocks, 0},
    {'Z', Step::phase, finish_sending, 0}, {'B', Step::end, nullptr, 'B'},
    {'*', Step::end, nullptr, 'Y'},
};

constexpr Row kReceiveFiles[] = {
    {'F', Step::phase, rfile, 0},
    {'D', Step::phase, receive_blocks, 0},
    {'C', Step::end, nullptr, 'C'},
    {'*', Step::end, nullptr, 'Y'},
};

void close_stream(DosFile*& stream) {
  if (stream != nullptr) dos_fclose(stream);
  stream = nullptr;
}

// -s named one neighbour, not "any" or "all".
bool one_neighbour_named() {
  return strcmp(session.wanted_system, "any") != 0 && strcmp(session.wanted_system, "all") != 0;
}

// A neighbour named with -s that no line of the systems file has is a
// setting to correct, not a call that failed; so is its line, when it is
// malformed.
void report_missing_neighbour() {
  if (lines_chosen > 0 || !one_neighbour_named()) return;
  constexpr int kKept = 64;
  MalformedLine lines[kKept];
  int count = read_malformed_lines(lines, kKept);
  const MalformedLine* last = nullptr;
  for (int i = 0; i < count && i < kKept; ++i)
    if (strcmp(lines[i].name, session.wanted_system) == 0) last = &lines[i];
  if (last != nullptr) {
    char text[512];
    describe_malformed_line(text, sizeof text, *last);
    dos_fprintf(dos_stderr(), "uunode: %s\n", text);
    return;
  }
  char shown[256];
  path_for_user(shown, sizeof shown, systems_path);
  dos_fprintf(dos_stderr(), "uunode: no neighbour %s in the systems file %s\n", session.wanted_system, shown);
}

// Calling any or all, the lines passed over as malformed are named in the
// log (and so on the console), each by its number: a neighbour whose line
// is malformed is never called. How many there were.
int report_passed_over_lines() {
  if (one_neighbour_named()) return 0;
  return show_malformed_lines([](const char* text, const void*) { logmsg(kLogCall, "%s: not called", text); },
                              nullptr);
}

}  // namespace

void master_loop() {
  run(machine("Mstate = %c", 'I', true, kMasterLoop));
  close_call(true);
  release_neighbour();
  report_missing_neighbour();
  lines_passed_over = report_passed_over_lines();
  close_stream(session.systems_stream);
  // An aborted transfer, or a failed dial for "any", can leave the line
  // open: the serial port is released before the run ends (a close of a
  // closed line changes nothing).
  line_close();
}

// A port that is not wired (the line has said which) ends the run at once:
// no caller can ever come on it. Nor can one on a line whose connection
// could not be made (a tcp: port refused): the run says why and ends as a
// call that failed, instead of waiting for a login that cannot come.

void slave_loop() {
  if (line_open(settings.device, settings.speed) != 0) return;
  if (const char* why = line_connect_failure()) {
    dos_fprintf(dos_stderr(), "uunode: no caller can come on %s: %s\n", settings.device, why);
    logmsg(kLogCall, "no caller can come on %s: %s", settings.device, why);
    slave_line_dead = true;
    line_close();
    return;
  }
  begin_call();
  run(machine("Sstate = %c", 'L', true, kSlaveLoop));
  line_close();
  close_call(false);
  release_neighbour();
}

char master_transfer() { return run(machine("Top level state (master mode) %c", 'I', false, kMasterTransfer)); }

char slave_transfer() { return run(machine("Top level state (slave mode) %c", 'I', false, kSlaveTransfer)); }

char send_files() {
  session.xfer_handle = -1;
  char next = run(machine("send state: %c", 'F', false, kSendFiles));
  if (next != 'B') call_failed("sending %s to %s broke off", session.send_source, session.remote_name);
  return next;
}

char receive_files() {
  char next = run(machine(" receive state: %c", 'F', false, kReceiveFiles));
  if (next != 'C') call_failed("receiving %s from %s broke off", session.recv_local, session.remote_name);
  return next;
}

int finish_run() {
  run_jobs();
  send_stored_notices();
  close_stream(session.syslog_stream);
  close_stream(session.log_stream);
  return 0;
}

int run_session(int argc, char** argv) {
  start_session(argc, argv);
  // Neighbours whose spool files cannot be told apart would get each
  // other's work: the run does not start until the systems file is mended.
  char refusal[512];
  if (describe_indistinct_neighbours(refusal, sizeof refusal)) {
    dos_fprintf(dos_stderr(), "uunode: %s\n", refusal);
    logmsg(kLogCall, "%s", refusal);
    return kExitBadSetting;
  }
  remove_abandoned_incoming();
  remove_abandoned_temps(settings.tempdir);
  repair_own_names();
  calls_failed = 0;
  lines_chosen = 0;
  login_refused = false;
  slave_line_dead = false;
  lines_passed_over = 0;
  if (session.role == 1)
    master_loop();
  else
    slave_loop();
  finish_run();
  if (line_refused()) return kExitBadSetting;
  if (slave_line_dead) return kExitCallFailed;
  if (login_refused) return kExitLoginFailed;
  // Calls left to another run count as failed when something else failed
  // too; alone they have their own status, for a cron job to try again.
  int busy = conversations_left_busy();
  if (calls_failed > 0 && calls_failed > busy) return kExitCallFailed;
  if (busy > 0) return kExitNeighbourBusy;
  if (calls_failed > 0) return kExitCallFailed;
  if (session.role == 1 && one_neighbour_named() && lines_chosen == 0) return kExitBadSetting;
  // The calls went well, but a neighbour's line is to be mended.
  if (lines_passed_over > 0) return kExitBadSetting;
  return kExitOk;
}
