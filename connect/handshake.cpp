// Framed start-up messages, the start-up exchange of both roles, the check
// of a caller against the systems file and the closing
// exchange of a call.
#include "connect/handshake.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "connect/chat.h"
#include "connect/conversation.h"
#include "connect/systems.h"
#include "local/calls.h"
#include "local/entry.h"
#include "local/features.h"
#include "local/host.h"
#include "line/line.h"
#include "platform/dos.h"
#include "local/log.h"
#include "platform/clock.h"

namespace {

constexpr char kDle = 0x10;
constexpr const char* kOfferedProtocols = "g";
constexpr int kNameCompare = 7;  // names agree when their first 7 agree
constexpr long kDefaultTraceBudget = 256 * 1024;
constexpr int kDrainSeconds = 2;
// The neighbour's closing message follows its CLOSE at once; one that ended
// the link in anger (a signal, its error limit) may send none, and the end
// of the call then waits no longer than this for it.
constexpr int16_t kClosingMessageWait = 5;
constexpr int kLongestText = kMessageSize - 2;  // what the other side takes whole

// Reads one byte before the deadline (clock seconds); -1 when none came. A
// byte already waiting is taken also at the deadline.
int read_byte(int32_t deadline) {
  int32_t left = deadline - clock_seconds();
  uint8_t c = 0;
  if (line_read(&c, 1, static_cast<int16_t>(left > 0 ? left : 0)) < 1) return -1;
  return c;
}

// A line as typed, every byte kept: the answer to "Password:" must be the
// password itself, not any text that agrees with it in seven bits or up to
// a NUL. Bytes beyond the buffer are counted, not stored.
int receive_exact(char* buffer, int32_t deadline) {
  int length = 0;
  for (int c; (c = read_byte(deadline)) != '\r' && c != '\n'; ++length) {
    if (c < 0) return -1;
    if (length < kMessageSize - 1) buffer[length] = static_cast<char>(c);
  }
  buffer[length < kMessageSize - 1 ? length : kMessageSize - 1] = '\0';
  return length;
}

// A text that would not reach the other side whole (a very long node name)
// is cut to the 131 characters that a receiver stores.
void send_framed(const char* format, const char* text) {
  char message[kLongestText + 1];
  snprintf(message, sizeof message, format, text);
  hsend(message, MsgMode::framed);
}

bool is_master() { return session.role == 1; }

}  // namespace

void hsend(const char* text, MsgMode mode) {
  static const uint8_t kHead[2] = {0x00, kDle};
  static const uint8_t kTail[1] = {0x00};
  if (mode == MsgMode::framed) line_write(kHead, 2);
  line_write(text, static_cast<int16_t>(strlen(text)));
  if (mode == MsgMode::framed) line_write(kTail, 1);
}

// The seconds bound the whole message, not each character: a caller that
// sends a byte now and then (noise, or on purpose) cannot hold the node.
// The buffer is always a terminated text, also after a time-out (then it
// holds what came so far). A text that fills all 132 positions without a
// terminator keeps them all: the terminator goes in the 133rd position.
int hrecv(char* buffer, MsgMode mode, int16_t seconds) {
  int32_t deadline = clock_seconds() + seconds;
  buffer[0] = '\0';
  if (mode == MsgMode::exact) return receive_exact(buffer, deadline);
  if (mode == MsgMode::framed) {
    int c;
    do {
      c = read_byte(deadline);
      if (c < 0) return -1;
    } while ((c & 0x7f) != kDle);
  }
  for (int stored = 0; stored < kMessageSize - 1;) {
    int c = read_byte(deadline);
    if (c < 0) return -1;
    c &= 0x7f;
    if (c == '\r' || c == '\n') c = '\0';
    buffer[stored++] = static_cast<char>(c);
    buffer[stored] = '\0';
    if (c == '\0') break;
  }
  return static_cast<int>(strlen(buffer));
}

namespace {

// A protocol letter the table does not have (a lone "U" from the caller
// names none) fails the call: the two sides agreed on nothing this node
// speaks. The call ends in order, with the closing exchange.
bool use_protocol(char letter) {
  if (setproto(letter) == 0) return true;
  call_failed("no protocol agreed with %s: this node has no protocol '%c'", session.remote_name,
              letter != '\0' ? letter : '0');
  return false;
}

// One start-up message, whole within its time limit. A neighbour that hung
// up is named as the call's cause: nothing more will come.
bool receive_message(char* message) {
  if (hrecv(message, MsgMode::framed, kMessageTimeout) >= 0) return true;
  if (line_hung_up()) call_failed("%s hung up in the start-up exchange", session.remote_name);
  return false;
}

// The slave names itself "Shere=name": a first message of another form is
// no slave's greeting, and one with another name is not the neighbour that
// was called.
bool is_called_slave(const char* message) {
  if (strncmp(message, "Shere=", 6) != 0) {
    call_failed("no greeting from %s: its first message is not \"Shere=\"", session.remote_name);
    return false;
  }
  if (strncmp(message + 6, session.remote_name, kNameCompare) == 0) return true;
  call_failed("the neighbour on the line is %.20s, not %s", message + 6, session.remote_name);
  return false;
}

// The bits after an "N" ("N047" or a bare "N"), as C writes a number: a
// leading 0 for octal. Bits this node knows nothing of are dropped.
int16_t features_after_n(const char* text) {
  if (text[0] == '\0' || text[0] == ' ') return kBareFeatures;
  char* end = nullptr;
  long bits = strtol(text, &end, 0);
  if (end == text || (*end != '\0' && *end != ' ')) return 0;
  return static_cast<int16_t>(bits & kKnownFeatures);
}

// The answerer's bits in its "ROK": "ROKN047", a bare "ROKN", or none.
int16_t features_in_answer(const char* rest) {
  return rest[0] == 'N' ? features_after_n(rest + 1) : 0;
}

char master_handshake() {
  char message[kMessageSize];
  // A neighbour that hangs up before it greets has most likely refused the
  // login the chat script gave.
  if (hrecv(message, MsgMode::framed, kMessageTimeout) < 0) {
    call_failed("login failed: no start-up message from %s after the login script (wrong login or password?)",
                session.remote_name);
    return 'Y';
  }
  logmsg(kLogDialogue, "1st msg = %s", message);
  if (!is_called_slave(message)) return 'Y';
  char hello[kLongestText + 1];
  snprintf(hello, sizeof hello, "S%.7s -N0%o", settings.nodename, static_cast<unsigned>(kNodeFeatures));
  hsend(hello, MsgMode::framed);

  if (!receive_message(message)) return 'Y';
  logmsg(kLogDialogue, "2nd msg = %s", message);
  if (strcmp(message, "RLCK") == 0) {
    // Nothing of the neighbour's is touched in this call any more: the lock
    // goes at once, for this node's answering run if the neighbour is
    // calling it right now (see gives_way_to).
    release_neighbour();
    note_refused_busy();
    call_failed("%s refused the call: it is talking to this node already (RLCK)", session.remote_name);
    return 'Y';
  }
  if (strlen(message) < 3 || strncmp(message + 1, "OK", 2) != 0) {
    call_failed("%s refused the call: %.40s", session.remote_name, message);
    return 'Y';
  }
  session.peer_features = features_in_answer(message + 3);
  logmsg(kLogDialogue, "features of %s: 0%o", session.remote_name, static_cast<unsigned>(session.peer_features));

  if (!receive_message(message)) return 'Y';
  logmsg(kLogDialogue, "3rd msg = %s", message);
  char letter = session.proto_field[0];
  if (message[0] == 'P' && letter != '\0' && strchr(message + 1, letter)) {
    char reply[3] = {'U', letter, '\0'};
    hsend(reply, MsgMode::framed);
    return use_protocol(letter) ? 'D' : 'Y';
  }
  hsend("UN", MsgMode::framed);
  call_failed("no protocol in common with %s (it offers %.20s)", session.remote_name, message);
  return 'Y';
}

// A debug level as written by the caller ("-x5") or the operator
// (MAXDEBUG): decimal digits and nothing else, no sign, the value held
// below the largest level the log knows however many digits come.
bool read_level(const char* text, int* level) {
  constexpr int kLargest = INT16_MAX;
  size_t digits = strspn(text, "0123456789");
  if (digits == 0 || text[digits] != '\0') return false;
  int value = 0;
  for (size_t i = 0; i < digits; ++i) value = value > kLargest / 10 ? kLargest : value * 10 + (text[i] - '0');
  *level = value < kLargest ? value : kLargest;
  return true;
}

// The highest debug level a caller may ask for (MAXDEBUG); by default that
// of every state and scan, below the trace of every packet, which a caller
// sending damaged packets could turn into megabytes of log.
int caller_level_ceiling() {
  int ceiling = kLogPackets;
  if (!read_level(settings.maxdebug, &ceiling)) ceiling = kLogPackets;
  return ceiling;
}

// The bytes the trace a caller asked for may add to the log in one call
// (MAXTRACE).
long caller_trace_budget() {
  long budget = kDefaultTraceBudget;
  if (settings.maxtrace[0] != '\0' && sscanf(settings.maxtrace, "%ld", &budget) != 1) budget = kDefaultTraceBudget;
  return budget > 0 ? budget : 0;
}

// The caller may ask for more of the log, up to the operator's ceiling and
// within its budget of bytes; it can never make the log say less than the
// operator chose.
void take_caller_level(int level) {
  int ceiling = caller_level_ceiling();
  if (level > ceiling) level = ceiling;
  raise_level_for_caller(static_cast<int16_t>(level), caller_trace_budget());
}

// The caller's "-N" option among the words after its name, or nullptr.
const char* caller_feature_word(const char* message) {
  for (const char* p = strchr(message, ' '); p != nullptr; p = strchr(p + 1, ' '))
    if (strncmp(p + 1, "-N", 2) == 0) return p + 3;
  return nullptr;
}

// This node's bits as answered to the caller's: its own ones (the
// whole-file check, giving way) only when the caller has them too.
int16_t answered_features() {
  int16_t mine = kNodeFeatures;
  for (int16_t own : {kFeatureWholeCheck, kFeatureGiveWay})
    if ((session.peer_features & own) == 0) mine = static_cast<int16_t>(mine & ~own);
  return mine;
}

// Two nodes that call each other at once each hold the other's lock for
// their own call, so each answering run would refuse the other's call with
// RLCK and nothing would move. Between two nodes that both give way (the
// caller says so with its bit), the one whose name sorts lower does: its
// answering run waits until its own call has been refused with RLCK and
// has let go of the lock, and answers; the other refuses at once, as any
// node does. With any other caller (Taylor UUCP, one without the bit) both
// refuse, and both try again later.
bool gives_way_to(const char* caller) {
  return (session.peer_features & kFeatureGiveWay) != 0 && strncmp(settings.nodename, caller, kNameCompare) < 0;
}

// Within the caller's wait for "ROK" (40 seconds): this node's own call is
// refused within moments of reaching the neighbour's answering run.
constexpr int16_t kGiveWayWait = 30;

int take_caller_lock() {
  if (!gives_way_to(session.remote_name)) return take_neighbour(session.remote_name);
  logmsg(kLogCall, "%s: calling this node while this node calls it: its call is answered once ours gives way",
         session.remote_name);
  return await_neighbour(session.remote_name, kGiveWayWait);
}

// "ROK", with this node's bits when the caller sent its own: "ROKN07"; to a
// bare "-N" a bare "N", which stands for the same bits as the caller's. The
// whole-file check is answered only to a caller that offered it: any other
// gets the answer it always had.
void send_accept(const char* message) {
  const char* bits = caller_feature_word(message);
  if (bits == nullptr) {
    hsend("ROK", MsgMode::framed);
    return;
  }
  char accept[16];
  if (bits[0] == '\0' || bits[0] == ' ')
    snprintf(accept, sizeof accept, "ROKN");
  else
    snprintf(accept, sizeof accept, "ROKN0%o", static_cast<unsigned>(answered_features()));
  hsend(accept, MsgMode::framed);
}

char slave_handshake() {
  send_framed("Shere=%s", settings.nodename);

  char message[kMessageSize];
  if (!receive_message(message)) return 'Y';
  take_caller_words(message);
  logmsg(kLogReply, "debuglevel level = %d", session.debuglevel);
  logmsg(kLogDialogue, "1st msg from remote = %s", message);
  if (check_caller(session.remote_name) != 0) {
    call_failed("the caller %s is not in the systems file", session.remote_name);
    return 'Y';
  }
  // A caller this node is in a conversation with already (another run
  // answering it, or calling it right now) gets the standard refusal.
  if (take_caller_lock() != 0) {
    // Only a lock another run holds is "busy, call again": one that cannot
    // be had at all is this node's fault, and the caller is not told it is
    // talking to someone else.
    if (dos_errno() != kLockHeld) {
      call_failed("%s: the call is not taken without the conversation lock", session.remote_name);
      return 'Y';
    }
    hsend("RLCK", MsgMode::framed);
    call_failed("%s: another run is talking to it; refused with RLCK", session.remote_name);
    return 'Y';
  }

  send_accept(message);
  send_framed("P%s", kOfferedProtocols);
  if (!receive_message(message)) return 'Y';
  if (message[0] != 'U') return 'Y';
  // The terminator counts as found: a lone "U" selects the letter NUL,
  // which setproto refuses.
  if (strchr(kOfferedProtocols, message[1]) == nullptr) return 'Y';
  session.proto_field[0] = message[1];
  return use_protocol(message[1]) ? 'R' : 'Y';
}

}  // namespace

// The caller's "S" message: name, an unused word, and maybe "-x<level>"
// in the third; a "-N" option in any word after the name. A name longer
// than remote_name holds is cut to its 19 characters (the names are
// compared on 7 anyway).
void take_caller_words(const char* message) {
  char words[3][kMessageSize] = {};
  int found = message[0] ? sscanf(message + 1, "%132s %132s %132s", words[0], words[1], words[2]) : 0;
  if (found >= 1) snprintf(session.remote_name, sizeof session.remote_name, "%s", words[0]);
  // Anything but a level in digits leaves the operator's level.
  int level = 0;
  if (found >= 3 && strncmp(words[2], "-x", 2) == 0 && read_level(words[2] + 2, &level)) take_caller_level(level);
  const char* bits = caller_feature_word(message);
  session.peer_features = bits != nullptr ? features_after_n(bits) : 0;
}

char handshake() {
  session.peer_features = 0;
  return is_master() ? master_handshake() : slave_handshake();
}

int check_caller(const char* name) {
  DosFile* systems = open_stream(systems_path, "r", 't');
  if (systems == nullptr) return -1;
  char line[kSysLineSize];
  bool cut = false;
  for (SysPiece piece; (piece = read_systems_piece(systems, line, &cut)) != SysPiece::end;) {
    // The rest of an overlong line is chat fields, not a neighbour's name.
    if (piece == SysPiece::rest) continue;
    char word[9];
    if (sscanf(line, "%8s ", word) != 1) continue;
    logmsg(kLogSteps, "rmt= %s sys= %s", name, word);
    if (strncmp(word, name, kNameCompare) == 0) {
      dos_fclose(systems);
      return 0;
    }
  }
  dos_fclose(systems);
  return -1;
}

// A master line that was never opened (a systems line not called, or a
// dial that failed and closed its line) has nobody to talk to: the
// exchange is skipped, so the serial port is not touched and no time-out
// is waited out. Closing the line drops what is still queued for sending,
// so the last "OOOOOO" leaves first (its 9 bytes take a second down to
// 100 bits/s; the wait ends as soon as they are out).
char session_end() {
  if (!is_master() || call_line_open) {
    hsend("OOOOOO", MsgMode::framed);
    char reply[kMessageSize];
    hrecv(reply, MsgMode::framed, kClosingMessageWait);
    hsend("OOOOOO", MsgMode::framed);
    line_drain(kDrainSeconds);
    line_close();
  }
  call_line_open = false;
  return is_master() ? 'I' : 'A';
}
