// Framed messages, both roles' start-up exchanges and the closing exchange,
// each against a scripted peer over a real loopback line.
#include <cstring>

#include "connect_fixture.h"
#include "platform/clock.h"

namespace connect_test {
namespace {

using connect_peer::send;

// Plays the far end of the start-up and closing exchanges and checks both the state letter
// returned and every byte sent. The fixture starts each test as the caller (role 1); tests of the
// answering side set role 0 and write a systems file for the caller's name to be looked up in.
// Most tests queue the peer's messages, open COM1, run handshake() or session_end(), and then
// compare what the peer received with framed copies of the expected messages. Session fields such
// as the debug level are changed by a handshake, so tests that loop set them again for each round.
class HandshakeTest : public ConnectTest {};

TEST_F(HandshakeTest, ReceivesFramedMessagesWhateverSurroundsThem) {
  std::string long_text(140, 'x');
  // The peer sends everything at once, so the reads below must follow this order. 0x90 and 0xCF
  // become DLE and O when the top bit is cleared. The explicit lengths keep the NULs that a plain
  // literal would lose.
  ScriptedPeer peer(listener(), {
      send(std::string("\r\nlogin echo\0\0", 14) + framed("Shere=abc")),  // noise before DLE
      send(std::string("\x90", 1) + "R\xcfK" + std::string(1, '\0')),       // high bits cleared
      send(std::string("\x10", 1) + "Pg\r"),                                  // ended by CR
      send(std::string("\x10", 1) + "Ug\n"),                                  // ended by LF
      send(framed("")),                                                       // empty text
      send(framed(long_text) + framed("after")),  // cut at 132, the rest dropped
  });
  line_open("COM1", "9600");
  struct Case {
    const char* text;
    int result;
  };
  // An empty message returns 0, which is distinct from the -1 of a read that timed out.
  const Case cases[] = {{"Shere=abc", 9}, {"ROK", 3}, {"Pg", 2}, {"Ug", 2}, {"", 0}};
  char buffer[kMessageSize];
  for (const Case& c : cases) {
    EXPECT_EQ(hrecv(buffer, MsgMode::framed, kMessageTimeout), c.result) << c.text;
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(hrecv(buffer, MsgMode::framed, kMessageTimeout), 132);
  EXPECT_EQ(std::string(buffer), std::string(132, 'x'));
  // Reading "after" next shows that the 8 characters beyond the cut at 132 were not taken for a
  // message of their own.
  EXPECT_EQ(hrecv(buffer, MsgMode::framed, kMessageTimeout), 5);
  EXPECT_STREQ(buffer, "after");
  EXPECT_EQ(hrecv(buffer, MsgMode::framed, 2), -1);  // silence
  settle();
  EXPECT_EQ(peer.failure(), "");
}

TEST_F(HandshakeTest, SendsFramedAndRawMessagesExactly) {
  ScriptedPeer peer(listener(), {});
  line_open("COM1", "9600");
  hsend("Sabc", MsgMode::framed);
  hsend("Login:", MsgMode::raw);
  settle();
  // A raw message goes out as its bare characters, with none of the framing around the first one.
  EXPECT_EQ(peer.finish(), framed("Sabc") + "Login:");
}

struct MasterCase {
  const char* name;
  const char* remote;
  // Queued without waiting for the master's replies, so later messages may already be in the line
  // when the master sends its own.
  std::vector<std::string> messages;  // what the slave says, in order
  char result;
  std::string sent;  // everything the master says
};
void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }

class MasterHandshake : public HandshakeTest, public ::testing::WithParamInterface<MasterCase> {};

TEST_P(MasterHandshake, AnswersTheSlave) {
  const MasterCase& c = GetParam();
  snprintf(session.remote_name, sizeof session.remote_name, "%s", c.remote);
  settings.nodename = "masternode";
  std::vector<Step> steps;
  for (const std::string& m : c.messages) steps.push_back(send(framed(m)));
  ScriptedPeer peer(listener(), steps);
  line_open("COM1", "9600");
  // The protocol table entry is global and may be left from an earlier test; cleared, it shows
  // below whether this handshake chose one.
  memset(&protocol, 0, sizeof protocol);
  EXPECT_EQ(handshake(), c.result);
  settle();
  EXPECT_EQ(peer.finish(), c.sent);
  // The packet routines are filled in only when a protocol was agreed.
  EXPECT_EQ(protocol.pktopen != nullptr, c.result == 'D');
}

const std::string kS = framed("Smastern -N0307");  // "S%.7s" (seven characters) and the node's bits
INSTANTIATE_TEST_SUITE_P(
    Cases, MasterHandshake,
    ::testing::Values(
        MasterCase{"Agreed", "abc", {"Shere=abc", "ROK", "Pg"}, 'D', kS + framed("Ug")},
        MasterCase{"LongerName", "abc", {"Shere=abcd", "ROK", "Pg"}, 'Y', ""},
        MasterCase{"NoNameGiven", "abc", {"Shere", "ROK", "Pg"}, 'Y', ""},
        MasterCase{"NoGreeting", "abc", {"ROK", "Pg"}, 'Y', ""},
        MasterCase{"NotAGreeting", "abc", {"XXXXX=abc", "ROK", "Pg"}, 'Y', ""},
        MasterCase{"SevenAgree", "abcdefgh", {"Shere=abcdefgX", "ROK", "Pg"}, 'D', kS + framed("Ug")},
        MasterCase{"AnyFirstLetter", "abc", {"Shere=abc", "XOK", "Pfg"}, 'D', kS + framed("Ug")},
        MasterCase{"UnixPeer", "abc", {"Shere=abc", "ROKN047", "PiagGjfvy"}, 'D', kS + framed("Ug")},
        MasterCase{"Locked", "abc", {"Shere=abc", "RLCK"}, 'Y', kS},
        MasterCase{"Refused", "abc", {"Shere=abc", "RNO"}, 'Y', kS},
        MasterCase{"NotOffered", "abc", {"Shere=abc", "ROK", "Pf"}, 'Y', kS + framed("UN")},
        MasterCase{"NotAnOffer", "abc", {"Shere=abc", "ROK", "Qg"}, 'Y', kS + framed("UN")},
        MasterCase{"Silent", "abc", {"Shere=abc", "ROK"}, 'Y', kS}),
    param_name<MasterCase>);

struct SlaveCase {
  const char* name;
  const char* caller;  // the caller's S message
  const char* reply;   // its answer to the offer
  char result;
  const char* remote;  // remote_name afterwards
  int debuglevel;      // afterwards (the operator's level is 3)
  // False only for a caller that is not in the systems file, which hears nothing after the
  // greeting.
  bool offered;        // "ROK" and "Pg" were sent
};
void PrintTo(const SlaveCase& c, std::ostream* os) { *os << c.name; }

class SlaveHandshake : public HandshakeTest, public ::testing::WithParamInterface<SlaveCase> {};

TEST_P(SlaveHandshake, ChecksTheCaller) {
  const SlaveCase& c = GetParam();
  session.role = 0;
  write_systems("abcdefgh Any COM1 DIR 9600 g\nother Any COM1 DIR 9600 g\n");
  // The caller waits for the greeting only; its choice of protocol is sent straight after its
  // name, before it has seen any offer.
  ScriptedPeer peer(listener(), {expect(framed("Shere=here")), send(framed(c.caller)),
                                 send(framed(c.reply))});
  line_open("COM1", "9600");
  // Replaces the fixture's 20, which is already the cap and would hide any raising of the level.
  session.debuglevel = 3;
  EXPECT_EQ(handshake(), c.result);
  settle();
  std::string offer = framed("ROK") + framed("Pg");
  EXPECT_EQ(peer.finish(), framed("Shere=here") + (c.offered ? offer : ""));
  EXPECT_STREQ(session.remote_name, c.remote);
  EXPECT_EQ(session.debuglevel, c.debuglevel);
  if (c.result == 'R') {
    EXPECT_EQ(session.proto_field[0], 'g');
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlaveHandshake,
    ::testing::Values(
        SlaveCase{"Known", "Sother", "Ug", 'R', "other", 3, true},
        SlaveCase{"LevelInThirdWord", "Sother -Q0 -x5", "Ug", 'R', "other", 5, true},
        SlaveCase{"LevelInSecondWordIgnored", "Sother -x5", "Ug", 'R', "other", 3, true},
        SlaveCase{"LevelNeverLowered", "Sother -Q0 -x0", "Ug", 'R', "other", 3, true},
        SlaveCase{"NegativeLevelNeverLowers", "Sother -Q0 -x-1", "Ug", 'R', "other", 3, true},
        SlaveCase{"LevelCappedBelowThePackets", "Sother -Q0 -x99", "Ug", 'R', "other", 5, true},
        // What is no level in digits leaves the operator's: a sign, a
        // 16-bit wrap, junk after the digits; a digit string too long for
        // an int is a large level, capped like any other.
        SlaveCase{"WrappingNegativeLevelIgnored", "Sother -Q0 -x-65516", "Ug", 'R', "other", 3, true},
        SlaveCase{"PlusSignIgnored", "Sother -Q0 -x+4", "Ug", 'R', "other", 3, true},
        SlaveCase{"JunkAfterTheLevelIgnored", "Sother -Q0 -x4x", "Ug", 'R', "other", 3, true},
        SlaveCase{"OverlongLevelCapped", "Sother -Q0 -x99999999999999999999", "Ug", 'R', "other", 5, true},
        SlaveCase{"RestartWordAlone", "Sother -R", "Ug", 'R', "other", 3, true},
        SlaveCase{"SevenAgree", "SabcdefgZ", "Ug", 'R', "abcdefgZ", 3, true},
        SlaveCase{"LongNameCut", "SabcdefgXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", "Ug", 'R',
                  "abcdefgXXXXXXXXXXXX", 3, true},
        SlaveCase{"Unknown", "Sstranger", "Ug", 'Y', "stranger", 3, false},
        SlaveCase{"NoProtocol", "Sother", "UN", 'Y', "other", 3, true},
        SlaveCase{"NoLetter", "Sother", "U", 'Y', "other", 3, true},
        SlaveCase{"NotAChoice", "Sother", "Xg", 'Y', "other", 3, true}),
    param_name<SlaveCase>);

// The start-up bits: the answer's after "ROK" give what the master takes
// from its neighbour (bits above 0177 mean nothing here); the caller's
// "-N" is answered with the node's own, a bare one with a bare "N", and no
// "-N" with a plain "ROK". The bits of this node's own, the whole-file
// check (0100) and giving way (0200), are answered only to a caller that
// offered them: a Taylor caller ("-R -N047") gets the answer it always
// had, byte for byte.
TEST_F(HandshakeTest, FeaturesOfTheAnswerAreTaken) {
  struct Case {
    const char* answer;
    int16_t features;
  };
  const Case cases[] = {{"ROK", 0},        {"ROKN047", 047},  {"ROKN", 011},    {"ROKN07", 07},
                        {"ROK -R", 0},     {"ROKNjunk", 0},   {"ROKN0x3", 03},  {"ROKN0477", 077},
                        {"ROKN0107", 0107}, {"ROKN0307", 0307}, {"ROKN01007", 07}};
  for (const Case& c : cases) {
    ScriptedPeer peer(listener(), {send(framed("Shere=abc")), send(framed(c.answer)), send(framed("Pg"))});
    line_open("COM1", "9600");
    session.peer_features = 0x7fff;
    EXPECT_EQ(handshake(), 'D') << c.answer;
    settle();
    EXPECT_EQ(peer.finish(), framed("Shere -N0307") + framed("Ug")) << c.answer;
    EXPECT_EQ(session.peer_features, c.features) << c.answer;
  }
}

TEST_F(HandshakeTest, CallerFeaturesAreAnsweredWithTheNodesOwn) {
  struct Case {
    const char* caller;
    const char* accept;
    int16_t features;
    int debuglevel;
  };
  const Case cases[] = {{"Sother", "ROK", 0, 3},
                        {"Sother -R -N047", "ROKN07", 047, 3},
                        {"Sother -N", "ROKN", 011, 3},
                        {"Sother -R", "ROK", 0, 3},
                        {"Sother -Q0 -x5 -N03", "ROKN07", 03, 5},
                        {"Sother -N0107", "ROKN0107", 0107, 3},
                        {"Sother -N0100", "ROKN0107", 0100, 3},
                        {"Sother -N0307", "ROKN0307", 0307, 3},
                        {"Sother -N0200", "ROKN0207", 0200, 3}};
  session.role = 0;
  write_systems("other Any COM1 DIR 9600 g\n");
  for (const Case& c : cases) {
    ScriptedPeer peer(listener(), {expect(framed("Shere=here")), send(framed(c.caller)), send(framed("Ug"))});
    line_open("COM1", "9600");
    session.debuglevel = 3;
    EXPECT_EQ(handshake(), 'R') << c.caller;
    settle();
    EXPECT_EQ(peer.finish(), framed("Shere=here") + framed(c.accept) + framed("Pg")) << c.caller;
    EXPECT_EQ(session.peer_features, c.features) << c.caller;
    EXPECT_EQ(session.debuglevel, c.debuglevel) << c.caller;
  }
}

// The operator's MAXDEBUG is the ceiling of what a caller may ask for (by
// default the states and scans, not every packet); a level the operator
// set above it stays.
TEST_F(HandshakeTest, CallerLevelUpToTheOperatorsCeiling) {
  session.role = 0;
  write_systems("other Any COM1 DIR 9600 g\n");
  struct Case {
    const char* maxdebug;
    int16_t operator_level;
    const char* caller;
    int16_t result;
  };
  const Case cases[] = {
      {"8", 1, "Sother -Q0 -x99", 8}, {"8", 1, "Sother -Q0 -x6", 6},
      {"8", 30, "Sother -Q0 -x99", 30}, {"0", 1, "Sother -Q0 -x9", 1},
      {"junk", 1, "Sother -Q0 -x99", 5}, {"", 1, "Sother -Q0 -x99", 5},
      {"-65516", 1, "Sother -Q0 -x99", 5}, {"99999999999", 1, "Sother -Q0 -x99", 99},
  };
  for (const Case& c : cases) {
    settings.maxdebug = c.maxdebug;
    session.debuglevel = c.operator_level;
    ScriptedPeer peer(listener(), {expect(framed("Shere=here")), send(framed(c.caller)), send(framed("Ug"))});
    line_open("COM1", "9600");
    EXPECT_EQ(handshake(), 'R');
    EXPECT_EQ(session.debuglevel, c.result) << c.maxdebug << " " << c.caller;
    settle();
  }
}

// Every start-up message must come whole within its time limit: a caller
// that sends one byte every 25 seconds, each within the 40 seconds a
// character could once take, is cut off after 40 seconds.
TEST_F(HandshakeTest, ADrippingCallerIsCutOffAtTheMessageLimit) {
  session.role = 0;
  write_systems("other Any COM1 DIR 9600 g\n");
  // The NUL and DLE open the message at once, so the slow part is its text. At 25 seconds a
  // character the 14 characters would need 350 seconds; only the first arrives before the limit of
  // 40.
  std::vector<Step> drip = {expect(framed("Shere=here")), send(std::string("\0\x10", 2))};
  for (char c : std::string("Sother -Q0 -x9")) {
    drip.push_back(hold(0.5));  // 25 seconds of the node's clock
    drip.push_back(send(std::string(1, c)));
  }
  ScriptedPeer peer(listener(), drip);
  line_open("COM1", "9600");
  int32_t start = clock_seconds();
  EXPECT_EQ(handshake(), 'Y');
  int32_t took = clock_seconds() - start;
  EXPECT_GE(took, 40);
  // The upper bound is what proves that an arriving character does not start the wait afresh.
  EXPECT_LE(took, 45);
  settle();
}

TEST_F(HandshakeTest, SlaveNameTooLongForOneMessageIsCut) {
  session.role = 0;
  std::string name(200, 'n');
  settings.nodename = name.c_str();
  ScriptedPeer peer(listener(), {});
  line_open("COM1", "9600");
  EXPECT_EQ(handshake(), 'Y');  // the caller says nothing
  settle();
  EXPECT_EQ(peer.finish(), framed("Shere=" + std::string(125, 'n')));  // 131 characters
}

TEST_F(HandshakeTest, ProtocolTableFindsItsLettersAndRefusesOthers) {
  // The table's own search: letters it has and one it has not.
  memset(&protocol, 0, sizeof protocol);
  EXPECT_EQ(setproto('g'), 0);
  EXPECT_EQ(protocol.pktget, protocol_table[0].pktget);
  EXPECT_EQ(protocol.pktclose, protocol_table[0].pktclose);
  // A refused letter returns -1 and leaves the earlier choice in place, as the next check shows.
  EXPECT_EQ(setproto('\0'), -1);
  EXPECT_EQ(protocol.pktget, protocol_table[0].pktget);
  EXPECT_NE(log().find("setproto: 0 g\nsetproto:You said I had it but I cant find it\n"), std::string::npos)
      << log();
}

// With no answer the end waits 5 clock seconds for it, and drains 2.
TEST_F(HandshakeTest, SessionEndExchangesAndClosesAnswerOrNot) {
  for (const char* answer : {static_cast<const char*>("OOOOOO"), static_cast<const char*>(nullptr)}) {
    std::vector<Step> steps;
    if (answer) steps.push_back(send(framed(answer)));
    ScriptedPeer peer(listener(), steps);
    line_open("COM1", "9600");
    call_line_open = true;
    int32_t start = clock_seconds();
    EXPECT_EQ(session_end(), 'I');
    EXPECT_LE(clock_seconds() - start, 8);
    EXPECT_FALSE(call_line_open);
    EXPECT_EQ(peer.finish(), framed("OOOOOO") + framed("OOOOOO"));
  }
}

TEST_F(HandshakeTest, SessionEndOfACallNeverOpenedLeavesThePortAlone) {
  int32_t start = clock_seconds();
  // As the caller with call_line_open false, it returns without sending a message or waiting for
  // one.
  EXPECT_EQ(session_end(), 'I');
  EXPECT_LT(clock_seconds() - start, 2);  // no 40-second wait for an answer
  session.role = 0;
  ScriptedPeer peer(listener(), {});
  line_open("COM1", "9600");
  // The flag is still false here, but in the slave role it is not consulted and the closing
  // messages go out.
  EXPECT_EQ(session_end(), 'A');  // the slave's line is opened by the driver
  EXPECT_EQ(peer.finish(), framed("OOOOOO") + framed("OOOOOO"));
}

TEST_F(HandshakeTest, CheckCallerReadsFirstWordsOnly) {
  // A line over 511 characters: its rest (here a password) is no name.
  std::string chat = "ogin: uucp ssword:";
  // The text before the chat is 29 characters long, so padding the chat to 482 fills exactly 511
  // and s3cret starts at character 512. A reader that took the remainder for a new line would find
  // the password as its first word.
  chat.resize(511 - 29, ' ');
  write_systems("\n   \nabcdefghij x COM1 DIR 9600 g " + chat + "s3cret\nshort\n");
  // Seven characters are compared, so abcdefg matches abcdefghij, while the six of abcdef do not.
  // COM1 is refused because it is only a third word. The blank lines at the top are passed over.
  EXPECT_EQ(check_caller("abcdefg"), 0);
  EXPECT_EQ(check_caller("short"), 0);
  EXPECT_EQ(check_caller("COM1"), -1);
  EXPECT_EQ(check_caller("abcdef"), -1);
  EXPECT_EQ(check_caller("s3cret"), -1);
  // The leftover must not reach the trace as a system name either.
  EXPECT_EQ(log().find("sys= s3cret"), std::string::npos) << log();
  snprintf(systems_path, sizeof systems_path, "%s", (dir / "missing").c_str());
  // A systems file that cannot be opened refuses every caller, even one accepted a moment before.
  EXPECT_EQ(check_caller("short"), -1);
}

}  // namespace
}  // namespace connect_test
