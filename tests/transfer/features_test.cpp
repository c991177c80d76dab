// The start-up bits and what follows from them, against a real node run in
// the slave role: this test program is the calling neighbour, with its own
// 'g' engine on the emulated line, and says exactly what a neighbour would
// (no options at all, or Taylor's "-N" bits). It checks every message the
// node answers with: today's exchange for a neighbour without options, the
// sizes, the refusal of a file that cannot fit, the resume of a file cut
// off, and the start over when the offer is of another file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

#include "connect/chat.h"
#include "connect/handshake.h"
#include "line/line.h"
#include "local/entry.h"
#include "proto/protocols.h"
#include "support/connect_peer.h"
#include "support/harness.h"
#include "support/node.h"
#include "transfer/message.h"

namespace {

using test_node::Node;

constexpr int kBlock = 64;
std::string received;  // what the last call of a test received

// This program's serial port is wired once, to one loopback listener; each
// call is relayed from there to the port of the node it calls.
connect_peer::Listener& listener() { return connect_peer::wired_listener(); }

// The calling neighbour "alpha", from the login to the end of its link.
class Caller {
 public:
  // Logs in to the node listening on port and says "Salpha" and `options`.
  Caller(int port, const std::string& options) {
    relay_ = std::make_unique<connect_peer::Relay>(listener(), port);
    settings.gwindow = "";
    settings.gpacket = "";
    settings.nodename = "alpha";
    session.debuglevel = getenv("CALLER_LOG") ? 9 : 0;
    session.log_stream = getenv("CALLER_LOG") ? dos_stderr() : nullptr;
    line_open("COM1", "9600");
    line_write("\r", 1);
    ok_ = expect_string("Login:", 20) == 0;
    line_write("Utaylor\r", 8);
    ok_ = ok_ && expect_string("Password:", 20) == 0;
    line_write("tpass\r", 6);
    char message[kMessageSize];
    ok_ = ok_ && hrecv(message, MsgMode::framed, 20) >= 0;
    greeting = message;
    std::string hello = "Salpha" + options;
    hsend(hello.c_str(), MsgMode::framed);
    ok_ = ok_ && hrecv(message, MsgMode::framed, 20) >= 0;
    accept = message;
    ok_ = ok_ && hrecv(message, MsgMode::framed, 20) >= 0;
    offer = message;
    hsend("Ug", MsgMode::framed);
    ok_ = ok_ && setproto('g') == 0 && protocol.pktopen() == 0;
  }
  ~Caller() {
    line_close();
    relay_->finish(30);
  }
  bool ok() const { return ok_; }

  // Sends a command and returns the node's reply ("" when the link is gone).
  std::string command(const std::string& text) {
    if (send_message(text.c_str(), buffer_) != 0) return "";
    return get();
  }
  void say(const std::string& text) { send_message(text.c_str(), buffer_); }
  // A command of any length, in full packets as Taylor sends a long one
  // (the last padded with NULs); the node's reply.
  std::string long_command(std::string text) {
    text.resize((text.size() + kBlock) / kBlock * kBlock, '\0');
    for (size_t at = 0; at < text.size(); at += kBlock)
      if (protocol.pktsend(reinterpret_cast<const uint8_t*>(text.data() + at), kBlock, 0) != 0) return "";
    return get();
  }
  std::string get() {
    char text[kCommandSize];
    return get_message(text, buffer_) < 0 ? "" : std::string(text);
  }
  void data(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kBlock) {
      std::string block = bytes.substr(at, kBlock);
      protocol.pktsend(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int>(block.size()), 0);
    }
  }
  // The empty message that ends a file; the node's confirmation.
  std::string end_file() {
    protocol.pktsend(buffer_, 0, 0);
    return get();
  }
  // The data of a file the node sends, up to its empty end message.
  std::string receive_file() {
    std::string bytes;
    for (;;) {
      int length = 0;
      if (protocol.pktget(buffer_, &length) != 0) return bytes + "<link gone>";
      if (length == 0) return bytes;
      bytes.append(reinterpret_cast<const char*>(buffer_), static_cast<size_t>(length));
    }
  }
  // The line dropped with the link still open.
  void cut() { line_close(); }
  // Both sides agree to hang up.
  std::string hang_up() {
    std::string answer = command("H");
    send_message("HY", buffer_, 2);
    protocol.pktclose();
    return answer;
  }

  std::string greeting, accept, offer;

 private:
  bool ok_ = false;
  std::unique_ptr<connect_peer::Relay> relay_;
  uint8_t buffer_[kXferBufferSize];
};

struct Answerer {
  explicit Answerer(Node& answering) : node(answering) {
    run = node.start({"-r0", "-x9"}, "listen:127.0.0.1:0", "fast:50");
    port = node.listening_port();
  }
  harness::Result end() { return run->wait(30); }
  Node& node;
  std::unique_ptr<harness::Process> run;
  int port = -1;
};

// Waits (the line kept going) until the node's partial holds that many
// bytes.
bool held_in_partial(const Node& node, size_t bytes) {
  for (int i = 0; i < 500; ++i) {
    for (const std::string& f : harness::list_dir(node.spool("incoming")))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".dat" && harness::read_file(node.spool("incoming/" + f)).size() == bytes)
        return true;
    line_delay(1);
  }
  return false;
}

test_node::NodeSetup setup(const std::string& disk_free = "") {
  test_node::NodeSetup s;
  s.clock = "fast:50";
  s.disk_free = disk_free;
  return s;
}

std::string pattern(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

// A neighbour that announces nothing meets the node of before: "ROK", its
// own S command answered "SY" and "CY", and the node's S command as its
// work line gives it, with no size and the spool name as the temp name.
TEST(StartupFeatures, ANeighbourWithoutOptionsSeesTodaysExchange) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup());
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  node.queue("alpha", 1, "to the caller\r\n");
  Answerer answerer(node);
  ASSERT_GT(answerer.port, 0);
  {
    Caller caller(answerer.port, "");
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.greeting, "Shere=pcnode");
    EXPECT_EQ(caller.accept, "ROK");
    EXPECT_EQ(caller.offer, "Pg");
    EXPECT_EQ(caller.command("S D.alpha0002 D.alpha0002 uucp - D.alpha0002 0666"), "SY");
    caller.data("from the caller\n");
    EXPECT_EQ(caller.end_file(), "CY");
    EXPECT_EQ(caller.command("H"), "HN");
    EXPECT_EQ(caller.get(), "S D.alpha0001 D.pcnode0001 uucp - D.alpha0001 0666");
    caller.say("SY");
    EXPECT_EQ(caller.receive_file(), "to the caller\r\n");
    caller.say("CY");
    EXPECT_EQ(caller.get(), "H");
    caller.say("HY");
    EXPECT_EQ(caller.get(), "HY");
    protocol.pktclose();
  }
  EXPECT_EQ(answerer.end().status, 0) << node.log();
  EXPECT_EQ(harness::read_file(node.spool("d_alpha0.002")), "from the caller\n");
}

// Taylor's bits: the node answers with its own and takes sizes. A file
// cut off stays as a partial; the next offer of the same file (temp name,
// names, size) goes on from the bytes held, an offer of anything else
// under that temp name starts over; a file too large for the free space is
// refused before any byte with the "not now" answer.
TEST(StartupFeatures, AFileCutOffGoesOnOnlyWhenItIsTheSameFile) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup());
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  const std::string whole = pattern(300);
  const std::string offer = "S D.0001 D.alpha0005 uucp -C D.0001 0644 \"\" 0x12c";
  // Offers the file, sends from the byte the node asks for up to `upto`
  // and drops the line; the node's answer.
  auto cut_after = [&](const std::string& command, size_t upto) {
    Answerer answerer(node);
    Caller caller(answerer.port, " -R -N047");
    EXPECT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.accept, "ROKN07");
    std::string reply = caller.command(command);
    size_t from = reply == "SY 0x80" ? 128 : 0;
    caller.data(whole.substr(from, upto - from));
    EXPECT_TRUE(held_in_partial(node, upto)) << node.log();
    caller.cut();
    answerer.end();
    return reply;
  };
  EXPECT_EQ(cut_after(offer, 128), "SY");
  ASSERT_EQ(harness::list_dir(node.spool("incoming")).size(), 2u);
  std::string queue = node.show_queue().out;
  EXPECT_NE(queue.find("    partial D.alpha0005 (D.0001): 128 of 300 bytes, last byte just now; kept 7 days"),
            std::string::npos)
      << queue;
  struct Case {
    const char* name;
    std::string command;
    const char* then;  // the answer to the first offer again
  };
  // Each is answered "SY" and cut off at once; then the first file is
  // offered again.
  const Case cases[] = {
      {"shrunk", "S D.0001 D.alpha0005 uucp -C D.0001 0644 \"\" 0x40", "SY"},
      {"grown", "S D.0001 D.alpha0005 uucp -C D.0001 0644 \"\" 0x12d", "SY"},
      {"another destination", "S D.0001 D.alpha0006 uucp -C D.0001 0644 \"\" 0x12c", "SY"},
      {"another source", "S D.0009 D.alpha0005 uucp -C D.0001 0644 \"\" 0x12c", "SY"},
      {"another temp name", "S D.0001 D.alpha0005 uucp -C D.0002 0644 \"\" 0x12c", "SY 0x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Answerer answerer(node);
      Caller caller(answerer.port, " -R -N047");
      ASSERT_TRUE(caller.ok()) << node.log();
      EXPECT_EQ(caller.command(c.command), "SY");
      caller.cut();
      answerer.end();
    }
    EXPECT_EQ(cut_after(offer, 128), c.then);
  }
  {
    Answerer answerer(node);
    Caller caller(answerer.port, " -R -N047");
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.command(offer), "SY 0x80");
    caller.data(whole.substr(128));
    EXPECT_EQ(caller.end_file(), "CY");
    EXPECT_EQ(caller.hang_up(), "HY");
    EXPECT_EQ(answerer.end().status, 0) << node.log();
  }
  EXPECT_EQ(harness::read_file(node.spool("d_alpha0.005")), whole);
  EXPECT_EQ(harness::list_dir(node.spool("incoming")).size(), 2u);  // that of D.0002 waits
  EXPECT_NE(node.log().find("going on from byte 128 of 300"), std::string::npos) << node.log();
}

TEST(StartupFeatures, AFileThatCannotFitIsRefusedForLater) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup("1000"));
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  Answerer answerer(node);
  Caller caller(answerer.port, " -R -N047");
  ASSERT_TRUE(caller.ok()) << node.log();
  EXPECT_EQ(caller.command("S D.0001 D.alpha0007 uucp -C D.0001 0644 \"\" 0x3e9"), "SN6");
  EXPECT_EQ(caller.command("S D.0002 D.alpha0008 uucp -C D.0002 0644 \"\" 0x3e8"), "SY");
  caller.data(pattern(1000));
  EXPECT_EQ(caller.end_file(), "CY");
  EXPECT_EQ(caller.hang_up(), "HY");
  EXPECT_EQ(answerer.end().status, 0) << node.log();
  EXPECT_FALSE(std::filesystem::exists(node.spool("d_alpha0.007")));
  EXPECT_EQ(harness::read_file(node.spool("d_alpha0.008")), pattern(1000));
  EXPECT_NE(node.log().find("no room for d_alpha0.007: 1001 bytes offered, 1000 free"), std::string::npos)
      << node.log();
}

// The node as sender to a neighbour with Taylor's bits: its S command
// carries the size and a temp name of its own, which stays the same while
// the file waits unchanged. It goes on from the byte the neighbour asks for,
// and ends the call, confirming nothing, when asked for a byte the file
// does not have; the file then gets a new temp name.
TEST(StartupFeatures, TheNodeSendsFromTheByteAskedFor) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup());
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  const std::string content = pattern(200);
  node.queue("alpha", 1, content);
  auto call = [&](const std::string& reply, std::string* command) {
    Answerer answerer(node);
    Caller caller(answerer.port, " -R -N047");
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.command("H"), "HN");
    *command = caller.get();
    caller.say(reply);
    std::string got = caller.receive_file();
    if (got.find("<link gone>") == std::string::npos) {
      caller.say("CY");
      EXPECT_EQ(caller.get(), "H");
      caller.say("HY");
      caller.get();
      protocol.pktclose();
    }
    answerer.end();
    received = got;
  };
  std::string first, second;
  call("SY 0xc8", &first);  // at the end: nothing is sent
  EXPECT_NE(received.find("<link gone>"), std::string::npos);
  EXPECT_NE(node.log().find("cannot go on from byte 200 of 200"), std::string::npos) << node.log();
  ASSERT_TRUE(std::filesystem::exists(node.spool("d_alpha0.001")));
  call("SY 0x50", &second);
  EXPECT_EQ(received, content.substr(80));
  EXPECT_FALSE(std::filesystem::exists(node.spool("d_alpha0.001")));
  const std::string head = "S D.alpha0001 D.pcnode0001 uucp - D.alpha0001.";
  for (const std::string& command : {first, second}) {
    EXPECT_EQ(command.rfind(head, 0), 0u) << command;
    EXPECT_EQ(command.substr(command.size() - 13), " 0666 \"\" 0xc8") << command;
  }
  EXPECT_NE(first, second);  // the file was marked as written anew
}

// With the execute bit, a job comes as one E command: its data, and the
// command to run on it. It is taken only for a data file of the spool named
// after the neighbour, answered "EY" (or "EN2"), and becomes the job the
// two files of a job would have made, which the job pass runs with the
// same checks as any other: rmail delivers, a command not allowed is
// refused there.
TEST(StartupFeatures, AJobInOneCommandRunsAsAJobOfTwoFiles) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup());
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  {
    Answerer answerer(node);
    Caller caller(answerer.port, " -R -N047");
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.accept, "ROKN07");
    struct Case {
      std::string command;
      const char* reply;
    };
    const Case refused[] = {
        {"E D.0001 ~/x uucp -C D.0001 0666 \"\" 0x5 rmail user", "EN2"},
        {"E D.0001 D.beta0001 uucp -C D.0001 0666 \"\" 0x5 rmail user", "EN2"},
        {"E D.0001 D.alpha0001 uucp -C D.0001 0666 \"\" 0x5", "EN2"},  // no command
        {"E D.0001 D.alpha0001 uucp -C D.0001 0666 \"\" 0x5 rmail bob\nO D.alpha0009", "EN2"},  // a line more
    };
    for (const Case& c : refused) EXPECT_EQ(caller.command(c.command), c.reply) << c.command;
    EXPECT_EQ(caller.command("E D.0002 D.alpha0002 uucp -C D.0002 0666 \"\" 0x1c rmail user"), "EY");
    caller.data("Subject: one command\n\nhello\n");
    EXPECT_EQ(caller.end_file(), "CY");
    EXPECT_EQ(caller.command("E D.0003 D.alpha0003 uucp -C D.0003 0666 \"\" 0x5 cat /etc/passwd"), "EY");
    caller.data("evil\n");
    EXPECT_EQ(caller.end_file(), "CY");
    EXPECT_EQ(caller.hang_up(), "HY");
    EXPECT_EQ(answerer.end().status, 0) << node.log();
  }
  EXPECT_NE(node.mailbox("user").find("Subject: one command\n\nhello\n"), std::string::npos) << node.log();
  std::string log = node.log();
  EXPECT_NE(log.find("xqt: rmail user"), std::string::npos) << log;
  EXPECT_NE(log.find("refused, it"), std::string::npos) << log;
  EXPECT_EQ(log.find("xqt: cat"), std::string::npos) << log;
}

// Mail for many recipients comes as one E command, as Taylor sends it:
// one of 1,000 bytes (more than 100 recipients) is taken and its mail
// reaches every recipient; one of 5,000 bytes, more than the node takes,
// is refused for good before anything of it is confirmed, and the call
// goes on.
TEST(StartupFeatures, LongExecuteCommandsAreTakenUpToFourKilobytes) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  Node node("", setup());
  node.write_systems("alpha Any COM1 DIR 9600 g\n");
  const std::string letter = "Subject: to many\n\nhello all\n";
  // Recipients "<initial>0000", "<initial>0001", ... up to length bytes,
  // the last one's name filling it up.
  auto command_for = [&](const std::string& data_name, char initial, size_t length, std::vector<std::string>* users) {
    std::string command = "E D.0001 " + data_name + " alpha -C D.0001 0666 \"\" 0x1c rmail";
    for (int i = 0; command.size() + 8 <= length; ++i) {
      char user[16];
      snprintf(user, sizeof user, "%c%04d", initial, i);
      users->push_back(user);
      command += std::string(" ") + user;
    }
    command.resize(length, 'x');
    users->back() = command.substr(command.rfind(' ') + 1);
    return command;
  };
  std::vector<std::string> many, too_many;
  const std::string kilobyte = command_for("D.alpha0001", 'u', 1000, &many);
  const std::string five = command_for("D.alpha0002", 'v', 5000, &too_many);
  ASSERT_GT(many.size(), 100u);
  {
    Answerer answerer(node);
    Caller caller(answerer.port, " -R -N047");
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.long_command(five), "EN2");
    EXPECT_EQ(caller.long_command(kilobyte), "EY");
    caller.data(letter);
    EXPECT_EQ(caller.end_file(), "CY");
    EXPECT_EQ(caller.hang_up(), "HY");
    EXPECT_EQ(answerer.end().status, 0) << node.log();
  }
  for (const std::string& user : many) EXPECT_NE(node.mailbox(user).find(letter), std::string::npos) << user;
  EXPECT_EQ(node.mailbox(too_many.front()), "");
  EXPECT_NE(node.log().find("Command of more than 4096 characters refused (EN2)"), std::string::npos);
}

// To a neighbour that takes E commands, a mail job goes as one: the
// data with the command line of its execute file, which goes with it; to
// one that does not, as its two files, as always.
TEST(StartupFeatures, MailGoesAsOneCommandWhereTheNeighbourTakesIt) {
  if (!test_node::node_built()) GTEST_SKIP() << "the node is not built";
  for (const char* options : {" -R -N047", " -R -N03"}) {
    SCOPED_TRACE(options);
    test_node::NodeSetup s = setup();
    s.mailserv = "alpha";
    Node node("", s);
    node.write_systems("alpha Any COM1 DIR 9600 g\n");
    ASSERT_EQ(node.send_mail({"bob@far.example"}, "Subject: out\n\nhello\n").status, 0);
    Answerer answerer(node);
    Caller caller(answerer.port, options);
    ASSERT_TRUE(caller.ok()) << node.log();
    EXPECT_EQ(caller.command("H"), "HN");
    std::vector<std::string> commands;
    for (std::string command = caller.get(); command.rfind("H", 0) != 0; command = caller.get()) {
      commands.push_back(command);
      caller.say(command[0] == 'E' ? "EY" : "SY");
      caller.receive_file();
      caller.say("CY");
    }
    caller.say("HY");
    caller.get();
    protocol.pktclose();
    EXPECT_EQ(answerer.end().status, 0) << node.log();
    bool one = std::string(options) == " -R -N047";
    ASSERT_EQ(commands.size(), one ? 1u : 2u) << ::testing::PrintToString(commands);
    if (one) {
      EXPECT_EQ(commands[0].rfind("E D.alpha", 0), 0u) << commands[0];
      EXPECT_NE(commands[0].find(" rmail "), std::string::npos) << commands[0];
    } else {
      EXPECT_EQ(commands[1].rfind("S D.pcnode", 0), 0u) << commands[1];
      EXPECT_NE(commands[1].find(" X.pcnode"), std::string::npos) << commands[1];
    }
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
}

}  // namespace
