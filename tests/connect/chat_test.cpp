// The chat engine and the Hayes dialler against a scripted peer over a real
// loopback line: the bytes of every send text, the expect window, the login
// script of a systems line, and the modem dialogue (the peer plays the
// modem).
#include "connect_fixture.h"
#include <memory>
#include <utility>

#include "platform/clock.h"

namespace connect_test {
namespace {

using connect_peer::send;

// Checks the dialling and login code by the exact bytes that reach the far end of the line. Each
// test puts a ScriptedPeer on the shared listener, then either opens COM1 itself and calls
// send_string or expect_string, or loads a systems line and lets callup() play the whole script.
// settle() comes before the peer's bytes are compared, because it lets queued bytes go out and
// closes the line for the next case. Several tests also read the trace log, which has to show
// progress without showing passwords.
class ChatTest : public ConnectTest {};

TEST_F(ChatTest, SendTextsWithTheirEscapes) {
  struct Case {
    const char* text;
    std::string bytes;
  };
  // Unless \c ends the text a carriage return is added, so even an empty text sends one. \m gives
  // a carriage return like \r, an unknown letter such as \q stands for itself, and a lone
  // backslash at the end is dropped. The word EOT sends 0x04 and a carriage return, twice. \z
  // swallows everything up to the next backslash as a speed, so \z1200\ATZ sends only ATZ and the
  // carriage return.
  const Case cases[] = {
      {"abc\\\\def", "abc\\def\r"},
      {"ATDT5551234\\c", "ATDT5551234"},
      {"abc\\", "abc\r"},
      {"EOT", std::string("\x04\r\x04\r")},
      {"\"\"", "\r"},
      {"", "\r"},
      {"\\b\\n\\s\\t\\r\\m\\q-", "\b\n \t\r\rq-\r"},
      {"\\N\\S\\C", "\n "},  // escape letters in either case
      {"\\z1200\\ATZ", "ATZ\r"},
      {"\\z300", "\r"},
      {"\\zfast\\x", "x\r"},  // not a speed: the line keeps its speed
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(listener(), {});
    line_open("COM1", "9600");
    send_string(c.text, true);
    settle();
    EXPECT_EQ(peer.finish(), c.bytes) << c.text;
  }
}

TEST_F(ChatTest, PauseEscapeWaitsTwoSeconds) {
  ScriptedPeer peer(listener(), {});
  line_open("COM1", "9600");
  int32_t start = clock_seconds();
  // The pause lies between the two letters and sends nothing itself, so the peer still gets one
  // unbroken text.
  send_string("a\\db", true);
  EXPECT_GE(clock_seconds() - start, 1);  // 2 seconds on a whole-second clock
  settle();
  EXPECT_EQ(peer.finish(), "ab\r");
}

TEST_F(ChatTest, ExpectWatchesAWindowOfThreeHundred) {
  // With 297 dots in front, the last letter of "ok" is character 299 and still matches; one more
  // dot makes it character 300 and the match fails. Ten NULs in the same place change nothing, as
  // they are not counted.
  std::string filler(297, '.');
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* wanted;
    int result;
  };
  // An empty text is satisfied by any one character, while a pair of quotes expects nothing and
  // succeeds on a silent line. 0xEF and 0xE7 turn into o and g once the top bit is cleared. The
  // string with a NUL inside needs its explicit length of 6, or it would end after "og".
  const Case cases[] = {
      {"split across reads", {send("og"), hold(0.1), send("in:")}, "ogin:", 0},
      {"high bits cleared", {send("\xef\xe7in:")}, "ogin:", 0},
      {"NUL not counted", {send(std::string("og\0in:", 6))}, "ogin:", 0},
      {"empty text wants a character", {send("x")}, "", 0},
      {"nothing expected", {}, "\"\"", 0},
      {"silence", {}, "ogin:", -1},
      {"ends at character 299", {send(filler + "ok")}, "ok", 0},
      {"ends at character 300", {send(filler + ".ok")}, "ok", -1},
      {"NULs beyond 300", {send(filler + std::string(10, '\0') + "ok")}, "ok", 0},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer(listener(), c.steps);
    line_open("COM1", "9600");
    EXPECT_EQ(expect_string(c.wanted, 30), c.result) << c.name;
    settle();
  }
}

struct ScriptCase {
  const char* name;
  const char* line;
  std::vector<Step> steps;  // the neighbour's side
  // 'P' when the script ran to its end, 'Y' when an expected text never came.
  char result;
  std::string sent;  // everything the caller sends
};
// GoogleTest prints a parameter through this overload; without it a failure would show the struct
// as raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Script : public ChatTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(Script, PlaysTheChatFields) {
  const ScriptCase& c = GetParam();
  load_line(c.line);
  ScriptedPeer peer(listener(), c.steps);
  EXPECT_EQ(callup(), c.result);
  // Holds for the 'Y' cases too: a failed login leaves the line open, and here settle() closes it.
  EXPECT_TRUE(call_line_open);
  settle();
  EXPECT_EQ(peer.finish(), c.sent);
  EXPECT_EQ(peer.failure(), "");
}

// The chat starts at field 6 and alternates expect and send. In ogin:-x-ogin: the middle part is
// sent only after the first wait fails, then the last part is awaited; an empty middle sends a
// bare carriage return, and BREAK goes out as plain letters. With nothing after the alternate, as
// in ogin:-x, the script fails once x is sent and uucp never goes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Script,
    ::testing::Values(
        ScriptCase{"NoChat", "abc Any COM1 DIR 9600 g", {}, 'P', ""},
        ScriptCase{"Plain",
                   "abc Any COM1 DIR 9600 g ogin: uucp ssword: s3cret",
                   {send("login:"), expect("uucp\r"), send("Password:")},
                   'P', "uucp\rs3cret\r"},
        ScriptCase{"NothingThenCR", "abc Any COM1 DIR 9600 g \"\" \"\" ogin: uucp",
                   {expect("\r"), send("login:")}, 'P', "\ruucp\r"},
        ScriptCase{"AlternateReturn", "abc Any COM1 DIR 9600 g ogin:--ogin: uucp",
                   {expect("\r"), send("login:")}, 'P', "\ruucp\r"},
        ScriptCase{"AlternateFailsTwice", "abc Any COM1 DIR 9600 g ogin:--ogin: uucp", {},
                   'Y', "\r"},
        ScriptCase{"AlternateText", "abc Any COM1 DIR 9600 g ogin:-BREAK-ogin: uucp",
                   {expect("BREAK\r"), send("login:")}, 'P', "BREAK\ruucp\r"},
        ScriptCase{"EmptyLastExpect", "abc Any COM1 DIR 9600 g a-b- go",
                   {expect("b\r"), send("z")}, 'P', "b\rgo\r"},
        ScriptCase{"NoExpectAfterAlternate", "abc Any COM1 DIR 9600 g ogin:-x uucp", {}, 'Y',
                   "x\r"},
        ScriptCase{"LastExpectWithoutSend", "abc Any COM1 DIR 9600 g ogin:",
                   {send("login:")}, 'P', ""},
        ScriptCase{"EotSend", "abc Any COM1 DIR 9600 g \"\" EOT", {}, 'P', "\x04\r\x04\r"}),
    param_name<ScriptCase>);

TEST_F(ChatTest, TraceMasksSendTexts) {
  load_line("abc Any COM1 DIR 9600 g ogin:-alt0pw-ogin: s3cret");
  ScriptedPeer peer(listener(), {expect("alt0pw\r"), send("login:")});
  EXPECT_EQ(callup(), 'P');
  settle();
  std::string trace = log();
  // Both kinds of secret are covered: the ordinary send field, and the alternate hidden inside an
  // expect field, where the expected texts around it stay readable.
  EXPECT_EQ(trace.find("s3cret"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("alt0pw"), std::string::npos) << trace;
  EXPECT_NE(trace.find("callup: expect 6 of 8  \"ogin:-******-ogin:\""), std::string::npos);
  EXPECT_NE(trace.find("callup: send 7 of 8  \"******\""), std::string::npos);
  EXPECT_NE(trace.find("sending ******"), std::string::npos);
}

// The peer plays the modem: its answers to the dialogue of the dialler.
struct DialCase {
  const char* name;
  const char* dialer;
  std::vector<Step> modem;
  char result;
  const char* logged;  // a line the call must log
  // Null when the case has nothing to rule out.
  const char* not_logged;
};
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class Dial : public ChatTest, public ::testing::WithParamInterface<DialCase> {};

// The interrupt vector of the first serial port (IRQ4), as DOS reports it.
std::pair<uint16_t, uint16_t> com1_vector() {
  DosRegs regs;
  // DOS function 35h returns the vector of the interrupt in AL as ES:BX; IRQ4 arrives as interrupt
  // 0Ch.
  regs.ax = 0x350C;
  dos_intdos(&regs);
  return {regs.es, regs.bx};
}

TEST_P(Dial, TalksToTheModem) {
  const DialCase& c = GetParam();
  // The dialler's name stands where a direct line has DIR, and the dial string where it has its
  // speed.
  std::string line = std::string("abc Any COM1 ") + c.dialer + " ATDT5551234 g";
  load_line(line);
  bool modem = std::string(c.dialer) == "HAYES";
  std::unique_ptr<ScriptedPeer> peer;
  // Only HAYES has a dialogue to play. For another dialler the pointer stays null and the peer's
  // checks are skipped.
  if (modem) peer = std::make_unique<ScriptedPeer>(listener(), c.modem);
  auto vector_before = com1_vector();
  EXPECT_EQ(callup(), c.result);
  EXPECT_EQ(call_line_open, c.result == 'P');  // a failed dial closes its line
  // A failed dial puts the port's vector back; a call holds the port.
  EXPECT_EQ(com1_vector() == vector_before, c.result == 'G');
  settle();
  if (peer) {
    peer->finish();
    EXPECT_EQ(peer->failure(), "");
  }
  std::string trace = log();
  EXPECT_NE(trace.find(c.logged), std::string::npos) << trace;
  if (c.not_logged) {
    EXPECT_EQ(trace.find(c.not_logged), std::string::npos) << trace;
  }
}

const std::vector<Step> kAwake = {expect("ATZ\r"), send("OK\r\n"), expect("ATX4ATDT5551234\r")};
// Takes the first list by value, so kAwake stays as it is for the other cases.
std::vector<Step> with(std::vector<Step> steps, const std::vector<Step>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// "CONNECT 24" with no line end still counts as a connection, but no speed is selected from the
// partial number. In SecondTryAt1200 the modem ignores ATZ, +++ and ATZ and answers only the
// fourth message. NO CARRIER counts as an answer from the modem, yet the dial fails like one that
// met silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dial,
    ::testing::Values(
        DialCase{"SpeedCutShort", "HAYES", with(kAwake, {send("CONNECT 24")}), 'P',
                 "hayes: got CONNECT", "speed select"},
        DialCase{"SpeedSelected", "HAYES",
                 with(kAwake, {send("CONNECT "), hold(0.02), send("2400\r\n")}), 'P',
                 "hayes: speed select 2400", nullptr},
        DialCase{"SecondTryAt1200", "HAYES",
                 {expect("ATZ\r"), expect("+++\r"), expect("ATZ\r"), expect("ATZ\r"),
                  send("OK\r\n"), expect("ATX4ATDT5551234\r"), send("CONNECT 1200\r\n")},
                 'P', "hayes: trying 1200", nullptr},
        DialCase{"NoModem", "HAYES", {}, 'G', "hayes: trying 1200", "got modem response"},
        DialCase{"NoCarrier", "HAYES", with(kAwake, {send("NO CARRIER\r\n")}), 'G',
                 "hayes: got modem response", "got CONNECT"},
        DialCase{"Unsupported", "ACME", {}, 'G', "dial: unsupported dialer ACME",
                 "trying 2400"}),
    param_name<DialCase>);

}  // namespace
}  // namespace connect_test
