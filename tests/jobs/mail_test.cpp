// rmail: mailboxes, "Forward to", forwarding jobs for the mail server, and
// the words of a job that must not reach the file system.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "jobs/jobs_fixture.h"
#include "jobs/mail.h"
#include "local/temp.h"
#include "platform/fault.h"

namespace {

// Accepts a time such as "Tue Jan 05 10:30:00 1988". The day needs two digits, so a day padded
// with a blank would not match. The ranges are loose: a 39th day would pass.
const std::string kTime = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";
// The two lines each copy begins with: "From", its sender and the time
// (and "remote from" this node in a copy sent on), then "Received:".
const std::string kHeader =
    "From \\S+ " + kTime + "( remote from \\S+)?\nReceived: by pcnode\\.uucp \\(lettro\\) " + kTime + "\n";

// The search resumes one character after a match begins, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What a mailbox holds after the two header lines of each copy.
std::string bodies(const std::string& box) {
  // One bar stands for one copy, so "|x\n|y\n" means two deliveries. A header that departs from
  // kHeader is not replaced and shows up in the comparison, which lets the tests compare exact
  // text although the time varies.
  return std::regex_replace(box, std::regex(kHeader), "|");
}

// Runs deliver_mail as a job would, with the message on standard input and the command as a word
// list, and gives access to the sequence file and to the files left on the drive.
class MailTest : public JobsTest {
 protected:
  // `w` has to outlive the call, because the words handed to deliver_mail point into its line.
  // Pass -1 as `result` where some recipient is expected to fail; a mismatch is reported but the
  // test goes on.
  Output rmail(const std::string& command, const std::string& message, int result = 0) {
    stdin_holds(message);
    Words w(command);
    return capture([&] { EXPECT_EQ(deliver_mail(w.count(), w.words()), result); });
  }
  // The number is written here with a bare line feed. After a delivery the handler's own version
  // ends in "\r\n", which is why the tests expect texts such as "13\r\n".
  void seq_holds(const std::string& number) { harness::write_file(drive / "conf/SEQF", number + "\n"); }
  std::string seq() const { return harness::read_file(drive / "conf/SEQF"); }

  // Paths are given from the drive's root, as in "/mail/joe", and directories are left out.
  // Sorting is needed because the iterator promises no order.
  std::vector<std::string> all_files() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive.path())) {
      if (e.is_regular_file()) files.push_back(e.path().string().substr(drive.path().size()));
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// Each copy: its "From " and "Received:" lines, the message with its
// "From " lines quoted, and the empty line that ends it, so that every
// reader finds the next "From " line; a new mailbox is its owner's alone.
TEST_F(MailTest, LocalDeliveryAppendsCopiesInTheMailboxFormat) {
  mode_t was = umask(022);
  rmail("rmail joe", "Subject: hi\n\nbody\nFrom here on\n");
  rmail("rmail joe", "Subject: again\n\nno line end");
  umask(was);
  std::string box = harness::read_file(mailbox("joe"));
  EXPECT_TRUE(std::regex_match(box, std::regex(kHeader + "Subject: hi\n\nbody\n>From here on\n\n" +
                                               kHeader + "Subject: again\n\nno line end\n\n")))
      << box;
  struct stat st;
  ASSERT_EQ(stat(mailbox("joe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(harness::list_dir(drive / "tmp").size() == 1) << "only the test's stdin file stays";
}

// A mailbox written before that rule (or by another program) may end
// without its empty line, or without a line end at all: the next copy
// puts the missing ones first. Its mode stays as the owner set it.
TEST_F(MailTest, ACopyIsSeparatedFromWhatTheMailboxHolds) {
  struct Case {
    std::string before, gap;
  } cases[] = {
      {"From uucp Tue Dec 22 13:38:17 2026\nSubject: old\n\nold\n", "\n"},
      {"From uucp Tue Dec 22 13:38:17 2026\nSubject: old\n\nold", "\n\n"},
      {"From uucp Tue Dec 22 13:38:17 2026\nSubject: old\n\nold\n\n", ""},
      {"\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    harness::write_file(mailbox("joe"), c.before);
    chmod(mailbox("joe").c_str(), 0640);
    rmail("rmail joe", "Subject: new\n\nnew\n");
    std::string box = harness::read_file(mailbox("joe"));
    EXPECT_EQ(box.substr(0, c.before.size() + c.gap.size()), c.before + c.gap) << c.before;
    EXPECT_TRUE(std::regex_match(box.substr(c.before.size() + c.gap.size()),
                                 std::regex(kHeader + "Subject: new\n\nnew\n\n")))
        << box;
    struct stat st;
    ASSERT_EQ(stat(mailbox("joe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST_F(MailTest, HeaderIsEndedByABlankLineAndLeftAloneAfterIt) {
  const std::string long_field = "X-Long: " + std::string(600, 'a') + "\n";
  struct Case {
    const char* what;
    std::string message, stored;
  } cases[] = {
      {"blank line missing", "Subject: x\nbody\n", "Subject: x\n\nbody\n"},
      {"no header at all", "just text\nSubject: y\n", "\njust text\nSubject: y\n"},
      {"body left as it is", "Subject: x\n\nkey: value\n\nFrom me\n", "Subject: x\n\nkey: value\n\n>From me\n"},
      {"UUCP envelope: taken for the sender", "From joe Tue Jan 05 10:30:00 1988 remote from nodea\nSubject: x\n\nhi\n",
       "Subject: x\n\nhi\n"},
      {"a second From line is quoted", "From joe Tue Jan 05 10:30:00 1988\nFrom x\nSubject: x\n\nhi\n",
       "\n>From x\nSubject: x\n\nhi\n"},
      {"long header field", long_field + "\nbody\n", long_field + "\nbody\n"},
      {"folded header field", "To: a,\n  b\nSubject: x\n\nhi\n", "To: a,\n  b\nSubject: x\n\nhi\n"},
      {"DOS line ends", "Subject: x\r\n\r\nhi\r\n", "Subject: x\r\n\r\nhi\r\n"},
      {"NUL bytes kept", std::string("Subject: x\n\na\0b\n", 16), std::string("Subject: x\n\na\0b\n", 16)},
      {"one character kept", "Subject: x\nQ", "Subject: x\n\nQ\n"},
      {"empty message", "", ""},
  };
  for (const auto& c : cases) {
    dos_unlink("\\mail\\joe");
    rmail("rmail joe", c.message);
    EXPECT_EQ(bodies(harness::read_file(mailbox("joe"))), "|" + c.stored + "\n") << c.what;
  }
}

// A recipient that can be no mailbox of MAILDIR is refused with its reason
// (on the standard output and in the log) and creates nothing; the others
// are served, 8-bit names among them.
TEST_F(MailTest, RecipientsThatCanBeNoMailboxAreRefusedWithTheirReason) {
  struct Case {
    const char* recipient;
    const char* reason;
  } cases[] = {
      {"..\\evil", "names a path"},      {"../../etc/evil", "names a path"},  {"c:evil", "names a path"},
      {"\\tmp\\evil", "names a path"},  {"a/b", "names a path"},            {"pcnode!..\\evil", "names a path"},
      {"con", "names a device"},         {"Nul.txt", "names a device"},      {"lpt1", "names a device"},
      {"COM3", "names a device"},        {"clock$", "names a device"},       {"*", "holds a wildcard"},
      {"jo?", "holds a wildcard"},       {".", "begins or ends with a dot"}, {"..", "begins or ends with a dot"},
      {".profile", "begins or ends with a dot"}, {"joe.", "begins or ends with a dot"},
      {"a|b", "holds a character no file name may hold"}, {"a\x7f", "holds a character no file name may hold"},
  };
  std::string command = "rmail joe ann j\xc3\xb6rg compost";
  for (const auto& c : cases) command += std::string(" ") + c.recipient;
  session.debuglevel = 1;
  session.log_stream = dos_fopen("\\spool\\LOGFILE", "a", 't');
  Output o = rmail(command, "Subject: hi\n\nbody\n", -1);
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
  std::string log = harness::read_log(spool("LOGFILE"));
  for (const auto& c : cases) {
    std::string line = std::string("not delivered to ") + c.recipient + ": it " + c.reason + "\n";
    EXPECT_NE(o.out.find("lettro: " + line), std::string::npos) << line << o.out;
    // The log shows the neighbour's bytes escaped, DEL as \x7f.
    std::string logged = std::regex_replace(line.substr(0, line.size() - 1), std::regex("\x7f"), "\\x7f");
    EXPECT_NE(log.find("rmail: " + logged + "\r\n"), std::string::npos) << line << log;
  }
  EXPECT_STREQ(mail_kept_recipients(), "");  // refused for good, not kept
  EXPECT_EQ(all_files(), (std::vector<std::string>{"/mail/ann", "/mail/compost", "/mail/joe", "/mail/j\xc3\xb6rg",
                                                    "/spool/LOGFILE", "/spool/dead.ltr", "/tmp/stdin"}));
}

// The message for refused recipients goes back to its sender: a job for
// the neighbour that sent it, from MAILER-DAEMON, naming each recipient
// with its reason and holding the message's header, not its body.
TEST_F(MailTest, RefusedMailGoesBackToItsSender) {
  seq_holds("12");
  Output o = rmail("rmail joe con * .",
                   "From joe Tue Jan 05 10:30:00 1988 remote from nodea\nSubject: hi\nMessage-ID: <1@nodea>\n\n"
                   "the secret body\n",
                   -1);
  EXPECT_EQ(bodies(harness::read_file(mailbox("joe"))),
            "|Subject: hi\nMessage-ID: <1@nodea>\n\nthe secret body\n\n");
  EXPECT_EQ(harness::list_dir(drive / "mail"), (std::vector<std::string>{"joe"}));
  EXPECT_EQ(harness::list_dir(drive / "spool"),
            (std::vector<std::string>{"c_nodea0.012", "d_nodea0.012", "d_pcnode.012"}));
  EXPECT_EQ(harness::read_file(spool("d_pcnode.012")),
            "U MAILER-DAEMON pcnode\nF D.pcnode0012\nI D.pcnode0012\nC rmail joe\n");
  std::string bounce = harness::read_file(spool("d_nodea0.012"));
  EXPECT_TRUE(std::regex_match(
      bounce, std::regex("From MAILER-DAEMON " + kTime + " remote from pcnode\nReceived: [^\n]*\n"
                         "From: MAILER-DAEMON@pcnode\\.uucp\nTo: nodea!joe\n"
                         "Subject: Returned mail: not delivered to con \\* \\.\n\n"
                         "[^]*    con: it names a device\n    \\*: it holds a wildcard\n"
                         "    \\.: it begins or ends with a dot\n[^]*"
                         "\nSubject: hi\nMessage-ID: <1@nodea>\n")))
      << bounce;
  EXPECT_EQ(bounce.find("secret"), std::string::npos);
  EXPECT_STREQ(mail_kept_recipients(), "");
  EXPECT_EQ(harness::list_dir(drive / "tmp"), (std::vector<std::string>{"stdin"}));
}

// Where the mail cannot go back (sent here by the user, returned mail
// itself, a sender nobody knows), it is kept in the spool's dead.ltr, a
// mailbox whose X-Not-Delivered field tells whom it missed and why.
TEST_F(MailTest, RefusedMailThatCannotGoBackIsKept) {
  struct Case {
    const char* what;
    const char* neighbour;
    std::string message;
    const char* why;
  } cases[] = {
      {"sent here", "", "Subject: a\n\nbody\n", "it was sent here, not by a neighbour"},
      {"returned mail", "nodea", "From MAILER-DAEMON Tue Jan 05 10:30:00 1988 remote from nodea\nSubject: b\n\nx\n",
       "it is returned mail itself"},
      {"no sender", "nodea", "Subject: c\n\nbody\n", "its sender is not known"},
  };
  std::string kept;
  for (const auto& c : cases) {
    snprintf(session.remote_name, sizeof session.remote_name, "%s", c.neighbour);
    Output o = rmail("rmail con joe", c.message, -1);
    EXPECT_NE(o.out.find(std::string("lettro: mail for con kept in \\spool\\dead.ltr (") + c.why + ")\n"),
              std::string::npos)
        << o.out;
    std::string box = harness::read_file(spool("dead.ltr"));
    EXPECT_NE(box.find(std::string("\nX-Not-Delivered: con (it names a device); not returned: ") + c.why + "\n"),
              std::string::npos)
        << c.what << box;
  }
  EXPECT_EQ(count_of(harness::read_file(spool("dead.ltr")), "\n\nFrom "), 2);
  EXPECT_EQ(harness::list_dir(drive / "mail"), (std::vector<std::string>{"joe"}));
  EXPECT_STREQ(mail_kept_recipients(), "");
}

// "Forward to" names a mailbox of MAILDIR or a mail address, which gets
// the mail as a remote recipient would; a line that names a path or a
// device keeps the mail in the mailbox that holds it.
TEST_F(MailTest, ForwardToLinesNameAMailboxOrAnAddress) {
  harness::write_file(mailbox("ann"), "Forward to bob\n");
  harness::write_file(mailbox("bob"), "Forward to x!y\r\n");  // a line end from a DOS editor
  harness::write_file(mailbox("dan"), "Forward to eve\n");
  for (const char* bad : {"\\tmp\\kept", "..\\conf\\SEQF", "c_gatewa.001/../../x", "con", ""}) {
    harness::write_file(mailbox("cat"), std::string("Forward to ") + bad + "\n");
    Output o = rmail("rmail cat", "Subject: hi\n\nbody\n");
    EXPECT_EQ(bodies(harness::read_file(mailbox("cat"))),
              std::string("Forward to ") + bad + "\n\n|Subject: hi\n\nbody\n\n") << bad;
    EXPECT_NE(o.out.find("names no mailbox nor mail address, delivered there"), std::string::npos) << o.out;
  }
  EXPECT_FALSE(harness::exists(drive / "tmp/kept"));
  seq_holds("12");
  rmail("rmail ann dan", "Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::read_file(mailbox("ann")), "Forward to bob\n");
  EXPECT_EQ(harness::read_file(mailbox("bob")), "Forward to x!y\r\n");
  EXPECT_FALSE(harness::exists(mailbox("x!y")));
  EXPECT_EQ(bodies(harness::read_file(mailbox("eve"))), "|Subject: hi\n\nbody\n\n");
  EXPECT_NE(harness::read_file(spool("d_pcnode.012")).find("\nC rmail x!y\n"), std::string::npos);
  EXPECT_EQ(bodies(harness::read_file(spool("d_gatewa.012"))), "|Subject: hi\n\nbody\n");
}

// ann and bob point at each other, and me at itself. Either ann or bob may end up with the copy,
// so the two boxes are counted together; one complaint for each loop gives 2.
TEST_F(MailTest, ForwardingThatGoesRoundDeliversOnceAndSaysSo) {
  for (auto [from, to] : {std::pair{"ann", "bob"}, {"bob", "ann"}, {"me", "me"}}) {
    harness::write_file(mailbox(from), std::string("Forward to ") + to + "\n");
  }
  Output o = rmail("rmail ann me", "Subject: hi\n\nbody\n");
  std::string all = harness::read_file(mailbox("ann")) + harness::read_file(mailbox("bob"));
  EXPECT_EQ(count_of(all, "\nSubject: hi\n"), 1);
  EXPECT_EQ(count_of(harness::read_file(mailbox("me")), "\nSubject: hi\n"), 1);
  EXPECT_EQ(count_of(o.out, "forwarding loop"), 2) << o.out;
}

TEST_F(MailTest, RemoteRecipientsBecomeOneForwardingJob) {
  seq_holds("12");
  rmail("rmail a!b joe e%f g@h", "Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::list_dir(drive / "spool"),
            (std::vector<std::string>{"c_gatewa.012", "d_gatewa.012", "d_pcnode.012"}));
  EXPECT_EQ(bodies(harness::read_file(spool("d_gatewa.012"))), "|Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::read_file(spool("d_pcnode.012")),
            "U uucp pcnode\nF D.pcnode0012\nI D.pcnode0012\nC rmail a!b e%f g@h\n");
  EXPECT_EQ(harness::read_file(spool("c_gatewa.012")),
            "S D.gateway0012 D.pcnode0012 uucp - D.gateway0012 0666 uucp\r\n"
            "S D.pcnode0012 X.pcnode0012 uucp - D.pcnode0012 0666 uucp\r\n");
  EXPECT_EQ(bodies(harness::read_file(mailbox("joe"))), "|Subject: hi\n\nbody\n\n");
  EXPECT_EQ(seq(), "13\r\n");
}

// A message passed on to a neighbour keeps its bytes: no quoting, no
// header mended, no line end added; only its envelope line is replaced by
// this node's "From " and "Received:" lines.
TEST_F(MailTest, MailForANeighbourKeepsItsBytes) {
  const std::string cases[] = {
      "Subject: x\n\nFrom the start\n>From quoted\nend",
      "no header\r\nFrom x\r\n",
      std::string("Subject: x\nbody\0with NUL\n", 26),
      "",
  };
  int number = 12;
  for (const std::string& message : cases) {
    seq_holds(std::to_string(number));
    rmail("rmail far!bob", "From joe Tue Jan 05 10:30:00 1988 remote from nodea\n" + message);
    char data[16];
    snprintf(data, sizeof data, "d_gatewa.%03d", number++);
    std::string queued = harness::read_file(spool(data));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(queued, m, std::regex("^From nodea!joe " + kTime +
                                                        " remote from pcnode\nReceived: [^\n]*\n")))
        << queued;
    EXPECT_EQ(queued.substr(m.length()), message);
  }
}

// An address whose first hop is a neighbour of the systems file goes to
// that neighbour without its name; the rest go to the mail server. Each
// copy's "From" line and the execute file's U line name the sender of the
// envelope.
TEST_F(MailTest, NeighboursTakeTheirOwnMailAndTheSenderTravels) {
  seq_holds("12");
  harness::write_file(drive / "conf/systems", "taylor Any COM1 DIR 9600 g\nhub Any COM2 DIR 9600 g\n");
  rmail("rmail taylor!tuser far!bob taylor!x!y hub!ann taylor!",
        "From joe Tue Jan 05 10:30:00 1988 remote from nodea\nSubject: hi\n\nbody\n");
  EXPECT_EQ(harness::list_dir(drive / "spool"),
            (std::vector<std::string>{"c_gatewa.012", "c_hub001.014", "c_taylor.013", "d_gatewa.012", "d_hub001.014",
                                      "d_pcnode.012", "d_pcnode.013", "d_pcnode.014", "d_taylor.013"}));
  EXPECT_EQ(harness::read_file(spool("d_pcnode.012")),
            "U nodea!joe pcnode\nF D.pcnode0012\nI D.pcnode0012\nC rmail far!bob taylor!\n");
  EXPECT_EQ(harness::read_file(spool("d_pcnode.013")),
            "U nodea!joe pcnode\nF D.pcnode0013\nI D.pcnode0013\nC rmail tuser x!y\n");
  EXPECT_EQ(harness::read_file(spool("c_taylor.013")),
            "S D.taylor0013 D.pcnode0013 uucp - D.taylor0013 0666 uucp\r\n"
            "S D.pcnode0013 X.pcnode0013 uucp - D.pcnode0013 0666 uucp\r\n");
  EXPECT_NE(harness::read_file(spool("d_pcnode.014")).find("C rmail ann\n"), std::string::npos);
  std::string message = harness::read_file(spool("d_taylor.013"));
  EXPECT_TRUE(std::regex_match(message, std::regex("From nodea!joe " + kTime + " remote from pcnode\n"
                                                   "Received: [^\n]*\nSubject: hi\n\nbody\n")))
      << message;
}

TEST_F(MailTest, AddressesThroughThisNodeStartAtTheNextHop) {
  seq_holds("12");
  rmail("rmail pcnode!joe pcnode!pcnode!ann pcnode!far!bob pcnodex!cat", "Subject: hi\n\nbody\n");
  EXPECT_EQ(bodies(harness::read_file(mailbox("joe"))), "|Subject: hi\n\nbody\n\n");
  EXPECT_EQ(bodies(harness::read_file(mailbox("ann"))), "|Subject: hi\n\nbody\n\n");
  EXPECT_EQ(harness::read_file(spool("d_pcnode.012")),
            "U uucp pcnode\nF D.pcnode0012\nI D.pcnode0012\nC rmail far!bob pcnodex!cat\n");
}

TEST_F(MailTest, EveryBatchHasSpoolFilesOfItsOwn) {
  seq_holds("12");
  std::string command = "rmail";
  // With its blank an address takes 22 characters. Five make 110, six would make 132 and pass the
  // limit of 128 checked below, so ten addresses need two batches of five.
  for (int i = 0; i < 10; ++i) command += " host" + std::to_string(i) + "!u-with-long-nam";  // 21
  rmail(command, "Subject: hi\n\nbody\n");
  for (const char* execute : {"d_pcnode.012", "d_pcnode.013"}) {
    std::string x = harness::read_file(spool(execute));
    size_t c = x.find("C rmail ");
    ASSERT_NE(c, std::string::npos) << execute;
    EXPECT_EQ(count_of(x.substr(c), "!"), 5) << x;
    // Takes off the 8 characters of "C rmail " and the final line end, leaving the address list
    // with its leading blank.
    EXPECT_LE(x.size() - c - 8 - 1, 128u);
  }
  for (const char* message : {"d_gatewa.012", "d_gatewa.013"}) {
    EXPECT_EQ(bodies(harness::read_file(spool(message))), "|Subject: hi\n\nbody\n") << message;
  }
  EXPECT_EQ(seq(), "14\r\n");
}

// Local names keep three digits of the number, so jobs 1000 apart meet. Number 12 is given up, 13
// is used and 14 is left for the next job.
TEST_F(MailTest, NamesInUseAreNeverOverwritten) {
  seq_holds("12");
  harness::write_file(spool("c_gatewa.012"), "an older job\n");  // e.g. number 1012
  rmail("rmail a!b", "Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::read_file(spool("c_gatewa.012")), "an older job\n");
  EXPECT_NE(harness::read_file(spool("c_gatewa.013")), "");
  EXPECT_EQ(seq(), "14\r\n");
}

TEST_F(MailTest, MailServerAndNodeWithTheSameLocalNamesKeepTwoFiles) {
  settings.nodename = "gatewa2";  // both give d_gatewa.012
  settings.mailserv = "gatewa1";
  seq_holds("12");
  rmail("rmail a!b", "Subject: hi\n\nbody\n");
  EXPECT_EQ(bodies(harness::read_file(spool("d_gatewa.012"))), "|Subject: hi\n\nbody\n");
  EXPECT_EQ(harness::read_file(spool("d_gatewa.013")),
            "U uucp gatewa2\nF D.gatewa20012\nI D.gatewa20012\nC rmail a!b\n");
  EXPECT_EQ(harness::read_file(spool("c_gatewa.012")),
            "S D.gatewa10012 D.gatewa20012 uucp - D.gatewa10012 0666 uucp\r\n"
            "S D.gatewa20013 X.gatewa20012 uucp - D.gatewa20013 0666 uucp\r\n");
}

// A delivered mail takes no sequence number: only what it queues for a
// neighbour does.
TEST_F(MailTest, AJobWithoutRecipientsTakesNoNumberAndLeavesNothing) {
  seq_holds("7");
  rmail("rmail", "Subject: hi\n\nbody\n");
  EXPECT_EQ(seq(), "7\n");
  EXPECT_EQ(all_files(), (std::vector<std::string>{"/conf/SEQF", "/tmp/stdin"}));
}

TEST_F(MailTest, FailuresAreReportedOnTheirStreams) {
  harness::make_dirs(mailbox("dirbox"));  // cannot be appended to
  Output o = rmail("rmail dirbox a-name-that-makes-the-path-too-long joe", "Subject: hi\n\nbody\n", -1);
  EXPECT_EQ(o.out,
            "lettro: cannot append to \\mail\\dirbox\n"
            "lettro: not delivered to a-name-that-makes-the-path-too-long: it makes a mailbox path longer than 31 "
            "characters\n"
            "lettro: mail for a-name-that-makes-the-path-too-long kept in \\spool\\dead.ltr (its sender is not "
            "known)\n");
  EXPECT_NE(o.err.find("lettro: cannot append to \\mail\\dirbox: Permission denied\n"), std::string::npos) << o.err;
  EXPECT_STREQ(mail_kept_recipients(), " dirbox");
  EXPECT_NE(harness::read_file(mailbox("joe")), "");

  settings.tempdir = "\\missing";
  stdin_holds("Subject: hi\n\nbody\n");
  Words w("rmail joe");
  o = capture([&] { EXPECT_EQ(deliver_mail(w.count(), w.words()), -1); });
  EXPECT_EQ(o.err, "lettro: can't open \\missing\n");
  EXPECT_STREQ(mail_kept_recipients(), " joe");
}

// A delivery that fails at any host call (a full disk, a mailbox that
// cannot be opened) leaves every mailbox and the spool exactly as they were
// for the recipients it keeps, and delivers the others whole: no cut
// message, no copy half there.
TEST_F(MailTest, AFailedDeliveryLeavesTheMailboxAsItWas) {
  const std::string old_mail = "From uucp Tue Dec 22 13:38:17 2026\nSubject: old\n\nold body\n";
  int joe_kept = 0, far_kept = 0;
  // Each round starts from the same mailboxes and an empty spool and fails one host call further
  // on. In a round whose number lies beyond the calls made, nothing fails and everyone must be
  // served.
  for (long call = 1; call <= 60; ++call) {
    harness::write_file(mailbox("joe"), old_mail);
    dos_unlink("\\mail\\ann");
    // The bare names work because SetUp made \spool the current directory.
    for (const auto& name : harness::list_dir(drive / "spool")) dos_unlink(name.c_str());
    stdin_holds("Subject: new\n\n" + std::string(3000, 'x') + "\n");
    Words w("rmail joe ann far!away");
    int result = 0;
    capture([&] {
      // Failing is switched on just around the delivery, so that the test's own file work and the
      // flushing in capture are not hit.
      host_fail_call(call);
      result = deliver_mail(w.count(), w.words());
      host_fail_call(0);
    });
    std::string kept = mail_kept_recipients();
    joe_kept += kept.find(" joe") != std::string::npos;
    far_kept += kept.find(" far!away") != std::string::npos;
    std::string joe = harness::read_file(mailbox("joe")), ann = harness::read_file(mailbox("ann"));
    SCOPED_TRACE("failing call " + std::to_string(call) + ", kept:" + kept);
    EXPECT_EQ(result == 0, kept.empty());
    if (kept.find(" joe") != std::string::npos) {
      EXPECT_EQ(joe, old_mail);
    } else {
      EXPECT_EQ(count_of(joe, "\nSubject: new\n"), 1);
      EXPECT_EQ(joe.substr(0, old_mail.size()), old_mail);
    }
    EXPECT_EQ(ann.empty(), kept.find(" ann") != std::string::npos);
    // A complete job is three files: the command file, the message and the execute file. Any other
    // number counts as not queued, and then the spool must be empty.
    bool queued = harness::list_dir(drive / "spool").size() == 3;
    EXPECT_EQ(!queued, kept.find(" far!away") != std::string::npos) << ::testing::PrintToString(harness::list_dir(drive / "spool"));
    if (!queued) {
      EXPECT_TRUE(harness::list_dir(drive / "spool").empty());
    }
    // Looks at what was added to joe's box and at all of ann's. The start is limited to the box's
    // length because substr throws when it lies past the end.
    for (const std::string& box : {joe.substr(old_mail.size() < joe.size() ? old_mail.size() : joe.size()), ann}) {
      if (!box.empty()) {
        EXPECT_NE(box.find(std::string(3000, 'x') + "\n"), std::string::npos);
      }
    }
  }
  // Guards against a loop that proves nothing: if the failures never touched a mailbox or the
  // spool, the checks above would all pass with nobody kept.
  EXPECT_GT(joe_kept, 2);  // the seam reached the mailbox's opens and writes
  EXPECT_GT(far_kept, 2);
}

// Whichever host call fails while mail for a refused recipient goes back,
// the message is never lost nor half there: the returned mail is queued
// whole, or kept whole in dead.ltr, or the recipient stays in the job for
// the next pass; nothing is left in TEMPDIR that the next run's start-up
// does not remove (a temporary whose removal failed).
TEST_F(MailTest, ReturnedMailIsNeverLostWhicheverCallFails) {
  int returned = 0, kept_dead = 0, kept_in_job = 0;
  for (long call = 1; call <= 160; ++call) {
    for (const auto& name : harness::list_dir(drive / "spool")) dos_unlink(name.c_str());
    dos_unlink("\\mail\\joe");
    stdin_holds("From ann Tue Jan 05 10:30:00 1988 remote from nodea\nSubject: hi\n\nbody\n");
    Words w("rmail joe con");
    capture([&] {
      host_fail_call(call);
      deliver_mail(w.count(), w.words());
      host_fail_call(0);
    });
    SCOPED_TRACE("failing call " + std::to_string(call));
    std::string kept = mail_kept_recipients();
    std::vector<std::string> files = harness::list_dir(drive / "spool");
    bool dead = std::find(files.begin(), files.end(), "dead.ltr") != files.end();
    if (dead) files.erase(std::find(files.begin(), files.end(), "dead.ltr"));
    bool bounce = files.size() == 3;
    EXPECT_TRUE(files.empty() || bounce) << ::testing::PrintToString(files);
    int ways = bounce + dead + (kept.find(" con") != std::string::npos);
    EXPECT_EQ(ways, 1) << "kept:" << kept;
    if (bounce) {
      std::string queued;
      for (const auto& f : files) queued += harness::read_file(spool(f));
      EXPECT_NE(queued.find("C rmail ann\n"), std::string::npos);
      EXPECT_NE(queued.find("\n    con: it names a device\n"), std::string::npos);
    }
    if (dead) {
      EXPECT_NE(harness::read_file(spool("dead.ltr")).find("\nSubject: hi\n\nbody\n\n"), std::string::npos);
    }
    // A temporary whose removal failed stays, as any file a removal of
    // which fails: the next run's start-up removes it.
    std::vector<std::string> temps = harness::list_dir(drive / "tmp");
    std::erase(temps, "stdin");
    EXPECT_LE(temps.size(), 1u) << ::testing::PrintToString(temps);
    for (const auto& t : temps) {
      EXPECT_TRUE(is_temp_name(t.c_str())) << t;
      std::filesystem::remove(drive / ("tmp/" + t));
    }
    returned += bounce;
    kept_dead += dead;
    kept_in_job += kept.find(" con") != std::string::npos;
  }
  EXPECT_GT(kept_dead, 0);  // the seam reached the returned mail's files
  EXPECT_GT(kept_in_job, 0);
  EXPECT_GT(returned, 50);
}

TEST_F(MailTest, DebugLevelSixTracesTheArguments) {
  session.debuglevel = 6;
  Output o = rmail("rmail joe a!b", "Subject: hi\n\nbody\n");
  EXPECT_TRUE(std::regex_search(o.err, std::regex("^lettro: argc 3  \"rmail\" \"joe\" \"a!b\"\nthetime: " +
                                                  kTime + "\n\nlettro: opening \\\\tmp\\\\M[0-9]+\\.T[0-9]+\n")))
      << o.err;
  for (const char* line : {"lettro: arg# 2 joe\n", "lettro: calling sendone joe\n",
                           "lettro: arg# 1 a!b\n", "lettro: send to remote\n",
                           "lettro: sendone: d_gatewa.001\n", "lettro: args 3\n"}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(o.out, "");
}

}  // namespace
