// Sending the files of a work file, against a scripted neighbour: the send
// machine of the driver over the real spool.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault.h"
#include "session/driver.h"
#include "support/harness.h"
#include "support/transfer_trace.h"
#include "tests/transfer/fake_link.h"
#include "transfer/receive.h"
#include "transfer/send.h"
#include "transfer/spool.h"

using fake_link::incoming;
using fake_link::message;
using fake_link::messages_sent;
using Strings = std::vector<std::string>;

namespace {

// A work line as the mail forwarder writes it (CR LF on disk).
std::string work_line(const std::string& source, const std::string& destination) {
  return "S " + source + " " + destination + " uucp - " + source + " 0666 uucp\r\n";
}

std::string command(const std::string& source, const std::string& destination) {
  return "S " + source + " " + destination + " uucp - " + source + " 0666";
}

}  // namespace

class SendTest : public SpoolTest {
 protected:
  // Opens the work file as the scan would.
  void open_work(const std::string& content) {
    harness::write_file(path("c_gatewa.012"), content);
    ASSERT_EQ(scandir(), 'S');
  }
};

TEST_F(SendTest, SendsEveryLineThenRemovesFilesAndWorkFile) {
  // Every file goes byte for byte: CR LF, a Ctrl-Z and what follows it.
  const std::string text = "line one\r\nline two\r\n\x1a";
  harness::write_file(path("d_gatewa.012"), text);
  std::string full(64, 'b');  // exactly one block
  harness::write_file(path("d_pcnode.012"), full);
  open_work(work_line("D.gateway0012", "D.pcnode0012") + work_line("D.pcnode0012", "X.pcnode0012"));
  incoming = {message("SY"), message("CY"), message("SY"), message("CY")};

  EXPECT_EQ(send_files(), 'B');

  std::vector<fake_link::Sent> expected = {
      {command("D.gateway0012", "D.pcnode0012"), 1}, {text, 0}, {"", 0},
      {command("D.pcnode0012", "X.pcnode0012"), 1},  {full, 0},                   {"", 0},
  };
  ASSERT_EQ(fake_link::sent.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fake_link::sent[i].bytes, expected[i].bytes) << i;
    EXPECT_EQ(fake_link::sent[i].kind != 0, expected[i].kind != 0) << i;
  }
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE"}));
  EXPECT_EQ(session.work_stream, nullptr);
  std::string trace = log();
  EXPECT_NE(trace.find("Transfer of D.gateway0012 (d_gatewa.012) completed.  fp=-1\n"), std::string::npos);
  EXPECT_EQ(transfer_trace::letters(trace, "send state: "), "FDZFDZFB");
}

// A hang-up instead of an answer, or a missing confirmation, ends the
// sending and keeps every file.
TEST_F(SendTest, HangUpOrUnconfirmedFileStays) {
  struct Case {
    std::vector<std::string> replies;
  } cases[] = {{{message("HY")}}, {{message("SY"), message("CN5")}}, {{message("SY")}}, {{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies.empty() ? "(link gone)" : c.replies.back());
    fake_link::install();
    harness::write_file(path("d_gatewa.012"), "data");
    open_work(work_line("D.gateway0012", "D.pcnode0012"));
    incoming.assign(c.replies.begin(), c.replies.end());
    EXPECT_EQ(send_files(), 'Y');
    EXPECT_TRUE(harness::exists(path("d_gatewa.012")));
    EXPECT_TRUE(harness::exists(path("c_gatewa.012")));
    dos_fclose(session.work_stream);
    session.work_stream = nullptr;
    if (session.xfer_handle != -1) dos_close(session.xfer_handle);
  }
}

// A file the neighbour refuses (only a 'Y' in second place accepts) holds
// its whole job: the job's later files are not sent, the work file and
// every file it names stay, with the refusal recorded beside it for uuq,
// and the sending goes on with the next work file. The scans pass the held
// job over for the rest of the call.
TEST_F(SendTest, ARefusedFileHoldsItsJobAndTheQueueGoesOn) {
  for (const char* reply : {"SN2", "SN4"}) {
    SCOPED_TRACE(reply);
    for (const auto& name : harness::list_dir(spool_))
      if (name != "LOGFILE") dos_unlink(name.c_str());
    release_held_files();
    fake_link::install();
    for (const char* name : {"d_gatewa.001", "d_gatewa.002", "d_gatewa.003"}) harness::write_file(path(name), name);
    harness::write_file(path("c_gatewa.013"), work_line("D.gateway0003", "D.x3"));
    open_work(work_line("D.gateway0001", "D.x1") + work_line("D.gateway0002", "X.x2"));
    incoming = {message(reply), message("SY"), message("CY")};
    EXPECT_EQ(send_files(), 'B');
    EXPECT_EQ(session.work_stream, nullptr);
    EXPECT_EQ(session.xfer_handle, -1);
    ASSERT_EQ(scandir(), 'S');  // the next job
    EXPECT_STREQ(session.work_name, "c_gatewa.013");
    EXPECT_EQ(send_files(), 'B');
    EXPECT_EQ(scandir(), 'Q');  // the held job is passed over
    EXPECT_EQ(messages_sent(), (Strings{command("D.gateway0001", "D.x1"), command("D.gateway0003", "D.x3")}));
    EXPECT_EQ(harness::list_dir(spool_),
              (Strings{"LOGFILE", "c!gatewa.012", "c_gatewa.012", "d_gatewa.001", "d_gatewa.002"}));
    EXPECT_EQ(harness::read_file(path("c!gatewa.012")), std::string(reply) + " D.gateway0001 D.x1\r\n");
    EXPECT_NE(log().find(std::string("Refused by the neighbour (") + reply +
                         "): D.gateway0001 (d_gatewa.001); work c_gatewa.012 stays queued with all its files."),
              std::string::npos);
  }
  // uuq lists the held job whole, with the refusal.
  harness::write_file(top_ + "/systems", "gateway Any COM1 DIR 9600 g\n");
  harness::Result listed = harness::run({harness::bin("uuq")},
                                        {{"NAME", "u"}, {"NODENAME", "pcnode"}, {"SPOOLDIR", spool_},
                                         {"CONFDIR", top_}, {"PC_DRIVE_ROOT", "/"}},
                                        20);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("    work c_gatewa.012  2 files  queued just now\n"
                            "      D.gateway0001 -> D.x1  12 bytes\n"
                            "      D.gateway0002 -> X.x2  12 bytes\n"
                            "      refused by the neighbour (SN4): D.gateway0001 -> D.x1; the whole job waits\n"),
            std::string::npos)
      << listed.out;
  // The next call offers the job again; once it is sent whole, its record
  // goes with it.
  release_held_files();
  fake_link::install();
  ASSERT_EQ(scandir(), 'S');
  incoming = {message("SY"), message("CY"), message("SY"), message("CY")};
  EXPECT_EQ(send_files(), 'B');
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE"}));
}

// After an interrupted session the first lines' files are gone: those lines
// are skipped with their log line and the rest of the queue goes. Lines
// that cannot travel (longer than the line buffer, or a command over the
// 127 characters a neighbour takes) are skipped as well, and their files
// stay.
TEST_F(SendTest, SkipsLinesThatCannotBeSent) {
  std::string long_command = command("D.gateway0004", "~/" + std::string(85, 'z'));  // 129 characters
  harness::write_file(path("d_gatewa.003"), "third");
  open_work(work_line("D.gateway0001", "D.x1") + "S D.gateway0002 " + std::string(140, 'z') + "\r\n" + long_command +
            "\r\n" + work_line("D.gateway0003", "D.x3"));
  incoming = {message("SY"), message("CY")};
  EXPECT_EQ(send_files(), 'B');
  EXPECT_EQ(messages_sent(), (Strings{command("D.gateway0003", "D.x3")}));
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE"}));
  std::string trace = log();
  EXPECT_NE(trace.find("Cannot open file D.gateway0001 (d_gatewa.001)."), std::string::npos);
  EXPECT_NE(trace.find("work line too long"), std::string::npos);
  EXPECT_NE(trace.find("too long, skipped"), std::string::npos);
}

// A file that is there but cannot be opened (here a link that loops) is not
// passed over like one that is gone: nothing is sent, the sending ends as
// refused, and the work file and the files of every line stay.
TEST_F(SendTest, FileThatCannotBeOpenedHoldsTheQueue) {
  std::filesystem::create_symlink("d_gatewa.001", path("d_gatewa.001"));
  harness::write_file(path("d_gatewa.002"), "second");
  open_work(work_line("D.gateway0001", "D.x1") + work_line("D.gateway0002", "D.x2"));
  EXPECT_EQ(send_files(), 'Y');
  EXPECT_TRUE(fake_link::sent.empty());
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "c_gatewa.012", "d_gatewa.001", "d_gatewa.002"}));
  EXPECT_NE(log().find("Cannot open file D.gateway0001 (d_gatewa.001)."), std::string::npos);
}

// The S command is the line's fields up to the mode, whatever the spacing;
// a short line goes as it stands; a line that names no file is skipped.
TEST_F(SendTest, GetfileTakesSourceAndCommand) {
  std::string longest = "S D.gateway0014 D.d uucp - D.a 0666 " + std::string(95, 'u');
  open_work("S   D.gateway0012 D.b uucp -\r\n\r\nS D.gateway0013 D.c uucp - D.a 0666 uucp\r\n" + longest + "\r\n");
  ASSERT_EQ(getfile(), 0);
  EXPECT_STREQ(session.send_source, "D.gateway0012");
  EXPECT_STREQ(session.send_command, "S D.gateway0012 D.b uucp -");
  ASSERT_EQ(getfile(), 0);
  EXPECT_STREQ(session.send_command, "S D.gateway0013 D.c uucp - D.a 0666");
  ASSERT_EQ(getfile(), 0);  // a line of 131 characters fills the buffer exactly
  EXPECT_STREQ(session.send_source, "D.gateway0014");
  EXPECT_EQ(getfile(), -1);
  EXPECT_NE(log().find("work line names no file to send, skipped"), std::string::npos);
}

// "0666" inside the source, the destination or the user (job 666, 10666,
// 20666 of a neighbour) is a name like any other: the command goes whole and
// the file is sent and removed.
TEST_F(SendTest, NamesHoldingTheModeAreSentWhole) {
  const char* lines[][2] = {
      {"S D.gateway0666 D.pcnode0666 uucp - D.gateway0666 0666 uucp", "d_gatewa.666"},
      {"S D.gatewa10666 ~/report0666.txt u0666 - D.gatewa10666 0666 u0666", "d_gatewa.666"},
      {"S D.gatewa20666 ~/20666/ 0666 - D.gatewa20666 0666 0666", "d_gatewa.666"},
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line[0]);
    fake_link::install();
    harness::write_file(path(line[1]), "data");
    open_work(std::string(line[0]) + "\r\n");
    incoming = {message("SY"), message("CY")};
    EXPECT_EQ(send_files(), 'B');
    ASSERT_FALSE(fake_link::sent.empty());
    std::string sent = std::string(line[0]);
    EXPECT_EQ(fake_link::sent[0].bytes, sent.substr(0, sent.rfind(' ')));
    EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE"}));
  }
}

// A read that fails while the file is sent: the file is not finished (no
// end message, no confirmation) and stays.
TEST_F(SendTest, FailedReadIsNotSentAsComplete) {
  harness::write_file(path("d_gatewa.012"), "short");
  open_work(work_line("D.gateway0012", "D.x"));
  incoming = {message("SY"), message("CY")};
  ASSERT_EQ(send_next_file(), 'D');
  host_fail("read", 1);  // the read of the next block
  EXPECT_EQ(send_blocks(), 0);
  host_fail_call(0);
  EXPECT_EQ(fake_link::sent.size(), 2u);  // the command and the one block
  EXPECT_TRUE(harness::exists(path("d_gatewa.012")));
}

// A session that ends after the first file was confirmed leaves the work
// file with a line whose file is gone; the next session sends the rest and
// finishes the work file.
TEST_F(SendTest, InterruptedSessionThenCompleteOne) {
  for (const char* name : {"d_gatewa.001", "d_gatewa.002", "d_gatewa.003"}) harness::write_file(path(name), name);
  std::string work = work_line("D.gateway0001", "D.x1") + work_line("D.gateway0002", "D.x2") +
                     work_line("D.gateway0003", "D.x3");
  open_work(work);
  incoming = {message("SY"), message("CY"), message("SY")};  // then the link is gone
  EXPECT_EQ(send_files(), 'Y');
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "c_gatewa.012", "d_gatewa.002", "d_gatewa.003"}));
  EXPECT_EQ(close_link(), 'P');  // releases the file that was being sent

  fake_link::install();
  ASSERT_EQ(scandir(), 'S');  // the work file read from its first line again
  incoming = {message("SY"), message("CY"), message("SY"), message("CY")};
  EXPECT_EQ(send_files(), 'B');
  EXPECT_EQ(messages_sent(), (Strings{command("D.gateway0002", "D.x2"), command("D.gateway0003", "D.x3")}));
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE"}));
  EXPECT_NE(log().find("Cannot open file D.gateway0001 (d_gatewa.001)."), std::string::npos);
}
