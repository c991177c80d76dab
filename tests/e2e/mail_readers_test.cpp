// Mailboxes the node writes, read by the host's own mail readers: Debian's
// mailx, mutt, GNU mailutils and Python's mailbox module each find every
// message whole, and a look that changes nothing leaves the file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_node.h"

namespace {

// Three messages with what trips a reader: a body line that begins with
// "From ", a last line without its line end, a message without a header.
const std::vector<std::string> kMessages = {
    "Subject: one\n\nFrom the start of a line\nplain text\n",
    "Subject: two\n\nno line end",
    "just text, no header\n",
};
// What a reader shows as each message's body.
const std::vector<std::string> kBodies = {
    ">From the start of a line\nplain text\n",
    "no line end\n",
    "just text, no header\n",
};

bool installed(const char* program) { return access(program, X_OK) == 0; }

class MailReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    mode_t was = umask(022);
    for (const std::string& m : kMessages) ASSERT_EQ(node.send_mail({"user"}, m).status, 0);
    umask(was);
    box = node.root() + "/usr/mail/user";
    written = harness::read_file(box);
  }
  // Runs a reader; the mailbox must be as it was afterwards.
  harness::Result read_with(const std::vector<std::string>& argv, const std::string& input = "") {
    harness::Result r = harness::run(argv, {{"HOME", tmp.path()}, {"TERM", "vt100"}}, 30, tmp.path(), input);
    EXPECT_EQ(harness::read_file(box), written) << argv[0] << " changed the mailbox";
    return r;
  }

  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", e2e::NodeSetup{}};
  std::string box, written;
};

TEST_F(MailReaders, ANewMailboxIsTheOwnersAlone) {
  struct stat st;
  ASSERT_EQ(stat(box.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MailReaders, PythonsMailboxModuleSeesEveryMessageWhole) {
  if (!installed("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  harness::Result r = read_with({"/usr/bin/python3", "-c",
                                 "import mailbox, sys\n"
                                 "for m in mailbox.mbox(sys.argv[1]):\n"
                                 "    sys.stdout.write('<' + m.get_payload() + '>')\n",
                                 box});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const std::string& b : kBodies) expected += "<" + b + ">";
  EXPECT_EQ(r.out, expected);
}

TEST_F(MailReaders, MailxSeesEveryMessageWhole) {
  if (!installed("/usr/bin/bsd-mailx")) GTEST_SKIP() << "bsd-mailx is not installed";
  // "x" leaves without saving anything.
  harness::Result r = read_with({"/usr/bin/bsd-mailx", "-N", "-n", "-f", box}, "p 1\np 2\np 3\np 4\nx\n");
  EXPECT_NE(r.out.find("3 messages"), std::string::npos) << r.out;
  for (size_t i = 0; i < kBodies.size(); ++i) {
    std::string start = "Message " + std::to_string(i + 1) + ":\n";
    size_t at = r.out.find(start), next = r.out.find("Message " + std::to_string(i + 2) + ":\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string shown = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_NE(shown.find("\n\n" + kBodies[i]), std::string::npos) << shown;
  }
  EXPECT_EQ(r.out.find("Message 4:"), std::string::npos) << r.out;
}

TEST_F(MailReaders, MuttSeesEveryMessageWhole) {
  if (!installed("/usr/bin/mutt") || !installed("/usr/bin/script")) GTEST_SKIP() << "mutt is not installed";
  // mutt wants a terminal: script gives it one. It pipes every message, as
  // it sees them, to a file, and leaves read-only. (Without a folder
  // directory it would first ask to make one.)
  harness::make_dirs(tmp / "Mail");
  std::string piped = tmp / "piped";
  std::string keys = "<tag-pattern>~A<enter><tag-prefix><pipe-message>cat >> " + piped + "<enter><exit>";
  read_with({"/usr/bin/script", "-qec",
             "mutt -n -F /dev/null -R -f " + box + " -e 'set pipe_split=yes pipe_decode=no wait_key=no' -e 'push \"" +
                 keys + "\"'",
             "/dev/null"});
  std::string got = harness::read_file(piped);
  EXPECT_EQ(e2e::strip_delivery_lines(got), e2e::strip_delivery_lines(written)) << got;
  size_t starts = 0;
  for (size_t at = got.find("From user "); at != std::string::npos; at = got.find("From user ", at + 1)) ++starts;
  EXPECT_EQ(starts, kMessages.size()) << got;
}

TEST_F(MailReaders, MailutilsCountsEveryMessage) {
  if (!installed("/usr/bin/messages.mailutils")) GTEST_SKIP() << "mailutils is not installed";
  harness::Result r = read_with({"/usr/bin/messages.mailutils", box});
  EXPECT_NE(r.out.find(": 3\n"), std::string::npos) << r.out;
}

}  // namespace
