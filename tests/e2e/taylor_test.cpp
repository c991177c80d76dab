// Calls between this node and a Unix UUCP neighbour (Taylor UUCP), in both
// roles, over loopback TCP through the emulated serial port: login with each
// side's own prompts, 'g' agreed, mail, news and plain files both ways in
// one call with the role switch, and the received jobs run on both sides.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "e2e/e2e_calls.h"

namespace {

using e2e::Taylor;

struct GParams {
  const char* name;
  int window;  // what the neighbour asks for; 0 = its default
  int packet;
};

const GParams kGParams[] = {
    {"neighbour_defaults", 0, 0}, {"window3_packets64", 3, 64}, {"window7_packets128", 7, 128}};

void PrintTo(const GParams& p, std::ostream* os) { *os << p.name; }

const std::string kMailToNeighbour =
    "Subject: to the neighbour\n\nA line for joe.\nFrom here, a line a mailbox quotes.\n>From one quoted "
    "already\nlast line, no line end";
const std::string kMailFromNeighbour = "From: joe@taylor\nSubject: hello\n\nBody from the Unix side.\n";
const std::string kNewsBatch =
    "#! rnews 58\nPath: taylor!joe\nNewsgroups: test\nSubject: n\n\nnews body\n";

// A plain file of every byte value, Ctrl-Z and CR among them.
std::string binaryish_file() {
  std::string s;
  for (int round = 0; round < 7; ++round)
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

std::string dos_text(const std::string& unix_text) {
  std::string s;
  for (char c : unix_text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return s;
}

class TaylorCalls : public e2e::NeighbourTest {
 protected:
  // A plain file queued on the node for the neighbour's public directory:
  // its data file and a work file line of the node's own format.
  void queue_plain_file(const std::string& content) {
    harness::write_file(node->spool("d_plain0.900"), content);
    harness::write_file(node->spool("c_taylor.900"), "S D.plain0900 ~/plain.txt uucp - D.plain0900 0666 uucp\r\n");
  }

  void expect_spools_empty() {
    EXPECT_TRUE(node->work_files().empty()) << ::testing::PrintToString(node->work_files());
    EXPECT_TRUE(taylor->queued().empty()) << ::testing::PrintToString(taylor->queued());
  }

  void expect_node_received() {
    EXPECT_EQ(e2e::strip_delivery_lines(node->mailbox("user")), kMailFromNeighbour) << node->log();
    auto news = node->news();
    ASSERT_EQ(news.size(), 1u) << node->log();
    EXPECT_EQ(news[0].second, dos_text(kNewsBatch));  // the news tree is kept as DOS text
  }
};

class TaylorNeighbour : public TaylorCalls, public ::testing::WithParamInterface<GParams> {
 protected:
  void SetUp() override {
    e2e::TaylorSetup ts;
    ts.window = GetParam().window;
    ts.packet = GetParam().packet;
    set_up(ts);
  }
};

TEST_P(TaylorNeighbour, NodeCallsNeighbourAndTakesItsWorkAfterTheSwitch) {
  ASSERT_EQ(node->send_mail({"taylor!joe"}, kMailToNeighbour).status, 0);
  const std::string plain = binaryish_file();
  queue_plain_file(plain);
  ASSERT_EQ(taylor->queue_mail("user", kMailFromNeighbour).status, 0);
  ASSERT_EQ(taylor->queue_news(kNewsBatch).status, 0);
  ASSERT_EQ(taylor->queue_file("fromtay", plain).status, 0);

  int port = taylor->answer(60);
  ASSERT_GT(port, 0);
  auto run = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port));
  harness::Result r = run->wait(60);
  harness::Result answered = taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answered.status, 0) << diagnostics();
  ASSERT_EQ(taylor->run_jobs().status, 0);

  // The neighbour is the address's first hop: its rmail gets "joe", the
  // envelope names the real sender, and the message comes byte for byte
  // after the envelope and "Received:" lines ("From " lines unquoted:
  // quoting is for mailboxes, and the far side's own does it there).
  std::string got = taylor->mailbox("joe");
  const char* time = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}";
  ASSERT_TRUE(std::regex_match(got.substr(0, got.find("Received:")),
                               std::regex(std::string("From user ") + time + " remote from pcnode\n")))
      << got << diagnostics();
  std::string after_received = got.substr(got.find('\n', got.find("Received:")) + 1);
  EXPECT_EQ(after_received, kMailToNeighbour) << got;
  EXPECT_EQ(taylor->public_file("plain.txt"), plain);
  EXPECT_EQ(harness::read_file(node->public_dir() + "/fromtay"), plain);
  expect_node_received();
  expect_spools_empty();
}

TEST_F(TaylorCalls, NodeDialsNeighbourThroughTheEmulatedModem) {
  ASSERT_EQ(node->send_mail({"taylor!joe"}, kMailToNeighbour).status, 0);
  ASSERT_EQ(taylor->queue_mail("user", kMailFromNeighbour).status, 0);
  ASSERT_EQ(taylor->queue_news(kNewsBatch).status, 0);
  int port = taylor->answer(60);
  ASSERT_GT(port, 0);
  harness::write_file(tmp / "phonebook", "5551234 127.0.0.1:" + std::to_string(port) + "\n");
  node->write_systems("taylor Any COM1 HAYES DT5551234 g ogin:--ogin: Upcnode ssword: pcpass\n");
  // A little faster than real time, for the dialler's pauses.
  auto run = node->start({"-r1", "-staylor", "-x4"}, "modem:phonebook=" + (tmp / "phonebook"), "fast:4");
  harness::Result r = run->wait(60);
  harness::Result answered = taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_NE(node->log().find("hayes: got CONNECT"), std::string::npos) << node->log();
  EXPECT_EQ(answered.status, 0) << diagnostics();
  ASSERT_EQ(taylor->run_jobs().status, 0);
  EXPECT_NE(taylor->mailbox("joe").find("A line for joe.\n"), std::string::npos) << diagnostics();
  expect_node_received();
  expect_spools_empty();
}

TEST_P(TaylorNeighbour, NeighbourCallsNodeThroughItsLoginPrompts) {
  ASSERT_EQ(taylor->queue_mail("user", kMailFromNeighbour).status, 0);
  ASSERT_EQ(taylor->queue_news(kNewsBatch).status, 0);
  ASSERT_EQ(node->send_mail({"taylor!joe"}, kMailToNeighbour).status, 0);

  auto run = node->start({"-r0", "-x4"}, "listen:127.0.0.1:0");
  int port = node->listening_port();
  ASSERT_GT(port, 0) << "the node does not listen";
  harness::Result called = taylor->call(port, 60);
  harness::Result r = run->wait(60);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_EQ(called.status, 0) << called.err << diagnostics();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(taylor->run_jobs().status, 0);

  expect_node_received();
  EXPECT_NE(taylor->mailbox("joe").find("A line for joe.\n"), std::string::npos) << diagnostics();
  expect_spools_empty();
  // The slave's run starts with its dated line and ends the call with the
  // caller's summary, which uuq -s shows.
  EXPECT_NE(node->log().find(": slave, answering a caller on COM1\n"), std::string::npos) << node->log();
  // (The mail went as one E command.)
  EXPECT_NE(node->log().find("Call from taylor: ok, sent 1 file "), std::string::npos) << node->log();
  EXPECT_NE(node->command("uuq", {"-s"}).out.find("taylor   "), std::string::npos);
}

// A file the neighbour refuses ("SN2": it may never receive there) holds
// its own job whole (the job's later file is not sent, everything stays
// queued), and holds up nothing else: the next job and the neighbour's own
// work for the node go in the same call.
TEST_F(TaylorCalls, ARefusedFileHoldsItsJobAndNothingElse) {
  e2e::TaylorSetup ts;
  ts.receive_dirs = "~";
  taylor = std::make_unique<Taylor>(tmp / "taylor2", ts);
  harness::write_file(node->spool("d_refuse.900"), "not wanted\n");
  harness::write_file(node->spool("d_second.900"), "goes with it\n");
  harness::write_file(node->spool("d_plain0.901"), "wanted\n");
  harness::write_file(node->spool("c_taylor.900"),
                      "S D.refuse900 /etc/refused uucp - D.refuse900 0666 uucp\r\n"
                      "S D.second900 ~/second.txt uucp - D.second900 0666 uucp\r\n");
  harness::write_file(node->spool("c_taylor.901"), "S D.plain0901 ~/plain.txt uucp - D.plain0901 0666 uucp\r\n");
  ASSERT_EQ(taylor->queue_mail("user", kMailFromNeighbour).status, 0);
  int port = taylor->answer(60);
  auto run = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port));
  harness::Result r = run->wait(60);
  taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_NE(taylor->log().find("not permitted to receive"), std::string::npos) << diagnostics();
  EXPECT_EQ(taylor->public_file("plain.txt"), "wanted\n") << diagnostics();
  EXPECT_EQ(taylor->public_file("second.txt"), "");
  EXPECT_EQ(e2e::strip_delivery_lines(node->mailbox("user")), kMailFromNeighbour) << diagnostics();
  EXPECT_EQ(node->work_files(), (std::vector<std::string>{"c_taylor.900", "d_refuse.900", "d_second.900"}));
  EXPECT_NE(node->log().find("Refused by the neighbour (SN2): D.refuse900 (d_refuse.900); work c_taylor.900 "
                             "stays queued with all its files."),
            std::string::npos)
      << node->log();
  harness::Result listed = node->show_queue();
  EXPECT_NE(listed.out.find("refused by the neighbour (SN2): D.refuse900 -> /etc/refused; the whole job waits"),
            std::string::npos)
      << listed.out;
}

// The neighbour asks for a file of this node (uucp pcnode!/secret ...).
// The node serves no requests: it refuses this one ("RN2", for good) and
// takes the rest of the neighbour's work in the same call, so the request
// does not stay at the head of the neighbour's queue with its mail behind it.
TEST_F(TaylorCalls, AFileRequestIsRefusedAndTheRestStillComes) {
  harness::write_file(node->root() + "/secret", "not for the neighbour\n");
  ASSERT_EQ(harness::run({"/usr/bin/uucp", "-I", taylor->config(), "-r", "pcnode!/secret", taylor->dir() + "/pub/got"},
                         {}, 20, taylor->dir())
                .status,
            0);
  ASSERT_EQ(taylor->queue_mail("user", kMailFromNeighbour).status, 0);
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  EXPECT_EQ(e2e::strip_delivery_lines(node->mailbox("user")), kMailFromNeighbour) << diagnostics();
  EXPECT_FALSE(harness::exists(taylor->dir() + "/pub/got"));
  EXPECT_TRUE(taylor->queued().empty()) << ::testing::PrintToString(taylor->queued()) << diagnostics();
}

// News as feeds send it over slow lines: a gzip-compressed batch of three
// articles, queued with Taylor's own uux, is stored as the three articles;
// a batch of a kind the node cannot unpack is stored byte for byte.
TEST_F(TaylorCalls, CompressedNewsArrivesAsItsArticles) {
  const std::vector<std::string> articles = {
      "Path: taylor!joe\nNewsgroups: test\nSubject: one\n\nfirst\n",
      "Path: taylor!ann\nNewsgroups: test\nSubject: two\n\nsecond\n",
      "Path: taylor!bob\nNewsgroups: test\nSubject: three\n\nthird\n",
  };
  std::string batch;
  for (const auto& a : articles) batch += "#! rnews " + std::to_string(a.size()) + "\n" + a;
  harness::Result gzip = harness::run({"/usr/bin/gzip", "-c"}, {}, 20, "", batch);
  ASSERT_EQ(gzip.status, 0);
  const std::string unknown = "#! xunbatch\n" + harness::random_bytes(2000, 7);
  ASSERT_EQ(taylor->queue_news("#! gunbatch\n" + gzip.out).status, 0);
  ASSERT_EQ(taylor->queue_news(unknown).status, 0);
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  std::multiset<std::string> stored;
  for (const auto& [path, content] : node->news()) stored.insert(content);
  std::multiset<std::string> expected = {unknown};
  for (const auto& a : articles) expected.insert(dos_text(a));
  EXPECT_EQ(stored, expected) << diagnostics();
  EXPECT_NE(node->log().find("rnews: #! xunbatch: cannot be unpacked (a kind of batch this node does not know); "
                             "stored byte for byte as usr\\spool\\rnews\\"),
            std::string::npos)
      << node->log();
}

// Taylor sends mail for many recipients as one command (an E command of
// about 1,000 bytes here): the node takes it, and every recipient gets the
// mail.
TEST_F(TaylorCalls, MailForManyRecipientsComesAsOneCommand) {
  std::vector<std::string> users;
  std::string list;
  for (int i = 0; list.size() < 900; ++i) {
    users.push_back("user" + std::to_string(1000 + i));
    list += (list.empty() ? "" : " ") + users.back();
  }
  ASSERT_EQ(taylor->queue_mail(list, kMailFromNeighbour).status, 0);
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  for (const std::string& user : users)
    EXPECT_EQ(e2e::strip_delivery_lines(node->mailbox(user)), kMailFromNeighbour) << user << diagnostics();
  std::string log = node->log();
  EXPECT_NE(log.find("\"E D.0001 D.taylorN0001 "), std::string::npos) << log;  // one command
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  expect_spools_empty();
}

// Mail from the neighbour for joe and three names that can be no mailbox:
// joe gets it, nothing else is made, and the next call takes the returned
// mail, naming the three, back to the neighbour's user who sent it.
TEST_F(TaylorCalls, RefusedRecipientsAreReturnedToTheSender) {
  ASSERT_EQ(taylor->queue_mail("joe con * .", kMailFromNeighbour).status, 0);
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  EXPECT_EQ(e2e::strip_delivery_lines(node->mailbox("joe")), kMailFromNeighbour) << diagnostics();
  EXPECT_EQ(harness::list_dir(node->root() + "/usr/mail"), (std::vector<std::string>{"joe"}));
  for (const char* name : {"con", "\\*", "\\."})
    EXPECT_TRUE(std::regex_search(node->log(), std::regex(std::string("rmail: not delivered to ") + name + ": it ")))
        << name << node->log();

  int port = taylor->answer(60);
  ASSERT_GT(port, 0);
  harness::Result r = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port))->wait(60);
  taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  ASSERT_EQ(taylor->run_jobs().status, 0);
  std::string returned;
  for (const auto& name : harness::list_dir(taylor->dir() + "/mail")) returned += taylor->mailbox(name);
  EXPECT_NE(returned.find("From MAILER-DAEMON "), std::string::npos) << returned << diagnostics();
  EXPECT_NE(returned.find("Subject: Returned mail: not delivered to con * .\n"), std::string::npos) << returned;
  EXPECT_NE(returned.find("\nFrom: joe@taylor\nSubject: hello\n"), std::string::npos) << returned;
  EXPECT_EQ(returned.find("Body from the Unix side."), std::string::npos) << returned;
  expect_spools_empty();
}

TEST_P(TaylorNeighbour, WrongPasswordIsRefusedByTheNeighbour) {
  node->write_systems("taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: wrong\n");
  ASSERT_EQ(node->send_mail({"taylor!joe"}, kMailToNeighbour).status, 0);
  int port = taylor->answer(30);
  // The neighbour hangs up without a word; a fast clock keeps the node's
  // wait for its start-up message short.
  auto run = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port), "fast:20");
  harness::Result r = run->wait(60);
  taylor->wait_answer(5);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  // Nothing went over: the forwarding job still waits in the spool.
  EXPECT_EQ(node->work_files().size(), 3u) << ::testing::PrintToString(node->work_files());
  EXPECT_EQ(taylor->mailbox("joe"), "");
}

// Taylor's user runs a command the node does not carry out (cat), and
// sends a file with Taylor's uuto, which asks for a notice to the
// recipient: the node refuses the job and mails "Execution failed" back
// with the command and the reason, which the next call takes to Taylor's
// user; joe here is told by mail that the file is stored.
TEST_F(TaylorCalls, ARefusedJobIsReportedAndAUutoFileIsAnnounced) {
  ASSERT_EQ(taylor->queue_job("cat", "secret\n").status, 0);
  harness::Result uuto = taylor->send_to_user("report.txt", "for joe\n", "joe");
  ASSERT_EQ(uuto.status, 0) << uuto.err;
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  EXPECT_NE(node->log().find("xqt: job x_taylor."), std::string::npos) << node->log();
  EXPECT_NE(node->log().find(": the refusal is reported to taylor!"), std::string::npos) << node->log();
  std::string notice = node->mailbox("joe");
  EXPECT_NE(notice.find("Subject: UUCP succeeded\n"), std::string::npos) << notice << diagnostics();
  EXPECT_NE(notice.find("report.txt"), std::string::npos) << notice;
  EXPECT_NE(notice.find("A file from taylor!"), std::string::npos) << notice;
  std::string stored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(node->public_dir()))
    if (entry.is_regular_file()) stored += harness::read_file(entry.path().string());
  EXPECT_EQ(stored, "for joe\n");

  int port = taylor->answer(60);
  ASSERT_GT(port, 0);
  harness::Result r = node->start({"-r1", "-staylor", "-x4"}, "tcp:127.0.0.1:" + std::to_string(port))->wait(60);
  taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  ASSERT_EQ(taylor->run_jobs().status, 0);
  std::string reports;
  for (const auto& name : harness::list_dir(taylor->dir() + "/mail")) reports += taylor->mailbox(name);
  EXPECT_NE(reports.find("Subject: Execution failed\n"), std::string::npos) << reports << diagnostics();
  EXPECT_NE(reports.find("\tcat\n"), std::string::npos) << reports;
  EXPECT_NE(reports.find("it asks for a command that is not implemented"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("secret"), std::string::npos) << reports;
}

INSTANTIATE_TEST_SUITE_P(G, TaylorNeighbour, ::testing::ValuesIn(kGParams),
                         [](const ::testing::TestParamInfo<GParams>& p) { return std::string(p.param.name); });

}  // namespace
