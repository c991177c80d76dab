// The user's two commands on a real node directory: uumail hands a message
// to the node's mail delivery, uuq shows what waits in the spool.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>

#include "e2e/e2e_node.h"

namespace {

// Runs the node's command-line programs on a spool in a temporary directory and checks their exit
// status, their output and the files they leave. The fixture gives each test a fresh node with two
// neighbours, hub and far, and hub as its mail server; a test that needs another state rewrites
// the systems file, removes a directory or plants spool files by hand. No call is made, so queued
// work stays where it can be read back byte for byte. Tests that queue jobs first rely on
// numbering that starts at 001 in a fresh spool.
class Tools : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. The order of the two lines matters: uuq
  // lists neighbours in it, hub before far.
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    node.write_systems("hub Any COM1 DIR 9600 g\nfar Any COM1 DIR 9600 g\n");
  }
  // Must stay declared before node, whose initializer uses its path; members are destroyed in
  // reverse, so the directory also outlives the node.
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", [] {
                   e2e::NodeSetup s;
                   s.mailserv = "hub";
                   return s;
                 }()};
};

TEST_F(Tools, UumailGivesAHeaderOnlyToAMessageWithout) {
  struct Case {
    const char* message;
    const char* delivered;  // the mailbox without its delivery lines
  } cases[] = {
      {"Just a line.\n", "From: user@pcnode.uucp\nTo: user\n\nJust a line.\n"},
      {"Subject: mine\n\nbody\n", "Subject: mine\n\nbody\n"},
      {"", "From: user@pcnode.uucp\nTo: user\n\n"},
  };
  // The header uumail adds begins with the date, as the mail header
  // standard writes it.
  const std::regex date("^Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} -0000\n");
  for (const Case& c : cases) {
    harness::write_file(node.root() + "/usr/mail/user", "");
    harness::Result r = node.send_mail({"user"}, c.message);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string delivered = e2e::strip_delivery_lines(node.mailbox("user"));
    std::smatch dated;
    if (std::regex_search(delivered, dated, date)) delivered = delivered.substr(dated.length());
    EXPECT_EQ(!dated.empty(), std::string(c.delivered).rfind("From: ", 0) == 0) << delivered;
    EXPECT_EQ(delivered, c.delivered) << c.message;
  }
}

// Mail the user sends to a neighbour is queued on the user's behalf, as
// uux's jobs are: the work file's lines name the user, the execute file's
// command has one blank after rmail.
TEST_F(Tools, UumailQueuesMailOnTheUsersBehalf) {
  harness::Result r = node.send_mail({"hub!bob"}, "Subject: s\n\nhello\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::read_file(node.spool("c_hub000.001")),
            "S D.hub0001 D.pcnode0001 user - D.hub0001 0666 user\r\n"
            "S D.pcnode0001 X.pcnode0001 user - D.pcnode0001 0666 user\r\n");
  EXPECT_EQ(harness::read_file(node.spool("d_pcnode.001")), "U user pcnode\nF D.pcnode0001\nI D.pcnode0001\nC rmail bob\n");
}

// Mail the user sends to a name that can be no mailbox cannot go back to
// anyone: uumail says so and fails, the message is kept in the spool, and
// uuq shows it there with whom it missed and why.
TEST_F(Tools, UumailKeepsWhatItCannotDeliverAndUuqShowsIt) {
  harness::Result r = node.send_mail({"user", "con", "*"}, "Subject: s\n\nhello\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.out.find("lettro: not delivered to con: it names a device\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lettro: mail for con * kept in \\usr\\spool\\uucp\\dead.ltr"), std::string::npos) << r.out;
  EXPECT_EQ(e2e::strip_delivery_lines(node.mailbox("user")), "Subject: s\n\nhello\n");
  EXPECT_FALSE(harness::exists(node.root() + "/usr/mail/con"));
  EXPECT_FALSE(harness::exists(node.root() + "/usr/mail/*"));
  harness::Result q = node.show_queue();
  EXPECT_NE(q.out.find("Mail not delivered, kept in \\usr\\spool\\uucp\\dead.ltr (a mailbox: mailx -f reads it):\n"
                       "    from user "),
            std::string::npos)
      << q.out;
  EXPECT_NE(q.out.find("      for con (it names a device); * (it holds a wildcard); not returned: it was sent here, "
                       "not by a neighbour\n"),
            std::string::npos)
      << q.out;
}

// A name with 8-bit letters is a name like any other, for each command.
TEST_F(Tools, EightBitNamesAreNamesEverywhere) {
  const std::string name = "j\xc3\xb6rg";  // UTF-8, as the user's shell gives it
  harness::Result r = node.send_mail({name}, "Subject: s\n\nhello\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(e2e::strip_delivery_lines(node.mailbox(name)), "Subject: s\n\nhello\n");
  harness::write_file(tmp / "f.txt", "data\n");
  r = node.command("uucp", {tmp / "f.txt", "hub!~/" + name + ".txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = node.command("uux", {"hub!rmail", name}, "Subject: s\n\nhello\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Tools, UumailQueuesRemoteMailThatUuqShows) {
  ASSERT_EQ(node.send_mail({"hub!bob", "user"}, "Subject: s\n\nhello\n").status, 0);
  EXPECT_EQ(e2e::strip_delivery_lines(node.mailbox("user")), "Subject: s\n\nhello\n");
  // A job received from far, not run yet, and work nobody's systems line names.
  harness::write_file(node.spool("x_far000.007"), "U uucp far\nI D.far0007\nC rmail user\n");
  harness::write_file(node.spool("d_far000.007"), "12345");
  harness::write_file(node.spool("c_gone00.001"), "S D.gone0001 D.x uucp - D.gone0001 0666 uucp\r\n");

  harness::Result q = node.show_queue();
  EXPECT_EQ(q.status, 0) << q.err;
  const std::string& out = q.out;
  auto at = [&](const std::string& text) { return out.find(text); };
  EXPECT_NE(at("hub:\n    work c_hub000.001  rmail bob  queued just now\n"), std::string::npos) << out;
  EXPECT_NE(at(" -> X.pcnode"), std::string::npos) << out;
  EXPECT_NE(at("far:\n    job  x_far000.007  rmail user  received just now\n      input D.far0007  5 bytes\n"),
            std::string::npos)
      << out;
  EXPECT_NE(at("(not in the systems file):\n    work c_gone00.001  file -> D.x  queued just now\n      D.gone0001 -> D.x  (missing)\n"),
            std::string::npos)
      << out;
  EXPECT_LT(at("hub:"), at("far:"));
}

// A received job's input is found under any spool name a neighbour may
// give it: Taylor's sequence numbers hold letters (D.farN000A), stored in
// lower case as every name made 8.3.
TEST_F(Tools, UuqFindsAReceivedJobsInputUnderAnySpoolName) {
  struct Case {
    const char* job;
    const char* input;
    const char* stored;
  } cases[] = {
      {"x_far000.001", "D.far0001", "d_far000.001"},
      {"x_farx00.00b", "D.farN000A", "d_farn00.00a"},
      {"x_farx00.00c", "D.farN000B", "d_farN00.00B"},  // as an older run stored it
  };
  for (const Case& c : cases) {
    harness::write_file(node.spool(c.job), std::string("U uucp far\nI ") + c.input + "\nC rmail user\n");
    harness::write_file(node.spool(c.stored), "12345");
  }
  harness::Result q = node.show_queue();
  for (const Case& c : cases)
    EXPECT_NE(q.out.find(std::string("      input ") + c.input + "  5 bytes\n"), std::string::npos) << q.out;
  EXPECT_EQ(q.out.find("(missing)"), std::string::npos) << q.out;
}

// Each job says what it does, in the text and in the JSON output (checked
// by a JSON parser); uumail and uux name the job they queued; a job can be
// made new again; the history sums the calls of the log by neighbour.
TEST_F(Tools, UuqTellsWhatEachJobDoes) {
  harness::Result r = node.send_mail({"hub!bob"}, "Subject: s\n\nhello\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uumail: queued c_hub000.001 for hub: rmail bob\n");
  r = node.command("uux", {"far!rnews"}, "article\n");
  EXPECT_EQ(r.out, "uux: queued c_far000.002: far!rnews (8 bytes of input)\n");
  harness::write_file(tmp / "bin.dat", "12345");
  ASSERT_EQ(node.command("uucp", {tmp / "bin.dat", "hub!~/bin.dat"}).status, 0);
  harness::write_file(node.spool("x_far000.007"), "U uucp far\nI D.far0007\nC rmail user\n");
  harness::write_file(node.spool("d_far000.007"), "1234567");

  std::string out = node.show_queue().out;
  EXPECT_NE(out.find("    work c_hub000.003  file -> ~/bin.dat  queued just now\n"), std::string::npos) << out;
  EXPECT_NE(out.find("    work c_far000.002  rnews  queued just now\n"), std::string::npos) << out;
  r = node.command("uuq", {"-j"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string check =
      "import json, sys\n"
      "d = json.load(sys.stdin)\n"
      "for j in d['jobs']: print(j['neighbour'], j['id'], j['direction'], j['kind'], j['what'], j['bytes'])\n"
      "print(d['neighbours'], d['calls'], d['node'], d['complete'])\n";
  harness::Result parsed = harness::run({"/usr/bin/python3", "-c", check}, {}, 30, "", r.out);
  ASSERT_EQ(parsed.status, 0) << parsed.err << r.out;
  // A job's bytes are those of every file it sends (for mail and news, the
  // execute file's too).
  auto sizes = [&](const char* a, const char* b) {
    return std::to_string(harness::read_file(node.spool(a)).size() + harness::read_file(node.spool(b)).size());
  };
  EXPECT_EQ(parsed.out,
            "hub c_hub000.001 queued mail rmail bob " + sizes("d_hub000.001", "d_pcnode.001") + "\n" +
                "hub c_hub000.003 queued file file -> ~/bin.dat 5\n" + "far c_far000.002 queued news rnews " +
                sizes("d_far000.002", "d_pcnode.002") + "\n" +
            "far x_far000.007 received mail rmail user 7\n"
            "['hub', 'far'] [] pcnode True\n");

  std::string work = harness::read_file(node.spool("c_hub000.001"));
  std::filesystem::last_write_time(node.spool("c_hub000.001"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(3));
  EXPECT_NE(node.show_queue().out.find("c_hub000.001  rmail bob  queued 3 h ago"), std::string::npos);
  r = node.command("uuq", {"-r", "c_hub000.001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uuq: c_hub000.001 is queued anew\n");
  EXPECT_NE(node.show_queue().out.find("c_hub000.001  rmail bob  queued just now"), std::string::npos);
  EXPECT_EQ(harness::read_file(node.spool("c_hub000.001")), work);
  EXPECT_EQ(node.command("uuq", {"-r", "x_far000.007"}).status, 255);

  auto run_line = [](long days_ago) {
    time_t when = time(nullptr) - days_ago * 86400;
    char text[64];
    strftime(text, sizeof text, "Run %Y-%m-%d %H:%M:%S: master, calling any\r\n", localtime(&when));
    return std::string(text);
  };
  harness::write_file(node.spool("LOGFILE"),
                      run_line(100) + "Call to hub: ok, sent 1 file 1000 bytes, received 0 files 0 bytes, 3 s\r\n" +
                          run_line(2) + "Call to hub: ok, sent 2 files 100 bytes, received 1 file 50 bytes, 3 s\r\n" +
                          "Call to far: failed: login failed: no \"ogin:\", sent 0 files 0 bytes, received 0 files 0 "
                          "bytes, 30 s\r\n" +
                          run_line(1) + "Call from hub: ok, sent 0 files 0 bytes, received 2 files 70 bytes, 5 s\r\n");
  r = node.command("uuq", {"-H"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Calls of the last 30 days\n"
            "          calls failed   bytes sent     received\n"
            "hub           2      0          100          120\n"
            "far           1      1            0            0\n");
  EXPECT_NE(node.command("uuq", {"-H", "0"}).out.find("hub           3      0         1100          120\n"),
            std::string::npos);

  // The log of a neighbour with no run, of a name that is no neighbour, and
  // no systems file at all.
  node.write_systems("hub Any COM1 DIR 9600 g\nfar Any COM1 DIR 9600 g\nidle Any COM1 DIR 9600 g\n");
  EXPECT_EQ(node.command("uuq", {"-l", "idle"}).out, "(no run with idle in the log)\n");
  EXPECT_NE(node.command("uuq", {"-l", "far"}).out.find("Call to far: failed"), std::string::npos);
  r = node.command("uuq", {"-l", "nosuch"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "uuq: no neighbour nosuch in the systems file (uuq -n shows them)\n");
  std::filesystem::remove(node.root() + "/usr/lib/uucp/systems");
  r = node.show_queue();
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("uuq: no systems file"), std::string::npos);
  EXPECT_NE(r.out.find("    work c_hub000.001  rmail bob"), std::string::npos) << r.out;
}

// A neighbour's text reaches the terminal escaped in every listing: a
// received job's command, and the log as uuq -l and -H read it, however
// it was written (an older version stored the neighbour's bytes raw).
TEST_F(Tools, UuqShowsANeighboursTextEscaped) {
  harness::write_file(node.spool("x_far000.007"), "U uucp far\nI D.far0007\nC rmail \x1b]2;owned\x07joe\n");
  harness::write_file(node.spool("d_far000.007"), "1234567");
  harness::Result r = node.show_queue();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rmail \\x1b]2;owned\\x07joe"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;

  harness::write_file(node.spool("LOGFILE"), "[7] Run 2027-01-01 10:00:00: slave\r\n"
                                             "[7] rfile: buf S a \x1b[2Jb\r\n"
                                             "[7] Call from far: ok, sent 0 files 0 bytes, received 1 file 7 bytes, 3 s\r\n");
  r = node.command("uuq", {"-l", "far"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rfile: buf S a \\x1b[2Jb\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// A large spool: every work file is shown, under its neighbour (here the
// last of a long systems file), in the order of their names.
TEST_F(Tools, UuqShowsEveryFileOfALargeSpool) {
  std::string systems;
  // Names run from n100 to n199, so the neighbour with all the work comes last.
  for (int i = 0; i < 100; ++i) systems += "n" + std::to_string(100 + i) + " Any COM1 DIR 9600 g\n";
  node.write_systems(systems);
  constexpr int kWork = 600;
  // Written from the highest name down, so a listing in order of creation would fail the order
  // check.
  for (int i = kWork - 1; i >= 0; --i) {
    char name[16];
    // For example, i = 599 gives c_n19905.099, and i = 0 gives c_n19900.000.
    snprintf(name, sizeof name, "c_n199%02d.%03d", i / 100, i % 100);
    harness::write_file(node.spool(name), "S D.n1990001 D.x uucp - D.n1990001 0666 uucp\n");
  }
  // All 600 work files name D.n1990001, so this one file serves them all.
  harness::write_file(node.spool("d_n19900.001"), "abc");
  harness::Result q = node.show_queue();
  EXPECT_EQ(q.status, 0) << q.err;
  size_t works = 0, last = 0;
  bool in_order = true;
  for (size_t at = q.out.find("    work c_n199"); at != std::string::npos; at = q.out.find("    work c_n199", at + 1)) {
    ++works;
    // The 22 characters are the 9 of "    work ", the 12 of the file name and one after it. Equal
    // names fail too, so a file shown twice is caught. Zero can mean "no previous entry" because
    // the neighbour's heading comes before the first match.
    if (last != 0 && q.out.compare(last, 22, q.out, at, 22) >= 0) in_order = false;
    last = at;
  }
  EXPECT_EQ(works, static_cast<size_t>(kWork));
  EXPECT_TRUE(in_order);
  EXPECT_NE(q.out.find("n199:\n    work c_n19900.000"), std::string::npos);
  EXPECT_NE(q.out.find("D.n1990001 -> D.x  3 bytes"), std::string::npos);
  EXPECT_EQ(q.out.find("not in the systems file"), std::string::npos);
}

// Mail that cannot be appended (here MAILDIR is missing) is reported with
// the mailbox and the cause, and uumail says so in its status.
TEST_F(Tools, UumailSaysWhenAMailboxCannotBeWritten) {
  harness::write_file(node.root() + "/usr/mail/user", "");
  std::filesystem::permissions(node.root() + "/usr/mail/user", std::filesystem::perms::owner_read);  // read-only
  harness::Result r = node.send_mail({"user"}, "Subject: s\n\nhello\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("lettro: cannot append to \\usr\\mail\\user: Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("uumail: not delivered to user\n"), std::string::npos) << r.err;
}

TEST_F(Tools, UumailWithoutRecipientsDeliversNothing) {
  harness::Result r = node.send_mail({}, "lost?\n");
  EXPECT_EQ(r.status, 64);  // a usage error
  EXPECT_NE(r.err.find("usage: uumail"), std::string::npos);
  EXPECT_TRUE(node.work_files().empty());
}

}  // namespace

namespace {

TEST_F(Tools, EveryProgramAnswersHelpAndRefusesAMistypedOption) {
  for (const char* program : {"uunode", "uumail", "uuq", "uucp", "uux", "uuto", "uupick"}) {
    harness::Result r = node.command(program, {"--help"});
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.out.rfind(std::string("usage: ") + program + " ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 "), std::string::npos) << program;
    r = node.command(program, {"-Z"});
    EXPECT_EQ(r.status, 64) << program;
    EXPECT_EQ(r.err.rfind(std::string(program) + ": unknown option -Z\nusage: " + program, 0), 0u) << r.err;
  }
}

// uucp copies a file into the spool as it is, or as DOS text with -t; the
// work line names it for the neighbour; uuq -k takes the job back whole.
// A path with a '\' is one of the node's drive.
TEST_F(Tools, UucpQueuesAFileAndUuqCancelsIt) {
  harness::make_dirs(node.root() + "/home");
  const std::string dos_text("a\r\nb\r\n\x1a", 7);
  harness::write_file(node.root() + "/home/t.txt", dos_text);
  harness::Result r = node.command("uucp", {"\\home\\t.txt", "hub!~/t.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uucp: queued c_hub000.001: \\home\\t.txt (7 bytes) for hub!~/t.txt\n");
  EXPECT_EQ(harness::read_file(node.spool("d_hub000.001")), dos_text);
  EXPECT_EQ(harness::read_file(node.spool("c_hub000.001")), "S D.hub0001 ~/t.txt user - D.hub0001 0666 user\r\n");
  r = node.command("uucp", {"-t", "C:/home/t.txt", "hub!~/in/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::read_file(node.spool("d_hub000.002")), "a\nb\n");
  EXPECT_NE(harness::read_file(node.spool("c_hub000.002")).find(" ~/in/t.txt "), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"\\home\\t.txt", "nobody!~/x"},
       255,
       "uucp: no neighbour nobody in the systems file \\usr\\lib\\uucp\\systems ("},
      {{"\\home\\none", "hub!~/x"}, 255, "uucp: can't read \\home\\none ("},
      {{tmp / "none", "hub!~/x"}, 255, "uucp: can't read " + tmp / "none" + ": No such file or directory\n"},
      {{"\\home\\t.txt", "~/x"}, 64, "uucp: the destination must be NEIGHBOUR!NAME\n"},
      {{"\\home\\t.txt", "\\home\\t.txt", "hub!~/x"},
       64,
       "uucp: several sources need a destination that ends in '/'\n"},
      {{"\\home\\t.txt", "hub!~/" + std::string(100, 'n')}, 255, "uucp: the name ~/nnnn"},
      {{"-m", "\\home\\t.txt", "hub!~/x"}, 64, "uucp: -m is not supported: the node mails no report"},
      {{"-g", "A", "\\home\\t.txt", "hub!~/x"}, 64, "uucp: -g is not supported: the node has no grades"},
  };
  for (const Case& c : cases) {
    r = node.command("uucp", c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
  EXPECT_EQ(node.work_files().size(), 4u) << ::testing::PrintToString(node.work_files());

  r = node.command("uuq", {"-k", "c_hub000.001"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uuq: cancelled c_hub000.001 and its 1 data file\n");
  EXPECT_EQ(node.work_files(), (std::vector<std::string>{"c_hub000.002", "d_hub000.002"}));
  r = node.command("uuq", {"-k", "c_hub000.001"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(node.command("uuq", {"-k", "../usr/lib/uucp/systems"}).status, 255);
  EXPECT_EQ(node.command("uuq", {"-n"}).out, "hub\nfar\n");
  // A line a run passes over is named by its number.
  node.write_systems("hub Any COM1 DIR 9600 g\n\nbroken Any COM1 9600\nfar Any COM1 DIR 9600 g\n");
  r = node.command("uuq", {"-n"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "hub\nbroken\nfar\n");
  EXPECT_EQ(r.err.rfind("uuq: line 3 of the systems file \\usr\\lib\\uucp\\systems (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("), for broken, is malformed: it has 4 fields, a line needs 6 to 60 (name, time, device, type, "
                       "speed, protocol, then the chat)\n"),
            std::string::npos)
      << r.err;
}

// Every command that reads the systems file names a line no call can use,
// by its number; work for the neighbour it was meant for is refused, work
// for the others goes on.
TEST_F(Tools, EveryReaderNamesAMalformedSystemsLine) {
  node.write_systems("hub Any COM1 DIR 9600 g\nbroken Any COM1 9600\n");
  harness::write_file(tmp / "f.txt", "data\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* input;
    int status;
  } cases[] = {
      {"uucp", {"f.txt", "hub!~/f.txt"}, "", 0},
      {"uucp", {"f.txt", "broken!~/f.txt"}, "", 255},
      {"uux", {"broken!rnews"}, "article\n", 255},
      {"uux", {"hub!rnews"}, "article\n", 0},
      {"uuto", {"f.txt", "broken!bob"}, "", 255},
      {"uumail", {"user"}, "hi\n", 0},
      {"uuq", {}, "", 0},
      {"uuq", {"-n"}, "", 255},
  };
  for (const Case& c : cases) {
    harness::Result r = node.command(c.program, c.args, c.input, tmp.path());
    SCOPED_TRACE(std::string(c.program) + " " + (c.args.empty() ? "" : c.args.back()));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string(c.program) + ": line 2 of the systems file \\usr\\lib\\uucp\\systems ("),
              std::string::npos)
        << r.err;
    if (c.status == 255 && c.program != std::string("uuq")) {
      EXPECT_NE(r.err.find(": no neighbour broken in the systems file "), std::string::npos) << r.err;
    }
  }
  for (const std::string& file : node.work_files()) EXPECT_EQ(file.find("broken"), std::string::npos) << file;
}

// Cancel touches only its own job: a received job that names the data
// file of a job queued here (or of another received job) takes none of it
// with it; a job's own data file, kept under a free name, goes with it.
TEST_F(Tools, UuqCancelsOnlyWhatNoOtherJobNames) {
  harness::write_file(node.spool("d_hub000.001"), "queued for hub");
  harness::write_file(node.spool("c_hub000.001"), "S D.hub0001 ~/t.txt user - D.hub0001 0666 user\r\n");
  harness::write_file(node.spool("x_hub000.900"), "U uucp hub\nI D.hub0001\nC rmail user\n");
  harness::write_file(node.spool("d_hub000.$01"), "its own mail");
  harness::write_file(node.spool("uunames.lst"), "D.hubN0901 d_hub000.$01\r\n");
  harness::write_file(node.spool("x_hub000.901"), "U uucp hub\nI D.hubN0901\nC rmail user\n");
  harness::write_file(node.spool("x_hub000.902"), "U uucp hub\nI D.hubN0901\nC rmail user\n");

  harness::Result r = node.command("uuq", {});
  EXPECT_NE(r.out.find("kept under free names:\n    d_hub000.$01  came as D.hubN0901  12 bytes  for job x_hub000.901\n"),
            std::string::npos)
      << r.out;
  r = node.command("uuq", {"-k", "x_hub000.900"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uuq: d_hub000.001 stays: another job names it\nuuq: cancelled x_hub000.900 and its 0 data files\n");
  EXPECT_EQ(harness::read_file(node.spool("d_hub000.001")), "queued for hub");
  r = node.command("uuq", {"-k", "x_hub000.901"});
  EXPECT_EQ(r.out, "uuq: d_hub000.$01 stays: another job names it\nuuq: cancelled x_hub000.901 and its 0 data files\n");
  r = node.command("uuq", {"-k", "x_hub000.902"});
  EXPECT_EQ(r.out, "uuq: cancelled x_hub000.902 and its 1 data file\n");
  EXPECT_FALSE(harness::exists(node.spool("d_hub000.$01")));
  EXPECT_FALSE(harness::exists(node.spool("uunames.lst")));

  // One the note no longer names belongs to no job, and uuq says when it goes.
  harness::write_file(node.spool("d_hub000.$02"), "left");
  EXPECT_NE(node.command("uuq", {}).out.find("d_hub000.$02  came as ?  4 bytes  of no job: removed when 7 days old"),
            std::string::npos);
}

// From a host directory outside the node's drive, the user names files as
// the shell does: relative to that directory, or absolute. Taylor UUCP's
// options whose meaning the node has are taken; uuto queues for a user's
// receive directory over there, under this node's name.
TEST_F(Tools, UucpAndUutoTakeHostFiles) {
  std::string shell = tmp / "home";
  harness::write_file(shell + "/docs/rel.bin", std::string("rel\0\r\n", 6));
  harness::write_file(shell + "/abs.txt", "absolute\n");
  harness::Result r = node.command("uucp", {"-C", "-r", "-j", "-d", "docs/rel.bin", "hub!~/rel.bin"}, "", shell);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uucp: queued c_hub000.001: docs/rel.bin (6 bytes) for hub!~/rel.bin\n");
  EXPECT_EQ(harness::read_file(node.spool("d_hub000.001")), std::string("rel\0\r\n", 6));
  r = node.command("uucp", {"-c", "-u", "alice", shell + "/abs.txt", "hub!~/"}, "", node.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(harness::read_file(node.spool("d_hub000.002")), "absolute\n");
  EXPECT_EQ(harness::read_file(node.spool("c_hub000.002")), "S D.hub0002 ~/abs.txt alice - D.hub0002 0666 alice\r\n");

  r = node.command("uuto", {"abs.txt", "docs/rel.bin", "far!bob"}, "", shell);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "uuto: queued c_far000.003: abs.txt (9 bytes) for far!~/receive/bob/pcnode/abs.txt\n"
            "uuto: queued c_far000.004: docs/rel.bin (6 bytes) for far!~/receive/bob/pcnode/rel.bin\n");
  EXPECT_EQ(harness::read_file(node.spool("c_far000.003")),
            "S D.far0003 ~/receive/bob/pcnode/abs.txt user - D.far0003 0666 user\r\n");
  for (const char* wrong : {"far!", "far!a/b", "bob"}) {
    r = node.command("uuto", {"abs.txt", wrong}, "", shell);
    EXPECT_EQ(r.status, 64) << wrong;
    EXPECT_EQ(r.err.rfind("uuto: the recipient must be NEIGHBOUR!USER\n", 0), 0u) << r.err;
  }
}

// uupick lists what neighbours sent with uuto, by sender; moves files into
// a directory without replacing one there; deletes them; and takes no name
// that reaches out of the user's receive directory.
TEST_F(Tools, UupickListsMovesAndDeletes) {
  std::string receive = node.public_dir() + "/receive/user";
  harness::write_file(receive + "/taylor/a.txt", "aaa");
  harness::write_file(receive + "/taylor/b.dat", "bb");
  harness::write_file(receive + "/hub/c.txt", "c");
  harness::write_file(node.public_dir() + "/receive/other/hub/not.txt", "for another user");
  harness::Result r = node.command("uupick", {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hub/c.txt  1 byte\ntaylor/a.txt  3 bytes\ntaylor/b.dat  2 bytes\n");
  EXPECT_EQ(node.command("uupick", {"-s", "hub"}).out, "hub/c.txt  1 byte\n");

  std::string into = tmp / "into";
  harness::write_file(into + "/a.txt", "mine");
  r = node.command("uupick", {"-m", into, "taylor/a.txt", "taylor/b.dat"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "uupick: " + into + "/a.txt is there already; a.txt stays\n");
  EXPECT_EQ(r.out, "uupick: moved b.dat to " + into + "/b.dat\n");
  EXPECT_EQ(harness::read_file(into + "/a.txt"), "mine");
  EXPECT_EQ(harness::read_file(into + "/b.dat"), "bb");
  EXPECT_EQ(harness::list_dir(receive + "/taylor"), (std::vector<std::string>{"a.txt"}));

  r = node.command("uupick", {"-k", "-s", "taylor", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uupick: deleted taylor/a.txt\n");
  EXPECT_EQ(node.command("uupick", {"-k", "taylor/a.txt"}).status, 255);  // gone
  EXPECT_EQ(node.command("uupick", {"-k"}).status, 64);                   // all of whose?
  for (const char* outside : {"../other/hub/not.txt", "hub/../../other/hub/not.txt", "\\x", "hub/"}) {
    r = node.command("uupick", {"-k", outside});
    EXPECT_EQ(r.status, 64) << outside;
  }
  EXPECT_EQ(node.command("uupick", {"-k", "-s", "hub"}).out, "uupick: deleted hub/c.txt\n");
  EXPECT_EQ(node.command("uupick", {}).out, "");
  EXPECT_TRUE(harness::exists(node.public_dir() + "/receive/other/hub/not.txt"));
}

// uux queues data, execute and work files in the standard job format.
TEST_F(Tools, UuxQueuesAJobForTheNeighbour) {
  harness::Result r = node.command("uux", {"-", "far!rmail", "joe"}, "Subject: hi\n\nbody\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uux: queued c_far000.001: far!rmail joe (18 bytes of input)\n");
  EXPECT_EQ(harness::read_file(node.spool("d_far000.001")), "Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::read_file(node.spool("d_pcnode.001")), "U user pcnode\nF D.pcnode0001\nI D.pcnode0001\nC rmail joe\n");
  EXPECT_EQ(harness::read_file(node.spool("c_far000.001")),
            "S D.far0001 D.pcnode0001 user - D.far0001 0666 user\r\n"
            "S D.pcnode0001 X.pcnode0001 user - D.pcnode0001 0666 user\r\n");
  EXPECT_EQ(node.command("uux", {"far!rmail", "two words"}).status, 64);
  r = node.command("uux", {"-z", "far!rnews"}, "x\n");
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.err.rfind("uux: -z is not supported: ", 0), 0u) << r.err;
  r = node.command("uux", {"-r", "-j", "-C", "-p", "far!rnews"}, "x\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uux: queued c_far000.002: far!rnews (2 bytes of input)\n");
  EXPECT_EQ(node.command("uuq", {"-k", "c_far000.002"}).status, 0);
  EXPECT_EQ(node.command("uux", {"rnews"}).status, 64);
  r = node.command("uuq", {"-k", "c_far000.001"});
  EXPECT_EQ(r.out, "uuq: cancelled c_far000.001 and its 2 data files\n");
  EXPECT_TRUE(node.work_files().empty());
}

// Before the node's first run only the systems file is there: each command
// makes the directories it writes to, as the node does, and one that cannot
// be made is named with its cause's status.
TEST_F(Tools, CommandsWorkOnAFreshDrive) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* input;
  } cases[] = {
      {"uucp", {"f.txt", "hub!~/f.txt"}, ""},
      {"uux", {"hub!rnews"}, "article\n"},
      {"uuto", {"f.txt", "hub!bob"}, ""},
      {"uumail", {"hub!bob", "user"}, "Subject: s\n\nhi\n"},
      {"uuq", {}, ""},
  };
  for (const Case& c : cases) {
    for (const char* dir : {"usr/spool", "usr/mail", "tmp"}) std::filesystem::remove_all(node.root() + "/" + dir);
    harness::write_file(tmp / "f.txt", "data\n");
    harness::Result r = node.command(c.program, c.args, c.input, tmp.path());
    EXPECT_EQ(r.status, 0) << c.program << ": " << r.err;
    for (const char* dir : {"usr/spool/uucp", "usr/spool/uupublic", "usr/mail", "tmp"})
      EXPECT_TRUE(std::filesystem::is_directory(node.root() + "/" + dir)) << c.program << " " << dir;
    if (c.program == std::string("uumail")) {
      EXPECT_NE(harness::read_file(node.root() + "/usr/mail/user").find("\nhi\n"), std::string::npos);
    }
  }
  // A spool directory whose parent is a file cannot be made.
  std::filesystem::remove_all(node.root() + "/usr/spool");
  harness::write_file(node.root() + "/usr/spool", "a file");
  harness::Result r = node.command("uucp", {"f.txt", "hub!~/f.txt"}, "", tmp.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err.rfind("uucp: can't make the directories SPOOLDIR \\usr\\spool\\uucp (", 0), 0u) << r.err;
}

// What Taylor UUCP's users type: the whole uux command as one argument,
// uustat's -a for the queue, and Taylor's command names, each told the
// node's command for the job.
TEST_F(Tools, TaylorHabitsGetTheNodesAnswers) {
  harness::Result r = node.command("uux", {"far!rmail root joe"}, "Subject: s\n\nhi\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "uux: queued c_far000.001: far!rmail root joe (15 bytes of input)\n");
  EXPECT_NE(harness::read_file(node.spool("d_pcnode.001")).find("\nC rmail root joe\n"), std::string::npos);
  EXPECT_EQ(node.command("uux", {"-", "far!rnews"}, "x\n").status, 0);
  EXPECT_EQ(node.command("uux", {"rmail root"}).status, 64);  // no neighbour
  harness::Result queue = node.command("uuq", {}), all = node.command("uuq", {"-a"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, queue.out);
  EXPECT_NE(all.out.find("c_far000.001  rmail root joe"), std::string::npos) << all.out;
  struct Case {
    const char* taylor;
    const char* node;
  } cases[] = {
      {"uustat", "uunode uuq"}, {"uulog", "uunode uuq -l"}, {"uuname", "uunode uuq -n"},
      {"uuchk", "uunode uucheck"}, {"cu", "uunode uuterm"},
  };
  for (const Case& c : cases) {
    r = node.command("uunode", {c.taylor, "-a"});
    EXPECT_EQ(r.status, 64) << c.taylor;
    EXPECT_EQ(r.err.rfind(std::string("uunode: ") + c.taylor + " is Taylor UUCP's command; the node's is " + c.node, 0), 0u)
        << r.err;
  }
}

}  // namespace

