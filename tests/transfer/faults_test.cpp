// Receiving and sending through the shared fault loop: one host call fails,
// the neighbour calls again (or is called again), and every file is then in
// its place exactly once: none lost, none twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "local/features.h"
#include "local/host.h"
#include "session/driver.h"
#include "support/fault_loop.h"
#include "support/power_loop.h"
#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/command.h"
#include "transfer/receive.h"
#include "transfer/spool.h"

using fake_link::incoming;
using fake_link::message;
using Strings = std::vector<std::string>;

namespace {

// The neighbour's files: spool name on the neighbour, name here, content.
struct Offered {
  std::string source, destination, content;
};
const Offered kFiles[] = {
    {"D.gateway0001", "D.gateway0001", "Subject: one\n\n" + std::string(200, '1') + "\n"},
    {"D.gateway0002", "X.gateway0001", "U uucp gateway\nF D.gateway0001\nI D.gateway0001\nC rmail joe\n"},
};

// The spool's files but the log and the directory of files on their way in
// (what a failure leaves there is the next run's start to remove), each
// with its content.
std::map<std::string, std::string> spool_contents(const std::string& spool) {
  std::map<std::string, std::string> files;
  for (const std::string& name : harness::list_dir(spool))
    if (name != "LOGFILE" && name != "incoming" && name != "uunames.LCK" && name != "WORK.LCK") files[name] = harness::read_file(spool + "/" + name);
  return files;
}

}  // namespace

// The neighbour sends its files one call after another; a file it got no
// "CY" for is sent again in the next call.
class ReceiveFaults : public SpoolTest, public fault_loop::Path, public power_loop::Path {
 protected:
  ReceiveFaults() { temp_base_ = harness::memory_temp_base(); }
  std::vector<bool> confirmed;

  std::string disk() override { return top_; }
  void set_up() override {
    for (const auto& [name, content] : spool_contents(spool_)) dos_unlink(name.c_str());
    confirmed.assign(std::size(kFiles), false);
  }
  // One call: each file not yet confirmed, until the transfers break off.
  void call() {
    for (size_t i = 0; i < std::size(kFiles); ++i) {
      if (confirmed[i]) continue;
      fake_link::install();
      const Offered& f = kFiles[i];
      incoming = {message("S " + f.source + " " + f.destination + " uucp - " + f.source + " 0666"), f.content, ""};
      char state = rfile();
      while (state == 'D') state = receive_blocks();
      Strings replies = fake_link::messages_sent();
      confirmed[i] = state == 'F' && !replies.empty() && replies.back() == "CY";
      if (session.xfer_handle != -1) dos_close(session.xfer_handle);
      session.xfer_handle = -1;
      if (!confirmed[i]) return;
    }
  }
  void run() override { call(); }
  void run_again() override {
    ASSERT_EQ(dos_chdir(spool_.c_str()), 0);  // where a run starts (a power cut may leave it elsewhere)
    call();
  }
  void check() override {
    EXPECT_TRUE(std::all_of(confirmed.begin(), confirmed.end(), [](bool c) { return c; }));
    std::map<std::string, std::string> files = spool_contents(spool_);
    for (const Offered& f : kFiles) {
      long copies = std::count_if(files.begin(), files.end(), [&](const auto& file) { return file.second == f.content; });
      EXPECT_EQ(copies, 1) << f.destination << " in " << ::testing::PrintToString(harness::list_dir(spool_));
    }
    for (const auto& [name, content] : files)
      EXPECT_TRUE(name == "uunames.lst" || std::any_of(std::begin(kFiles), std::end(kFiles),
                                                       [&](const Offered& f) { return f.content == content; }))
          << name << " is none of the files";
  }
};

TEST_F(ReceiveFaults, AFailingCallLosesNoFileAndStoresNoneTwice) {
  EXPECT_GT(fault_loop::over_every_call(*this), 20);
}

// The same calls with the power cut at any host call, and right after the
// last "CY": a file confirmed is on the disk, whole, and the one the
// neighbour sends again because its "CY" never left is not stored twice.
TEST_F(ReceiveFaults, APowerCutLosesNoFileConfirmedAndStoresNoneTwice) {
  EXPECT_GT(power_loop::over_every_call(*this), 20);
}

// A neighbour that goes on with a file cut off: the first call breaks off
// in the middle of the file, the next offers it again and sends the rest
// from where this node says it stands. Cut at any host call of both
// calls, the file comes whole, once, with the next call if not before.
class ResumePowerCut : public SpoolTest, public power_loop::Path {
 protected:
  ResumePowerCut() { temp_base_ = harness::memory_temp_base(); }
  const std::string content = [] {
    std::string text;
    for (int line = 0; line < 100; ++line) text += "line " + std::to_string(line) + std::string(32, 'x') + "\n";
    return text;
  }();
  const size_t cut_off_at = 1500;
  bool confirmed = false;

  std::string disk() override { return top_; }
  void set_up() override {
    for (const auto& [name, bytes] : spool_contents(spool_)) dos_unlink(name.c_str());
    std::filesystem::remove_all(path("incoming"));
    session.peer_features = kFeatureRestart;
    confirmed = false;
  }
  // One offer of the file; the neighbour sends from where the answer says,
  // up to `until`.
  void offer(size_t until) {
    fake_link::install();
    incoming = {message("S D.g1 D.gateway0001 uucp - D.g1 0666 uucp " + std::to_string(content.size()))};
    char state = rfile();
    Strings replies = fake_link::messages_sent();
    if (state == 'D' && !replies.empty()) {
      long from = resume_offset(replies.back().c_str());
      ASSERT_GE(from, 0);
      ASSERT_LE(static_cast<size_t>(from), content.size());
      for (size_t at = static_cast<size_t>(from); at < until; at += 64)
        incoming.push_back(content.substr(at, std::min<size_t>(64, until - at)));
      if (until == content.size()) incoming.push_back("");
    }
    while (state == 'D') state = receive_blocks();
    replies = fake_link::messages_sent();
    confirmed = state == 'F' && !replies.empty() && replies.back() == "CY";
    if (session.xfer_handle != -1) dos_close(session.xfer_handle);
    session.xfer_handle = -1;
  }
  void run() override {
    offer(cut_off_at);
    offer(content.size());
  }
  void run_again() override {
    ASSERT_EQ(dos_chdir(spool_.c_str()), 0);  // where a run starts (a power cut may leave it elsewhere)
    if (!confirmed) offer(content.size());
  }
  void check() override {
    EXPECT_TRUE(confirmed) << "the call after the cut did not end with the file";
    std::map<std::string, std::string> files = spool_contents(spool_);
    EXPECT_EQ(files.size(), 1u) << ::testing::PrintToString(harness::list_dir(spool_));
    EXPECT_TRUE(files["d_gatewa.001"] == content) << "the file is not whole: " << files["d_gatewa.001"].size() << " bytes";
  }
};

TEST_F(ResumePowerCut, AFileCutOffComesWholeOnceWhereverThePowerGoes) {
  EXPECT_GT(power_loop::over_every_call(*this), 100);
}

// This node sends a job of two files; the neighbour keeps what it got a
// "CY" for. A file it was sent twice shows in `received`.
class SendFaults : public SpoolTest, public fault_loop::Path {
 protected:
  std::map<std::string, int> received;  // S command -> files the neighbour took whole

  void set_up() override {
    for (const auto& [name, content] : spool_contents(spool_)) dos_unlink(name.c_str());
    received.clear();
    harness::write_file(path("d_gatewa.001"), kFiles[0].content);
    harness::write_file(path("d_pcnode.001"), kFiles[1].content);
    harness::write_file(path("c_gatewa.001"),
                        "S D.gateway0001 D.pcnode0001 uucp - D.gateway0001 0666 uucp\r\n"
                        "S D.pcnode0001 X.pcnode0001 uucp - D.pcnode0001 0666 uucp\r\n");
  }
  // One call: the neighbour accepts every file and confirms it.
  void call() {
    fake_link::install();
    incoming = {message("SY"), message("CY"), message("SY"), message("CY")};
    release_held_files();
    if (scandir() == 'S') send_files();
    if (session.work_stream != nullptr) dos_fclose(session.work_stream);
    session.work_stream = nullptr;
    if (session.xfer_handle != -1) dos_close(session.xfer_handle);
    session.xfer_handle = -1;
    // A file counts as taken when its command, its data and the end message
    // went before the neighbour's "CY" was read.
    std::string command;
    for (const fake_link::Sent& packet : fake_link::sent) {
      if (packet.kind != 0) command = packet.bytes;
      else if (packet.bytes.empty() && !command.empty()) ++received[command], command.clear();
    }
  }
  void run() override { call(); }
  void run_again() override {
    ASSERT_EQ(dos_chdir(spool_.c_str()), 0);  // where a run starts (a power cut may leave it elsewhere)
    call();
  }
  void check() override {
    EXPECT_EQ(received.size(), 2u) << ::testing::PrintToString(received);
    for (const auto& [command, times] : received) EXPECT_EQ(times, 1) << command;
    std::string log_text = log();
    for (const auto& [name, content] : spool_contents(spool_))
      EXPECT_NE(log_text.find("can't remove " + name), std::string::npos) << name << " left unsaid";
  }
};

TEST_F(SendFaults, AFailingCallLosesNoFileAndSendsNoneTwice) {
  EXPECT_GT(fault_loop::over_every_call(*this), 20);
}

// A failure says why, with the host's text and the host path: a received
// file that cannot be created, a queued file that cannot be opened now
// (which stays for the next call).
TEST_F(SendFaults, FailuresSayWhyAndWhere) {
  set_up();
  host_fail("open", 2, FaultMode::once, EACCES);  // the work file opens, its first data file does not
  call();
  host_fail_call(0);
  std::string trace = log();
  EXPECT_NE(trace.find(spool_ + "/d_gatewa.001): Permission denied; the sending ends, the file stays"),
            std::string::npos)
      << trace;
  EXPECT_TRUE(harness::exists(path("d_gatewa.001")));
  EXPECT_TRUE(harness::exists(path("c_gatewa.001")));

  fake_link::install();
  harness::write_file(path("incoming"), "");  // where received files are written
  incoming = {message("S D.x D.gateway0007 uucp - D.x 0666")};
  EXPECT_EQ(rfile(), 'A');
  trace = log();
  EXPECT_NE(trace.find("cannot create d_gatewa.007 (" + spool_ + "/d_gatewa.007): "), std::string::npos) << trace;
}
