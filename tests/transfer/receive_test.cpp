// Receiving files and the hang-up exchange, against a scripted neighbour.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <unistd.h>

#include "platform/fault.h"
#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/own_names.h"
#include "transfer/queued.h"
#include "transfer/receive.h"
#include "local/features.h"
#include "local/host.h"
#include "transfer/received.h"

using fake_link::incoming;
using fake_link::message;
using fake_link::messages_sent;
using Strings = std::vector<std::string>;

class ReceiveTest : public SpoolTest {};

// A command as a neighbour sends it: its text and terminator in packets of
// 64 bytes, the last padded.
std::deque<std::string> command_packets(std::string text) {
  text.push_back('\0');
  text.resize((text.size() + 63) / 64 * 64, '\0');
  std::deque<std::string> packets;
  for (size_t at = 0; at < text.size(); at += 64) packets.push_back(text.substr(at, 64));
  return packets;
}

// Dates a file back, as a leftover of a run long gone.
void make_old(const std::string& path, long seconds) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// Names a neighbour may use to reach outside the spool (or public)
// directory, onto a device, or onto the files only this node writes (a
// work file would make it send spool files on the neighbour's behalf): each
// is refused for good with "SN2", nothing is created anywhere, and the next
// command is taken (a neighbour keeps a file that got no answer at the head
// of its queue, with its mail behind it).
TEST_F(ReceiveTest, HostileNamesAreRefusedAndTheNextCommandTaken) {
  const char* hostile[][2] = {
      {"D.x", "/etc/passwd"},       {"D.x", "../outside"},      {"D.x", "D.a/../../outside"},
      {"D.x", "C:outside"},         {"D.x", "\\tmp\\outside"},  {"D.x", "a\\..\\..\\outside"},
      {"D.x", "~/../outside"},      {"D.x", "~/a/../../x"},     {"/a/..", "dir/"},
      {"D.x", "nul"},               {"D.x", "com1"},            {"D.x", "AUX"},         {"D.x", "dir/LPT9"},
      {"D.x", "~/con"},             {"D.x", "~/sub/nul"},
      {"C.x", "C.gatewayX0001"},    {"D.x", "c_node.001"},      {"D.x", "c~node.001"},  {"D.x", "LOGFILE"},
      {"D.x", "dir/SYSLOG"},        {"D.x", "incoming"},        {"D.x", "dir/INCOMING"},
      // Data and job files of another neighbour: its jobs would take them.
      {"D.x", "D.taylorN0001"},     {"X.x", "X.taylorN0001"},   {"D.x", "d_gat"},
  };
  for (auto& name : hostile) {
    SCOPED_TRACE(std::string(name[0]) + " -> " + name[1]);
    fake_link::install();
    incoming = {message(std::string("S ") + name[0] + " " + name[1] + " uucp - " + name[0] + " 0666"),
                message("S D.mail D.gatewayN0001 uucp - D.mail 0666"), "mail", ""};
    EXPECT_EQ(rfile(), 'D');
    EXPECT_EQ(receive_blocks(), 'D');
    EXPECT_EQ(receive_blocks(), 'F');
    EXPECT_EQ(messages_sent(), (Strings{"SN2", "SY", "CY"}));
    EXPECT_EQ(session.xfer_handle, -1);
    EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "d_gatewa.001", "incoming"}));
    dos_unlink("d_gatewa.001");
  }
  EXPECT_EQ(harness::list_dir(top_), (Strings{"pub", "spool"}));
  EXPECT_TRUE(harness::list_dir(top_ + "/pub").empty());
  EXPECT_NE(log().find("File /etc/passwd refused (SN2)"), std::string::npos);
}

// Commands this node does not carry out (and an S command that names no
// destination, an E command for a file not of the neighbour's) get their
// negative replies, and the call goes on with the
// next command.
TEST_F(ReceiveTest, CommandsNotCarriedOutGetNegativeReplies) {
  incoming = {message("E D.x D.y uucp -C D.x 0666 uucp 10 rmail joe"), message("X D.x pcnode!D.y uucp -"),
              message("Z"), message("s D.x D.y uucp - D.x 0666"), message("R /etc/passwd ~/x uucp -"),
              message("S D.only"), message("S D.x D.gateway0007 uucp - D.x 0666"), ""};
  EXPECT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(messages_sent(), (Strings{"EN2", "XN", "ZN", "sN", "RN2", "SN2", "SY", "CY"}));
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "d_gatewa.007", "incoming"}));
  std::string trace = log();
  EXPECT_NE(trace.find("File D.y refused (EN2)"), std::string::npos);  // not a name of the neighbour's
  EXPECT_NE(trace.find("Command Z refused (ZN)"), std::string::npos);
}

// Where accepted names land: flat in the spool under their DOS names (a
// Unix peer's command with extra words, a directory destination); in the
// public directory with the directories they name, made as needed, and a
// name that is already 8.3 kept in lower case (uuto sends
// ~/receive/USER/SENDER/FILE). The receive steps' traces reach the error
// output only when those steps are logged.
TEST_F(ReceiveTest, AcceptedNamesLandUnderTheirLocalNames) {
  struct Case {
    std::string command, where, err;
    const char* neighbour = "gateway";
    int level = 1;
  } cases[] = {
      {"S D.pcnode0012 D.gateway0012 uucp - D.pcnode0012 0666", "spool/d_gatewa.012", ""},
      {"S D.0001 D.tayloraN0001 root - D.0001 0666  ", "spool/d_taylor.001", "", "taylor"},
      {"S /u/src/notes dir/ uucp - /u/src/notes 0666", "spool/notes", ""},
      {"S /u/src/notes dir/ uucp - /u/src/notes 0666", "spool/notes",
       "rfile: fromfile /u/src/notes\nrfile: dironly add   notes\n", "gateway", 5},
      {"S /u/src/readme.txt ~/ uucp - x 0666", "pub/readme.txt", ""},
      {"S /u/src/Bin.DAT ~/tbin.dat uucp - x 0666", "pub/tbin.dat", ""},
      {"S D.x ~/sub/notes uucp - D.x 0666", "pub/sub/notes", ""},
      {"S /u/x.txt ~/receive/root/taylor/ root -dCn D.0 0666 root", "pub/receive/root/taylor/x.txt", ""},
      {"S /u/x.txt ~/receive/root/pcnode/ root -dCn D.0 0666 root", "pub/receive/root/pcnode/x.txt", ""},
      {"S /u/a ~//deep/./er//longdirectory/chapter01.txt uucp - x 0666", "pub/deep/er/longdire.ory/chapter0.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fake_link::install();
    session.debuglevel = static_cast<int16_t>(c.level);
    snprintf(session.remote_name, sizeof session.remote_name, "%s", c.neighbour);
    incoming = {message(c.command), ""};  // an empty file
    testing::internal::CaptureStderr();
    char created = rfile();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_EQ(created, 'D');
    EXPECT_EQ(receive_blocks(), 'F');
    EXPECT_EQ(messages_sent(), (Strings{"SY", "CY"}));
    EXPECT_TRUE(harness::exists(top_ + "/" + c.where));
  }
  // The two senders' x.txt stay apart.
  EXPECT_EQ(harness::list_dir(top_ + "/pub/receive/root"), (Strings{"pcnode", "taylor"}));
}

// A command spread over several packets (with an empty one between) and
// padded with NULs, as Unix peers send it; then binary data with NUL bytes
// written as received. The file's name is taken by a file with other bytes
// (a name that met it in the 8.3 mapping): that file stays, and the
// received one takes a free name, noted for its job.
TEST_F(ReceiveTest, GathersSplitCommandAndWritesDataAsReceived) {
  harness::write_file(path("d_gatewa.012"), "another file of that name");
  std::string command = "S D.gateway0012 D.gatewayN1012 uucp -C D.gateway0012 0666 uucp notify-me";
  incoming = {command.substr(0, 64), "", message(command.substr(64))};
  std::string data = std::string("\0\r\n\x1a\xff", 5) + std::string(59, 'x');
  incoming.insert(incoming.end(), {data, "tail\r\n", ""});
  ASSERT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  // Until it is whole, the file is not under its name, nor anywhere in the
  // spool's own listing: it is in the incoming directory under a name of
  // this run's own.
  EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "WORK.LCK", "d_gatewa.012", "incoming"}));
  Strings receiving = harness::list_dir(path("incoming"));
  ASSERT_EQ(receiving.size(), 1u);
  EXPECT_EQ(receiving[0].substr(0, receiving[0].find('.')), std::to_string(getpid()));
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(harness::read_file(path("d_gatewa.012")), "another file of that name");
  EXPECT_EQ(harness::read_file(path("d_gatewa.$01")), data + "tail\r\n");
  EXPECT_TRUE(harness::list_dir(path("incoming")).empty());
  EXPECT_EQ(messages_sent(), (Strings{"SY", "CY"}));
  char local[kDosNameSize];
  received_local_name(local, "D.gatewayN1012");
  EXPECT_STREQ(local, "d_gatewa.$01");
  std::string trace = log();
  EXPECT_NE(trace.find("Receiving D.gateway0012 as d_gatewa.012"), std::string::npos);
  EXPECT_NE(trace.find("d_gatewa.012 is taken: the file is stored as d_gatewa.$01"), std::string::npos);
  EXPECT_NE(trace.find("transfer complete"), std::string::npos);

  // The same file sent again (its "CY" was lost) takes its own place.
  fake_link::install();
  incoming = {message(command.substr(0, 55)), data, "tail\r\n", ""};
  ASSERT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(harness::list_dir(spool_),
            (Strings{"LOGFILE", "WORK.LCK", "d_gatewa.$01", "d_gatewa.012", "incoming", "uunames.LCK", "uunames.lst"}));
  EXPECT_TRUE(harness::list_dir(path("incoming")).empty());
}

// Files of the public directory whose names meet in the 8.3 mapping are
// both kept, the second under a free name with its extension.
TEST_F(ReceiveTest, PublicFilesWhoseNamesMeetAreBothKept) {
  for (const char* name : {"chapter01.txt", "chapter02.txt", "chapter03.txt"}) {
    fake_link::install();
    incoming = {message(std::string("S /u/") + name + " ~/" + name + " uucp - x 0666"), name, ""};
    ASSERT_EQ(rfile(), 'D');
    EXPECT_EQ(receive_blocks(), 'D');
    EXPECT_EQ(receive_blocks(), 'F');
  }
  EXPECT_EQ(harness::list_dir(top_ + "/pub"), (Strings{"chapter0.txt", "chapte~1.txt", "chapte~2.txt"}));
  EXPECT_EQ(harness::read_file(top_ + "/pub/chapter0.txt"), "chapter01.txt");
  EXPECT_EQ(harness::read_file(top_ + "/pub/chapte~1.txt"), "chapter02.txt");
  EXPECT_EQ(harness::read_file(top_ + "/pub/chapte~2.txt"), "chapter03.txt");
  EXPECT_FALSE(harness::exists(spool_ + "/uunames.lst"));  // no job looks these up
}

TEST_F(ReceiveTest, OddCommands) {
  struct Case {
    std::vector<std::string> packets;
    char result;
  } cases[] = {
      {{message("H")}, 'C'},
      {{message("HY")}, 'C'},
      {{message("HN")}, 'C'},
      {{message("\xc8")}, 'C'},                          // H with its top bit set
      {{message("")}, 'A'},                              // no words at all
      {{std::string(64, 'S'), std::string(64, 'x'), std::string(64, 'y'), std::string(64, 'z')}, 0},
      {{}, 0},                                           // link gone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packets.empty() ? "(none)" : c.packets[0].substr(0, 10));
    fake_link::install();
    incoming.assign(c.packets.begin(), c.packets.end());
    EXPECT_EQ(rfile(), c.result);
    EXPECT_TRUE(fake_link::sent.empty());
  }
}

// A neighbour's request for a file of this node is refused for good
// ("RN2"), nothing of the node's is sent, and the next command is taken.
TEST_F(ReceiveTest, FileRequestsAreRefusedAndTheNextCommandTaken) {
  harness::write_file(spool_ + "/secret", "not for the neighbour\n");
  fake_link::install();
  incoming = {message("R /secret ~/got uucp -"), message("R secret x uucp -"),
              message("S D.x D.gateway0007 uucp - D.x 0666"), ""};
  EXPECT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(messages_sent(), (Strings{"RN2", "RN2", "SY", "CY"}));
  EXPECT_NE(log().find("Request for /secret refused"), std::string::npos);
}

// A block that cannot be written, or a file that cannot be made sure of at
// its end (written to the disk, given its name, its directory entry written
// to the disk): the file must not be confirmed, since the sender would then
// delete its only copy, nor refused, which a Unix sender takes as final:
// the transfers end unanswered, nothing of the file is left, and the
// sender keeps its file.
TEST_F(ReceiveTest, FailedWriteIsNotConfirmed) {
  struct Case {
    const char* call;
    int nth;
    int failing_message;  // 0 the first block, 2 the end message
  } cases[] = {{"write", 1, 0}, {"fsync", 1, 2}, {"rename", 1, 2}, {"fsync", 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth));
    fake_link::install();
    incoming = {message("S D.x D.gateway0001 uucp - D.x 0666"), "first block", "second block", ""};
    ASSERT_EQ(rfile(), 'D');
    for (int i = 0; i < 3; ++i) {
      if (i == c.failing_message) host_fail(c.call, c.nth, FaultMode::once, EIO);  // EXDEV would copy instead
      EXPECT_EQ(receive_blocks(), i < 2 ? 'D' : 0);
      host_fail(c.call, 0);
    }
    EXPECT_EQ(messages_sent(), (Strings{"SY"}));
    EXPECT_FALSE(harness::exists(path("d_gatewa.001")));
    EXPECT_TRUE(harness::list_dir(path("incoming")).empty());
    EXPECT_EQ(session.xfer_handle, -1);
  }
  EXPECT_NE(log().find("cannot write d_gatewa.001: Input/output error"), std::string::npos);
}

// A public directory on another file system than the spool: the rename
// out of the incoming directory cannot reach it, and the file is copied
// beside its final name and takes it from there. When that fails too the
// file is not confirmed and nothing of it is left anywhere.
TEST_F(ReceiveTest, PublicDirectoryOnAnotherFileSystem) {
  struct Case {
    FaultMode renames;  // once: only the rename out of the spool fails
    bool stored;
  } cases[] = {{FaultMode::once, true}, {FaultMode::keep_failing, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    fake_link::install();
    incoming = {message("S /u/notes ~/notes uucp - x 0666"), "first block", "second block", ""};
    ASSERT_EQ(rfile(), 'D');
    EXPECT_EQ(receive_blocks(), 'D');
    EXPECT_EQ(receive_blocks(), 'D');
    host_fail("rename", 1, c.renames, EXDEV);
    EXPECT_EQ(receive_blocks(), c.stored ? 'F' : 0);
    host_fail("rename", 0);
    EXPECT_EQ(messages_sent(), c.stored ? (Strings{"SY", "CY"}) : (Strings{"SY"}));
    EXPECT_EQ(harness::list_dir(top_ + "/pub"), c.stored ? Strings{"notes"} : Strings{});
    EXPECT_EQ(harness::read_file(top_ + "/pub/notes"), c.stored ? "first blocksecond block" : "");
    EXPECT_TRUE(harness::list_dir(path("incoming")).empty());
    dos_unlink((top_ + "/pub/notes").c_str());
  }
}

// A file whose end never comes (the link is lost after "SY" or in its
// data) is not left in the spool to be taken for a whole one.
TEST_F(ReceiveTest, FileCutByALostLinkIsRemoved) {
  struct Case {
    std::vector<std::string> data;
  } cases[] = {{{}}, {{"C rmail jo"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    fake_link::install();
    incoming = {message("S D.x X.gateway0001 uucp - D.x 0666")};
    incoming.insert(incoming.end(), c.data.begin(), c.data.end());
    ASSERT_EQ(rfile(), 'D');
    for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(receive_blocks(), 'D');
    EXPECT_EQ(receive_blocks(), 0);
    EXPECT_EQ(session.xfer_handle, -1);
    EXPECT_EQ(harness::list_dir(spool_), (Strings{"LOGFILE", "incoming"}));
    EXPECT_TRUE(harness::list_dir(path("incoming")).empty());
  }
}

TEST_F(ReceiveTest, HangUpExchange) {
  struct Case {
    std::string answer;
    char result;
  } cases[] = {{"HN", 'G'}, {"HY", 'Y'}, {"H", 'Y'}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fake_link::install();
    if (!c.answer.empty()) incoming = {message(c.answer)};
    EXPECT_EQ(switch_modes(), c.result);
    EXPECT_EQ(messages_sent(), (Strings{"H"}));
  }

  fake_link::install();
  EXPECT_EQ(answer_hangup(), 'Y');  // no work for the neighbour
  EXPECT_TRUE(fake_link::sent.empty());
  harness::write_file(path("c_gatewa.001"), "S D.a D.b uucp - D.a 0666 uucp\r\n");
  EXPECT_EQ(answer_hangup(), 'B');
  EXPECT_EQ(messages_sent(), (Strings{"HN"}));

  fake_link::install();
  EXPECT_EQ(close_link(), 'P');
  ASSERT_EQ(fake_link::sent.size(), 1u);
  EXPECT_EQ(fake_link::sent[0].bytes, "HY");
  EXPECT_EQ(fake_link::sent[0].kind, 2);
  EXPECT_EQ(fake_link::closes, 1);
}

// A received file whose local name is that of a file queued here for
// sending (both named after the neighbour, with the same sequence number):
// the queued file moves to a name of its own, with its work-file lines,
// and still goes out; the received one lands under its name.
TEST_F(ReceiveTest, QueuedFileIsNotReplaced) {
  std::string line = "S D.gateway0001 D.pcnode0001 uucp - D.gateway0001 0666 uucp\r\n";
  harness::write_file(path("c_gatewa.001"), "S D.gateway0002 D.pcnode0002 uucp - D.gateway0002 0666 uucp\r\n" + line);
  harness::write_file(path("c_gatewz.001"), line);  // a second work file naming it
  harness::write_file(path("d_gatewa.001"), "queued here");
  harness::write_file(path("d_gatewa.~00"), "an earlier moved file");
  incoming = {message("S D.0001 D.gatewayN0001 root - D.0001 0666"), "received", ""};
  ASSERT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(harness::read_file(path("d_gatewa.001")), "received");
  EXPECT_EQ(harness::read_file(path("d_gatewa.~01")), "queued here");
  EXPECT_EQ(harness::read_file(path("d_gatewa.~02")), "queued here");
  EXPECT_EQ(harness::read_file(path("d_gatewa.~00")), "an earlier moved file");
  // Each work file names a copy of its own (which one gets which follows
  // the directory order).
  auto moved_line = [](const std::string& q) {
    return "S D.gatewa." + q + " D.pcnode0001 uucp - D.gatewa." + q + " 0666 uucp\r\n";
  };
  std::string first = "S D.gateway0002 D.pcnode0002 uucp - D.gateway0002 0666 uucp\r\n";
  std::string a = harness::read_file(path("c_gatewa.001")), z = harness::read_file(path("c_gatewz.001"));
  EXPECT_TRUE((a == first + moved_line("~01") && z == moved_line("~02")) ||
              (a == first + moved_line("~02") && z == moved_line("~01")))
      << a << z;
  EXPECT_FALSE(harness::exists(path("c~gatewa.001")));

  // At the next start, a moved copy that no work line names (a run killed
  // between making the copy and rewriting its work file) is removed once it
  // is older than a run; the copies still queued stay, and so does a
  // neighbour's file whose name only looks like one (D.gatewayq12).
  harness::write_file(path("d_gatewa.q12"), "the neighbour's");
  for (const char* name : {"d_gatewa.~00", "d_gatewa.~01", "d_gatewa.~02", "d_gatewa.q12"})
    make_old(path(name), kLeftoverAge + 60);
  repair_own_names();
  EXPECT_EQ(harness::read_file(path("d_gatewa.q12")), "the neighbour's");
  EXPECT_FALSE(harness::exists(path("d_gatewa.~00")));
  EXPECT_EQ(harness::read_file(path("d_gatewa.~01")), "queued here");
  EXPECT_EQ(harness::read_file(path("d_gatewa.~02")), "queued here");
}

// A run killed while a work file was rewritten for a move leaves the new
// one under a name of its own: when the old one is still there it holds
// (the new one may be cut); when it is gone the new one is whole and takes
// its place, and the moved copy it names stays.
TEST_F(ReceiveTest, AnInterruptedRewriteLeavesOneWholeWorkFile) {
  const std::string old_line = "S D.gateway0001 D.pcnode0001 uucp - D.gateway0001 0666 uucp\r\n";
  const std::string new_line = "S D.gatewa.~00 D.pcnode0001 uucp - D.gatewa.~00 0666 uucp\r\n";
  struct Case {
    bool old_there;
    std::string left;  // the work file afterwards
    bool copy_kept;
  } cases[] = {{true, old_line, false}, {false, new_line, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_there);
    for (const auto& name : harness::list_dir(spool_))
      if (name != "LOGFILE") dos_unlink(name.c_str());
    if (c.old_there) {
      harness::write_file(path("c_gatewa.001"), old_line);
      harness::write_file(path("d_gatewa.001"), "queued");
    }
    harness::write_file(path("c~gatewa.001"), c.old_there ? new_line.substr(0, 20) : new_line);
    harness::write_file(path("d_gatewa.~00"), "queued");
    for (const char* name : {"c~gatewa.001", "d_gatewa.~00"}) make_old(path(name), kLeftoverAge + 60);
    repair_own_names();
    EXPECT_EQ(harness::read_file(path("c_gatewa.001")), c.left);
    EXPECT_FALSE(harness::exists(path("c~gatewa.001")));
    EXPECT_EQ(harness::exists(path("d_gatewa.~00")), c.copy_kept);
  }
}

// A neighbour sending file after file under one spool name fills the free
// names beside it: the next one gets "SN4" (not now: the neighbour keeps it
// for a later call and goes on), and the call goes on with the next file.
TEST_F(ReceiveTest, FreeNamesThatRunOutGetARefusalForNow) {
  harness::write_file(path("d_gatewa.001"), "first");
  for (int n = 1; n <= 99; ++n) harness::write_file(path("d_gatewa.$" + std::string(n < 10 ? "0" : "") + std::to_string(n)), "kept");
  incoming = {message("S D.x D.gateway0001 uucp - D.x 0666"), message("S D.y D.gateway0002 uucp - D.y 0666"), "second", ""};
  EXPECT_EQ(rfile(), 'D');
  EXPECT_EQ(receive_blocks(), 'D');
  EXPECT_EQ(receive_blocks(), 'F');
  EXPECT_EQ(messages_sent(), (Strings{"SN4", "SY", "CY"}));
  EXPECT_EQ(harness::read_file(path("d_gatewa.002")), "second");
  EXPECT_NE(log().find("d_gatewa.001 and every free name beside it are taken"), std::string::npos);
}

// The node's own names are refused from a neighbour; names that only look
// like them are the neighbour's.
TEST_F(ReceiveTest, OwnNamesAreTheNodesAlone) {
  struct Case {
    const char* local;
    bool own;
  } cases[] = {{"d_gatewa.~00", true}, {"d_taylor.$01", true}, {"x_taylor.$99", true}, {"c~gatewa.001", true},
               {"c!gatewa.001", true}, {"uun01234.tmp", true}, {"c0004711.t03", true}, {"uunames.lst", true}, {"callstat", true},
               {"incoming", true},     {"hub.lck", true},      {"uulogins.rec", true}, {"d_gatewa.q12", false}, {"d_taylor.r01", false}, {"d_gatewa.012", false},
               {"x_gatewa.001", false}, {"d_gatewa.$1", false}};
  for (const Case& c : cases) EXPECT_EQ(is_own_spool_name(c.local), c.own) << c.local;
}

// At start-up a file kept under a free name that no note line names is
// removed once it is older than a week, and the log says so; one the note
// names, or a younger one, stays.
TEST_F(ReceiveTest, OrphanedFreeNamesGoAfterAWeek) {
  harness::write_file(path("uunames.lst"), "D.gatewayN1001 d_gatewa.$02\r\n");
  for (const char* name : {"d_gatewa.$01", "d_gatewa.$02", "d_gatewa.$03"}) harness::write_file(path(name), name);
  make_old(path("d_gatewa.$01"), kOrphanAge + 60);
  make_old(path("d_gatewa.$02"), kOrphanAge + 60);
  repair_own_names();
  EXPECT_FALSE(harness::exists(path("d_gatewa.$01")));
  EXPECT_TRUE(harness::exists(path("d_gatewa.$02")));
  EXPECT_TRUE(harness::exists(path("d_gatewa.$03")));
  EXPECT_NE(log().find("Removed d_gatewa.$01, left by a neighbour: kept under a free name, of no job"),
            std::string::npos);
}

// A destination that no call can make (a file where a directory is asked
// for, a symbolic link below the node's directories, planted by whoever may
// write there) is refused for good with "SN2" and the reason logged; the
// next command is taken, and nothing is written outside.
TEST_F(ReceiveTest, DestinationsThatCannotBeMadeAreRefusedForGood) {
  harness::TempDir outside;
  harness::write_file(outside.path() + "/victim", "outside");
  harness::write_file(top_ + "/pub/notes", "a file of the user's");
  std::filesystem::create_symlink(outside.path(), top_ + "/pub/receive");
  std::filesystem::create_symlink(outside.path() + "/victim", path("d_gatewa.002"));
  struct Case {
    const char* command;
    const char* logged;
  } const cases[] = {
      {"S /x/f ~/notes/a.txt uucp - D.x 0666", "Not a directory"},
      {"S /x/f ~/receive/joe/peer/a.txt gateway -C D.0001 0666", "a symbolic link is in the way"},
      {"S /x/f ~/receive/a.txt gateway -C D.0001 0666", "a symbolic link is in the way"},
      {"S D.x D.gatewayN0002 uucp - D.x 0666", "a symbolic link is in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fake_link::install();
    incoming = {message(c.command), message("S D.mail D.gatewayN0001 uucp - D.mail 0666"), "mail", ""};
    EXPECT_EQ(rfile(), 'D');
    EXPECT_EQ(receive_blocks(), 'D');
    EXPECT_EQ(receive_blocks(), 'F');
    EXPECT_EQ(messages_sent(), (Strings{"SN2", "SY", "CY"}));
    EXPECT_NE(log().find(c.logged), std::string::npos);
    EXPECT_EQ(harness::read_file(path("d_gatewa.001")), "mail");
    dos_unlink("d_gatewa.001");
  }
  EXPECT_EQ(harness::list_dir(outside.path()), Strings{"victim"});
  EXPECT_EQ(harness::read_file(outside.path() + "/victim"), "outside");
  EXPECT_EQ(harness::read_file(top_ + "/pub/notes"), "a file of the user's");
}

// The data of a file is held to the size it was offered with: a size field
// that is no number the node can hold is refused for good, data that runs
// past the size (counting the bytes of a partial it goes on from) is
// refused at its end with "CN5" and nothing of it kept; the call goes on.
TEST_F(ReceiveTest, SizesAreHeldToWhatArrives) {
  session.peer_features = kFeatureSize | kFeatureRestart;
  auto blocks = [](size_t from, size_t to) {
    std::deque<std::string> packets;
    for (size_t at = from; at < to; at += 64) {
      std::string block;
      for (size_t i = at; i < std::min(to, at + 64); ++i) block += static_cast<char>('a' + i % 26);
      packets.push_back(block);
    }
    return packets;
  };
  auto receive = [](const std::string& command, std::deque<std::string> data, bool ends) {
    fake_link::install();
    incoming = command_packets(command);
    incoming.insert(incoming.end(), data.begin(), data.end());
    if (ends) incoming.push_back("");
    char state = rfile();
    while (state == 'D') state = receive_blocks();
    return messages_sent();
  };
  const std::string offer = "S /x/f D.gatewayN0003 gateway -C D.0003 0666 \"\" ";
  struct Case {
    const char* size;
    size_t sent;
    Strings answers;
  } const cases[] = {
      {"0xffffffffffffffffffffff", 0, {"SN2"}}, {"12k", 0, {"SN2"}},  {"-1", 0, {"SN2"}},
      {"0x7fffffffffffffff", 0, {"SN6"}},      {"0x10", 32, {"SY", "CN5"}}, {"0x10", 16, {"SY", "CY"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.size) + " " + std::to_string(c.sent));
    EXPECT_EQ(receive(offer + c.size, blocks(0, c.sent), c.sent > 0), c.answers);
    EXPECT_EQ(harness::list_dir(path("incoming")), Strings{});
    EXPECT_EQ(harness::read_file(path("d_gatewa.003")).size(), c.answers.back() == "CY" ? c.sent : 0u);
    dos_unlink("d_gatewa.003");
  }
  // Cut off at 0xc80 of 8,000 bytes; offered again, the neighbour sends all
  // 8,000 from byte 0 after "SY 0xc80": 11,200 bytes would be stored.
  const std::string resumed = offer + "0x1f40";
  EXPECT_EQ(receive(resumed, blocks(0, 0xc80), false), Strings{"SY"});
  EXPECT_EQ(receive(resumed, blocks(0, 8000), true), (Strings{"SY 0xc80", "CN5"}));
  EXPECT_EQ(harness::list_dir(path("incoming")), Strings{});
  EXPECT_FALSE(std::filesystem::exists(path("d_gatewa.003")));
  EXPECT_NE(log().find("11200 bytes came of the 8000 offered: refused (CN5)"), std::string::npos);
  EXPECT_EQ(receive(resumed, blocks(0, 8000), true), (Strings{"SY", "CY"}));
  EXPECT_EQ(harness::read_file(path("d_gatewa.003")).size(), 8000u);
}
