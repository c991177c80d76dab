// The job pass over the X. files a neighbour sent, in a real spool.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "jobs/jobrun.h"
#include "jobs/jobs_fixture.h"
#include "local/ndir.h"
#include "platform/fault.h"
#include "transfer/own_names.h"
#include "support/fault_loop.h"

namespace {

const char* const kMessage = "Subject: hi\n\nbody\n";

class JobRunTest : public JobsTest {
 protected:
  // The job X.nodeA<n> and its data file D.nodeA<n>.
  void job(const std::string& n, const std::string& lines, const char* data = kMessage) {
    harness::write_file(spool("x_nodea" + n.substr(0, 1) + "." + n.substr(1)), lines);
    if (data != nullptr) harness::write_file(spool("d_nodea" + n.substr(0, 1) + "." + n.substr(1)), data);
  }
  std::string rmail_job(const std::string& n, const std::string& recipients) {
    return "U uucp nodea\nF D.nodeA" + n + "\nI D.nodeA" + n + "\nC rmail " + recipients + "\n";
  }
  Output pass() {
    return capture([&] { EXPECT_EQ(run_jobs(), 0); });
  }
  // The spool's files, but the lock files runs leave (they stay on purpose).
  std::vector<std::string> spool_files() const {
    std::vector<std::string> files = harness::list_dir(drive / "spool");
    std::erase_if(files, [](const std::string& f) { return f.size() > 4 && f.compare(f.size() - 4, 4, ".LCK") == 0; });
    return files;
  }
  int copies(const std::string& box) const {
    std::string text = harness::read_file(mailbox(box));
    int n = 0;
    // Each message of a mailbox begins with its "From " line.
    for (size_t at = 0; (at = text.find("From ", at)) != std::string::npos; ++at)
      if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
  }
};

// The pass runs the jobs of every neighbour, not only of the one the run
// talks to (nodea), each under its own name: nodeb's job reads nodeb's
// data, not nodea's, and mail it cannot deliver goes back to nodeb. A job
// of no neighbour of the systems file stays, as does work to send.
TEST_F(JobRunTest, EachNeighboursJobsRunUnderItsOwnName) {
  harness::write_file(drive / "conf/systems", "nodea Any COM1 DIR 9600 g\nnodeb Any COM1 DIR 9600 g\n");
  harness::write_file(spool("x_nodeb1.234"), "U tuser nodeb\nF D.nodeB1234\nI D.nodeB1234\nC rmail joe con\n");
  harness::write_file(spool("d_nodeb1.234"), kMessage);
  harness::write_file(spool("x_nodeb1.235"), "U tuser nodeb\nI D.nodeA1235\nC rmail ann\n");
  harness::write_file(spool("d_nodea1.235"), "nodea's data, waiting for its job\n");
  harness::write_file(spool("x_other1.236"), "C rmail joe\n");
  harness::write_file(spool("c_nodea1.234"), "S a b uucp - a 0666 uucp\n");
  Output o = pass();
  EXPECT_EQ(o.err, "shell: job x_nodeb1.235 names a file that is not one of its data files, not run.\n");
  EXPECT_EQ(copies("joe"), 1);
  EXPECT_FALSE(harness::exists(mailbox("ann")));
  EXPECT_STREQ(session.remote_name, "nodea");
  // Besides what stays, the returned mail and the report of the refused
  // job, each queued to nodeb: a work file and two data files each.
  std::vector<std::string> left = spool_files();
  ASSERT_EQ(left.size(), 9u) << ::testing::PrintToString(left);
  for (const char* stays : {"c_nodea1.234", "d_nodea1.235", "x_other1.236"})
    EXPECT_NE(std::find(left.begin(), left.end(), stays), left.end()) << stays;
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.rfind("c_nodeb", 0) == 0; }), 2);
}

TEST_F(JobRunTest, RmailJobsRunWithTheirDataAsInputAndAreRemoved) {
  job("1234", rmail_job("1234", "joe"));
  job("1235", rmail_job("1235", "ann joe"), "Subject: second\n\nmore\n");
  Output o = pass();
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(copies("joe"), 2);
  EXPECT_EQ(copies("ann"), 1);
  EXPECT_NE(harness::read_file(mailbox("ann")).find("Subject: second\n\nmore\n"), std::string::npos);
  EXPECT_TRUE(spool_files().empty());
  // A message without an envelope of its own is from the user its job names.
  EXPECT_EQ(harness::read_file(mailbox("ann")).rfind("From nodea!uucp ", 0), 0u) << harness::read_file(mailbox("ann"));
}

// Every job is removed with its files, run or refused; the log says which
// and why, since the error output is lost under socat or inetd.
TEST_F(JobRunTest, EveryKindOfJobIsRemovedWithItsFiles) {
  const std::string over_long = "C rmail " + std::string(4091, 'j') + "\n";  // 4,097 after "C "
  struct Case {
    const char* what;
    std::string lines;
    std::string err;
    int joe_copies;
    const char* logged;
    const char* data = kMessage;
    bool dead_letter = false;  // an rmail job whose recipients are not known: its letter is kept
  } cases[] = {
      {"unknown command", "I D.nodeA1234\nC uux foo\n", "shell: command 'uux' is not implemented.\n", 0,
       "xqt: job x_nodea1.234 refused, it asks for a command that is not implemented: uux foo\n"},
      {"no command", "I D.nodeA1234\n", "shell: job without a command.\n", 0,
       "xqt: job x_nodea1.234 refused, it has no command: \n"},
      {"blank command", "I D.nodeA1234\nC    \n", "shell: job without a command.\n", 0, "it has no command"},
      {"command too long", "I D.nodeA1234\n" + over_long,
       "shell: job x_nodea1.234 has a line longer than 4096 characters, not run.\n", 0,
       "xqt: job x_nodea1.234 refused, it has a line too long", kMessage, true},
      {"later line wins", "C rmail ann\nI D.nodeA1234\nC rmail joe\n", "", 1, "xqt: rmail joe\n"},
      {"missing input", "I D.nodeA9999\nC rmail joe\n",
       "shell: couldn't open D.nodeA9999 (d_nodea9.999), errno=2.\n", 0,
       "cannot be opened: No such file or directory; not run\n", nullptr},
      {"rest of a long line is no line", "U " + std::string(4200, 'u') + "C uux evil\nI D.nodeA1234\nC rmail joe\n", "", 1,
       "xqt: rmail joe\n"},
      {"lines end in CR LF from a DOS peer", "I D.nodeA1234\nC rmail joe\r\n", "", 1, "xqt: rmail joe\n"},
      {"cut inside a line", "I D.nodeA1234\nC rmail joe an",
       "shell: job x_nodea1.234 ends in the middle of a line, not run.\n", 0,
       "xqt: job x_nodea1.234 refused, it ends in the middle of a line: rmail joe an\n", kMessage, true},
  };
  harness::write_file(drive / "conf/SEQF", "5\n");
  session.debuglevel = 1;
  for (const auto& c : cases) {
    dos_unlink("\\mail\\joe");
    job("1234", c.lines, c.data);
    session.log_stream = dos_fopen("\\tmp\\log", "w", 'b');
    Output o = pass();
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
    EXPECT_EQ(o.err, c.err) << c.what;
    EXPECT_EQ(copies("joe"), c.joe_copies) << c.what;
    std::string dead = harness::read_file(spool("dead.ltr"));
    EXPECT_EQ(dead.find("\nbody\n") != std::string::npos, c.dead_letter) << c.what << ": " << dead;
    dos_unlink("dead.ltr");
    EXPECT_TRUE(spool_files().empty()) << c.what;
    std::string log = harness::read_log(drive / "tmp/log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
    if (c.joe_copies == 1) {
      EXPECT_EQ(log.find("refused"), std::string::npos) << c.what << ": " << log;
    }
  }
}

// A mail job the pass refuses whole (its command line longer than it
// takes, 1,000 recipients) does not lose its letter: it goes back to the
// job's user through the neighbour that sent it, with the reason.
TEST_F(JobRunTest, ARefusedMailJobReturnsItsLetter) {
  std::string recipients;
  for (int i = 0; i < 1000; ++i) recipients += " u" + std::to_string(i);
  job("1234", "U tuser nodea\nF D.nodeA1234\nI D.nodeA1234\nC rmail" + recipients + "\n");
  pass();
  // Besides the report of the refused job, the returned letter for nodea.
  std::vector<std::string> left = spool_files();
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.rfind("c_nodea0", 0) == 0; }), 1)
      << ::testing::PrintToString(left);
  std::string queued;
  for (const auto& f : left) queued += harness::read_file(spool(f));
  EXPECT_NE(queued.find("C rmail tuser\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("To: nodea!tuser\nSubject: Returned mail: not delivered to (every recipient of the job)"),
            std::string::npos)
      << queued;
  EXPECT_NE(queued.find("it has a line too long"), std::string::npos) << queued;
  EXPECT_NE(queued.find("Subject: hi\n"), std::string::npos) << queued;
}

// A received job for joe and three names that can be no mailbox: joe gets
// the mail, nothing else appears in MAILDIR, the job ends in this pass, and
// the job's user (its U line: the message has no envelope) gets it back
// through the neighbour that sent it. Should the returned mail not be
// written and not be kept either (here a directory stands in the way of
// each), the refused names stay in the job for the next pass.
TEST_F(JobRunTest, RefusedRecipientsEndTheJobWithReturnedMail) {
  job("1234", "U tuser nodea\nF D.nodeA1234\nI D.nodeA1234\nC rmail joe con * .\n");
  pass();
  EXPECT_EQ(copies("joe"), 1);
  EXPECT_EQ(harness::list_dir(drive / "mail"), (std::vector<std::string>{"joe"}));
  std::vector<std::string> left = spool_files();
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].substr(0, 8), "c_nodea0");
  std::string queued;
  for (const auto& f : left) queued += harness::read_file(spool(f));
  EXPECT_NE(queued.find("C rmail tuser\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("To: nodea!tuser\nSubject: Returned mail: not delivered to con * .\n"), std::string::npos)
      << queued;
  for (const auto& f : left) dos_unlink(f.c_str());

  job("1235", "U tuser nodea\nF D.nodeA1235\nI D.nodeA1235\nC rmail joe con\n");
  harness::write_file(drive / "conf/SEQF", "40\n");
  for (int n = 0; n < 100; ++n) {  // every name the returned mail's file may take
    char name[16];
    std::snprintf(name, sizeof name, "B%07ld.T%02d", static_cast<long>(::getpid()) % 10000000L, n);
    harness::make_dirs(drive / (std::string("tmp/") + name));
  }
  harness::make_dirs(spool(kDeadLetters));
  Output o = pass();
  EXPECT_NE(o.err.find("shell: job x_nodea1.235 stays for the next pass: mail for con not delivered.\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(harness::read_file(spool("x_nodea1.235")), "U tuser nodea\nF D.nodeA1235\nI D.nodeA1235\nC rmail con\n");
}

// Mail that cannot be written this time (here MAILDIR is missing) is not
// lost: the job stays in the spool with its data file, narrowed to the
// recipients it still has to serve, and the pass goes on with the next
// job. The next pass serves each recipient once.
TEST_F(JobRunTest, MailThatCannotBeDeliveredStaysForTheNextPass) {
  job("1234", rmail_job("1234", "joe far!bob ann"));
  job("1235", rmail_job("1235", "joe"), "Subject: second\n\nmore\n");
  settings.maildir = "\\gone";
  session.debuglevel = 1;
  session.log_stream = dos_fopen("\\tmp\\log", "w", 'b');
  Output o = pass();
  EXPECT_NE(o.err.find("lettro: cannot append to \\gone\\joe: No such file or directory\n"), std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("shell: job x_nodea1.234 stays for the next pass: mail for joe ann not delivered.\n"),
            std::string::npos)
      << o.err;
  std::string job_file = harness::read_file(spool("x_nodea1.234"));
  EXPECT_EQ(job_file, "U uucp nodea\nF D.nodeA1234\nI D.nodeA1234\nC rmail joe ann\n");
  EXPECT_EQ(harness::read_file(spool("x_nodea1.235")), rmail_job("1235", "joe"));
  EXPECT_TRUE(harness::exists(spool("d_nodea1.234")));
  EXPECT_TRUE(harness::exists(spool("d_nodea1.235")));
  EXPECT_FALSE(harness::exists(spool("x~nodea1.234")));
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
  std::string log = harness::read_log(drive / "tmp/log");
  EXPECT_NE(log.find("rmail: cannot append to \\gone\\joe: No such file or directory\n"), std::string::npos) << log;
  EXPECT_NE(log.find("xqt: job x_nodea1.235 stays for the next pass: mail for joe not delivered\n"), std::string::npos);

  settings.maildir = "\\mail";
  pass();
  EXPECT_EQ(copies("joe"), 2);
  EXPECT_EQ(copies("ann"), 1);
  // Only the one forwarding job for far!bob is left.
  std::vector<std::string> left = spool_files();
  ASSERT_EQ(left.size(), 3u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].substr(0, 9), "c_gatewa.");
  EXPECT_EQ(left[1].substr(0, 9), "d_gatewa.");
  EXPECT_EQ(left[2].substr(0, 9), "d_pcnode.");
}

// A small file system mounted on a directory for one test, and unmounted
// when it ends; mounted() is false where the machine does not let the test
// mount (not root, no tmpfs).
class SmallMount {
 public:
  SmallMount(const std::string& dir, const std::string& options) : dir_(dir) {
    harness::make_dirs(dir);
    mounted_ = harness::run({"/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", dir}, {}, 10).status == 0;
  }
  ~SmallMount() {
    if (mounted_) harness::run({"/bin/umount", dir_}, {}, 10);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// A mailbox directory that is full or read-only: the mailbox is left
// byte for byte as it was (no cut message), the job stays with its data,
// and the error output names the mailbox and the cause.
TEST_F(JobRunTest, AFullOrReadOnlyMailDirectoryLosesNoMail) {
  const std::string old_mail = "From uucp Tue Dec 22 13:38:17 2026\nSubject: old\n\nold body\n";
  struct Case {
    const char* options;
    const char* cause;
  } cases[] = {{"size=64k", "No space left on device"}, {"size=64k,ro", "Read-only file system"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    SmallMount mount(drive / "small", "size=64k");
    if (!mount.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    harness::write_file(drive / "small/joe", old_mail);
    if (std::string(c.options).find("ro") != std::string::npos) {
      ASSERT_EQ(harness::run({"/bin/mount", "-o", "remount,ro", drive / "small"}, {}, 10).status, 0);
    } else {
      harness::write_file(drive / "small/filler", std::string(64 * 1024 - 4096 - old_mail.size(), 'f'));
    }
    settings.maildir = "\\small";
    job("1234", rmail_job("1234", "joe"), ("Subject: big\n\n" + std::string(20000, 'b') + "\n").c_str());
    Output o = pass();
    EXPECT_EQ(harness::read_file(drive / "small/joe"), old_mail);
    EXPECT_NE(o.err.find(std::string("lettro: cannot append to \\small\\joe: ") + c.cause), std::string::npos)
        << o.err;
    EXPECT_EQ(spool_files(), (std::vector<std::string>{"d_nodea1.234", "x_nodea1.234"}));
    for (const auto& f : spool_files()) dos_unlink(f.c_str());
    settings.maildir = "\\mail";
  }
}

// A job without an input file reads empty input, not the node's own
// standard input (here text waiting there, as if typed at the console).
TEST_F(JobRunTest, AJobWithoutInputReadsNothing) {
  stdin_holds("Subject: typed at the console\n\nnot for the neighbour's job\n");
  job("1234", "U uucp nodea\nC rmail joe\n", nullptr);
  Output o = pass();
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(copies("joe"), 1);
  EXPECT_EQ(harness::read_file(mailbox("joe")).find("typed at the console"), std::string::npos);
}

// The longest command this node's forwarder writes, a batch of 128
// characters, runs whole on a mail server of this kind: every recipient is
// served (here forwarded on in one batch again).
TEST_F(JobRunTest, ALongestForwardedBatchRunsWhole) {
  std::string batch;
  for (int i = 1; i <= 16; ++i) batch += " far!u" + std::string(i < 10 ? "0" : "") + std::to_string(i);
  ASSERT_EQ(batch.size(), 128u);
  job("1234", rmail_job("1234", batch));
  Output o = pass();
  EXPECT_EQ(o.out, "");
  std::string queued;
  for (const auto& f : spool_files()) queued += harness::read_file(spool(f));
  EXPECT_NE(queued.find("C rmail" + batch + "\n"), std::string::npos) << o.err << queued;
}

// The neighbour's words name only its data files: nothing outside the spool,
// no device, none of the spool's other files, and no mail this node has
// queued for sending, to be read (and mailed on) or deleted.
TEST_F(JobRunTest, InputAndOutputNamesAreDataFilesOnly) {
  harness::write_file(drive / "secret", "keep me\n");
  harness::write_file(spool("d_/x"), "keep me\n");
  harness::write_file(spool("LOGFILE"), "keep me\n");
  harness::write_file(spool("c_gatewa.012"), "keep me\n");
  harness::write_file(spool("c_gatewa.013"), "S D.gateway0013 D.pcnode0013 uucp - D.gateway0013 0666 uucp\r\n");
  harness::write_file(spool("d_gatewa.013"), "keep me\n");
  harness::write_file(spool("d_nodeb1.234"), "keep me\n");  // another neighbour's data, waiting for its job
  for (const char* lines : {"I D.nodeB1234\nC rmail joe\n", "I D.nodeA1234\nO D.nodeB1234\nC rmail joe\n",
                            "I D.gateway0013\nC rmail a!b\n", "I /secret\nC rmail a!b\n", "I C:secret\nC rmail a!b\n", "I d_/x\nC rmail a!b\n",
                            "I D.nodeA1234\nO d_/x\nC rmail joe\n", "I CON\nC rmail joe\n",
                            "I LOGFILE\nC rmail a!b\n", "I D.nodeA1234\nO C.gateway0012\nC rmail joe\n"}) {
    job("1234", lines);
    Output o = pass();
    EXPECT_EQ(o.err, "shell: job x_nodea1.234 names a file that is not one of its data files, not run.\n") << lines;
    EXPECT_FALSE(harness::exists(spool("x_nodea1.234"))) << lines;
  }
  for (const char* kept :
       {"secret", "spool/d_/x", "spool/LOGFILE", "spool/c_gatewa.012", "spool/d_gatewa.013", "spool/d_nodeb1.234"}) {
    EXPECT_EQ(harness::read_file(drive / kept), "keep me\n") << kept;
  }
  EXPECT_FALSE(harness::exists(mailbox("joe")));
  EXPECT_TRUE(harness::list_dir(drive / "spool/usr").empty());
}

// Two data files whose names met in the 8.3 mapping: the second was stored
// under a free name and noted; each job reads its own, and the note goes
// with the file.
TEST_F(JobRunTest, EachJobFindsItsOwnDataFileAfterTheirNamesMet) {
  harness::write_file(spool("x_nodea0.002"), "U uucp nodea\nI D.nodeAN0001\nC rmail joe\n");
  harness::write_file(spool("x_nodea0.$01"), "U uucp nodea\nI D.nodeAN1001\nC rmail ann\n");
  harness::write_file(spool("d_nodean.001"), "Subject: for joe\n\n");
  harness::write_file(spool("d_nodean.$01"), "Subject: for ann\n\n");
  harness::write_file(spool("uunames.lst"), "X.nodeAN1002 x_nodea0.$01\r\nD.nodeAN1001 d_nodean.$01\r\n");
  pass();
  EXPECT_NE(harness::read_file(mailbox("joe")).find("Subject: for joe\n"), std::string::npos);
  EXPECT_NE(harness::read_file(mailbox("ann")).find("Subject: for ann\n"), std::string::npos);
  EXPECT_TRUE(spool_files().empty()) << ::testing::PrintToString(spool_files());  // the note went too
}

// The pass reads the work files once; mail that one of its jobs queues for
// the mail server is still no input for a later job of the same pass.
TEST_F(JobRunTest, MailQueuedInThePassIsNoInputForALaterJob) {
  harness::write_file(drive / "conf/SEQF", "5\n");
  job("1001", "");
  job("1002", "");
  std::vector<std::string> order;  // the jobs in the order the pass meets them
  DirHandle* dir = open_dir("\\spool");
  for (DirEntry* e; (e = read_dir(dir)) != nullptr;)
    if (e->name[0] == 'x') order.push_back(e->name);
  close_dir(dir);
  ASSERT_EQ(order.size(), 2u);
  harness::write_file(spool(order[0]), rmail_job(order[0].substr(7, 1) + order[0].substr(9), "far!bob"));
  harness::write_file(spool(order[1]), "U uucp nodea\nI D.gateway0005\nC rmail joe\n");
  Output o = pass();
  EXPECT_EQ(o.err, "shell: job " + order[1] + " names a file that is not one of its data files, not run.\n");
  EXPECT_FALSE(harness::exists(mailbox("joe")));
  EXPECT_NE(harness::read_file(spool("d_gatewa.005")).find("Subject: hi"), std::string::npos);
  EXPECT_TRUE(harness::exists(spool("c_gatewa.005")));
}

// A news job whose batch cannot be stored this time (here a file stands
// where the news tree goes) stays whole for the next pass, which stores it.
TEST_F(JobRunTest, RnewsJobStoresItsBatchOrStays) {
  job("1234", "I D.nodeA1234\nC rnews\n", "#! rnews 5\nhello");
  harness::write_file(spool("usr"), "in the way\n");
  Output o = pass();
  EXPECT_NE(o.err.find("shell: job x_nodea1.234 stays for the next pass: its news could not be stored"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(spool_files(), (std::vector<std::string>{"d_nodea1.234", "usr", "x_nodea1.234"}));
  dos_unlink("usr");
  pass();
  EXPECT_EQ(spool_files(), std::vector<std::string>{"usr"});
}

TEST_F(JobRunTest, TraceLinesAtHighDebugLevels) {
  harness::write_file(drive / "spool/LOGFILE", "");
  session.log_stream = dos_fopen("\\spool\\LOGFILE", "a", 't');
  session.debuglevel = 9;
  job("1234", "I D.nodeA1234\nC rmail joe ann\n");
  Output o = pass();
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
  EXPECT_NE(o.err.find("shell: args: 3, rmail\nshell: args: 2, joe\nshell: args: 1, ann\n"),
            std::string::npos) << o.err;
  std::string log = harness::read_log(drive / "spool/LOGFILE");
  EXPECT_TRUE(std::regex_search(log, std::regex("jobrun:x_nodea1.234 [1-9][0-9]*\r\n")));
  EXPECT_NE(log.find("jobrun: I D.nodeA1234\r\njobrun: C rmail joe ann\r\n"), std::string::npos);
  EXPECT_NE(log.find("xqt: rmail joe ann\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("xqt: rmail joe ann\r\n\r\n"), std::string::npos) << log;
}

// Whatever single host call of a pass fails (a job file that cannot be
// opened or read, an input that cannot be opened now, a mailbox that cannot
// be written...), the jobs it could not finish stay, and after the next
// pass each message is in its mailbox exactly once and no job is left.
// A neighbour's data file whose name ends in 'q' and two digits
// (D.nodeAq12: d_nodeaq.q12) is its data, not a leftover of the node's:
// start-up keeps it and its job delivers the mail. A note rewrite killed
// before its temporary took the note's place leaves the old note whole and
// the temporary, which the next start removes; the job of a file kept under
// a free name still finds it.
TEST_F(JobRunTest, NeighbourNamesAndKilledNoteRewritesSurviveStartUp) {
  harness::write_file(spool("x_nodea0.$01"), "U uucp nodea\nI D.nodeAq12\nC rmail joe\n");
  harness::write_file(spool("d_nodeaq.q12"), "Subject: q12\n\n");
  harness::write_file(spool("x_nodeaq.123"), "U uucp nodea\nI D.nodeAN1001\nC rmail ann\n");
  harness::write_file(spool("d_nodean.$01"), "Subject: for ann\n\n");
  harness::write_file(spool("uunames.lst"), "X.nodeAN1002 x_nodea0.$01\r\nD.nodeAN1001 d_nodean.$01\r\n");
  harness::write_file(spool("uun00042.tmp"), "X.nodeAN1002 x_no");  // the killed rewrite
  for (const std::string& name : spool_files()) {
    std::filesystem::path p = spool(name);
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  }
  capture([] { repair_own_names(); });
  EXPECT_FALSE(harness::exists(spool("uun00042.tmp")));
  Output o = pass();
  EXPECT_EQ(copies("joe"), 1) << o.err;
  EXPECT_EQ(copies("ann"), 1) << o.err;
  EXPECT_TRUE(spool_files().empty()) << ::testing::PrintToString(spool_files());
}

class JobPassFaults : public JobRunTest, public fault_loop::Path {
 protected:
  void set_up() override {
    for (const char* dir : {"spool", "mail"})
      for (const auto& f : harness::list_dir(drive / dir)) std::remove((drive / (std::string(dir) + "/" + f)).c_str());
    job("1234", rmail_job("1234", "joe"));
    job("1235", rmail_job("1235", "ann"));
  }
  // The log of both runs: a data file left after its job names itself.
  std::string logged;
  void run() override {
    session.log_stream = dos_fopen("\\tmp\\log", "w", 'b');
    session.debuglevel = 1;
    capture([] { run_jobs(); });
    session.debuglevel = 0;
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
    logged = harness::read_log(drive / "tmp/log");
  }
  void run_again() override { capture([] { run_jobs(); }); }
  void check() override {
    EXPECT_EQ(copies("joe"), 1);
    EXPECT_EQ(copies("ann"), 1);
    for (const std::string& left : spool_files())
      EXPECT_NE(logged.find("xqt: can't remove " + left), std::string::npos) << left << " left unsaid:\n" << logged;
  }
};

TEST_F(JobPassFaults, AFailingCallLosesNoMessageAndDeliversNoneTwice) {
  EXPECT_GT(fault_loop::over_every_call(*this), 50);
}

}  // namespace
