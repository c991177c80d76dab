// The user's queueing commands through a power cut at every host call: the
// program ends where the power goes, the disk keeps what was committed, and
// the user, who saw no "queued", runs the command again. A job the command
// said it queued is in the spool, whole; none is there twice but for the
// one the user queued again after a cut that came before the answer; every
// job's files are whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "e2e/e2e_node.h"
#include "local/host.h"
#include "support/power_loop.h"
#include "transfer/work_line.h"

namespace {

constexpr char kBody[] = "the lights went out\n";
constexpr char kMessage[] = "Subject: power\n\nthe lights went out\n";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
const std::string kFile = "the report\n" + std::string(3000, 'r') + "\n";

struct Command {
  const char* program;
  std::vector<std::string> args;
  std::string input;
  const char* mailbox;  // a local recipient's mailbox, or nullptr
};

const Command kCommands[] = {
    {"uucp", {"\\home\\report", "hub!~/report"}, "", nullptr},
    {"uux", {"hub!rmail", "bob"}, kMessage, nullptr},
    {"uumail", {"hub!bob", "user"}, kMessage, "user"},
};

class QueueingPowerCut : public ::testing::Test, public power_loop::Path {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    node.write_systems("hub Any COM1 DIR 9600 g\n");
  }

  harness::TempDir tmp{harness::memory_temp_base()};
  e2e::Node node{tmp / "pc", [] {
                   e2e::NodeSetup s;
                   s.mailserv = "hub";
                   return s;
                 }()};
  const Command* command = nullptr;
  int runs = 0;            // of the command, by the user
  bool confirmed = false;  // the first one said "queued" before the power went

  harness::Result run_command(const std::string& cut) {
    std::vector<std::string> argv{harness::bin(command->program)};
    argv.insert(argv.end(), command->args.begin(), command->args.end());
    harness::Env env = node.env("");
    env["PC_POWER_CUT"] = cut;
    ++runs;
    return harness::run(argv, env, 30, "", command->input);
  }

  std::string disk() override { return node.root(); }
  void set_up() override {
    for (const std::string& dir : {node.spool(), node.root() + "/tmp"})
      for (const std::string& name : harness::list_dir(dir)) std::filesystem::remove_all(dir + "/" + name);
    for (const std::string& name : harness::list_dir(node.root() + "/usr/lib/uucp"))
      if (name != "systems") std::filesystem::remove(node.root() + "/usr/lib/uucp/" + name);  // SEQF, its temporaries
    if (command->mailbox) std::filesystem::remove(node.root() + "/usr/mail/" + command->mailbox);
    harness::write_file(node.root() + "/home/report", kFile);
    runs = 0;
    confirmed = false;
  }
  void run() override {}
  void run_again() override {}
  bool run_cut_at(long n, PowerCut kind) override {
    harness::Result r = run_command(std::to_string(n) + (kind == PowerCut::names_kept ? ":names" : ""));
    EXPECT_FALSE(r.timed_out);
    bool cut = r.status == 128 + SIGKILL;
    confirmed = !cut && r.status == 0 && r.out.find("queued") != std::string::npos;
    EXPECT_TRUE(cut || confirmed) << "a run the power outlasted failed: " << r.status << " " << r.out << r.err;
    return cut;
  }
  // The user who saw no answer queues again.
  void run_again_uncut() override {
    if (confirmed) return;
    harness::Result r = run_command("never");
    EXPECT_EQ(r.status, 0) << "the command after the cut: " << r.out << r.err;
  }
  void check() override {
    std::map<std::string, std::string> spool;
    for (const std::string& name : harness::list_dir(node.spool()))
      if (std::filesystem::is_regular_file(node.spool(name))) spool[name] = harness::read_file(node.spool(name));
    int jobs = 0;
    for (const auto& [name, text] : spool) {
      if (name.rfind("c_", 0) != 0) continue;
      ++jobs;
      for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << name << " is torn: " << text;
        WorkLine line;
        ASSERT_EQ(parse_work_line(text.substr(at, end - at + 1).c_str(), &line), 0) << name << ": " << text;
        char local[kDosNameSize];
        dos_name(local, line.source);
        ASSERT_TRUE(spool.count(local)) << name << " names " << local << ", which is not there";
        const std::string& data = spool[local];
        bool whole = data == kFile || ends_with(data, kBody) ||
                     (data.rfind("U ", 0) == 0 && data.find("\nC ") != std::string::npos && data.back() == '\n');
        EXPECT_TRUE(whole) << local << " is torn: [" << data << "]";
        at = end + 1;
      }
    }
    EXPECT_GE(jobs, 1) << "the job is lost";
    EXPECT_LE(jobs, confirmed ? 1 : 2) << "a job twice: "
                                       << ::testing::PrintToString(harness::list_dir(node.spool()));
    if (command->mailbox) {
      std::string mailbox = e2e::strip_delivery_lines(node.mailbox(command->mailbox));
      size_t copies = 0;
      for (size_t at = 0; (at = mailbox.find(kMessage, at)) != std::string::npos; at += 1) ++copies;
      EXPECT_EQ(mailbox.size(), copies * (sizeof kMessage - 1)) << "a torn message: " << mailbox;
      EXPECT_GE(copies, 1u) << "the mail delivered is lost";
      EXPECT_LE(copies, confirmed ? 1u : 2u);
    }
  }
};

TEST_F(QueueingPowerCut, AJobQueuedIsThereOnceAndWholeAfterACutAtAnyCall) {
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.program);
    command = &c;
    EXPECT_GT(power_loop::over_every_call(*this), 100);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
