// Runs in company on one spool: the user's commands queueing at once, job
// passes at once, and what a kill at a random point leaves for the next
// run.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_node.h"
#include "e2e/e2e_pair.h"

namespace {

class Company : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    // nodea's port is not wired: a run for it fails its call at once and
    // goes on to its job pass.
    node.write_systems("hub Any COM1 DIR 9600 g\nnodea Any COM1 DIR 9600 g\n");
  }
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", [] {
                   e2e::NodeSetup s;
                   s.mailserv = "hub";
                   return s;
                 }()};

  // The spool's file of a spool name ("D.hub0012" -> d_hub001.012).
  std::string spool_file(const std::string& spool_name) const {
    std::smatch m;
    std::regex form("([CDX])\\.(.*)([0-9]{4})");
    if (!std::regex_match(spool_name, m, form)) return "";
    return node.spool(e2e::Node::local_name(m[1].str()[0], m[2].str(), std::stol(m[3].str())));
  }
};

// Each of 40 commands at once tells a job id of its own and leaves its job
// whole: the work file, and every file its lines name with the bytes given.
TEST_F(Company, FortyCommandsAtOnceQueueFortyWholeJobs) {
  constexpr int kCommands = 40;
  std::vector<std::unique_ptr<harness::Process>> runs;
  std::vector<std::string> inputs;
  for (int i = 0; i < kCommands; ++i) {
    inputs.push_back("input " + std::to_string(i) + "\n" + harness::random_bytes(300 + i, i));
    std::string source = tmp / ("file" + std::to_string(i));
    harness::write_file(source, inputs.back());
    std::vector<std::string> argv = i % 2 ? std::vector<std::string>{harness::bin("uux"), "hub!rnews"}
                                          : std::vector<std::string>{harness::bin("uucp"), source, "hub!~/f"};
    runs.push_back(std::make_unique<harness::Process>(argv, node.env(""), "", i % 2 ? inputs.back() : ""));
  }
  std::set<std::string> ids;
  std::regex told("queued (c_[a-z0-9.]+):");
  for (auto& run : runs) {
    harness::Result r = run->wait(60);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, told)) << r.out;
    EXPECT_TRUE(ids.insert(m[1]).second) << m[1] << " told twice";
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCommands));

  std::multiset<std::string> queued;
  for (const std::string& id : ids) {
    std::string work = harness::read_file(node.spool(id));
    std::regex line("S (D\\.[A-Za-z0-9]+) [^\r\n]*\r\n");
    int lines = 0;
    for (std::sregex_iterator it(work.begin(), work.end(), line), end; it != end; ++it, ++lines) {
      std::string file = spool_file((*it)[1]);
      ASSERT_TRUE(harness::exists(file)) << id << " names " << (*it)[1];
      std::string bytes = harness::read_file(file);
      if (bytes.rfind("U ", 0) != 0) queued.insert(bytes);  // an execute file is not an input
    }
    EXPECT_GE(lines, 1) << id << ": " << work;
  }
  EXPECT_EQ(queued, std::multiset<std::string>(inputs.begin(), inputs.end()));
}

std::string token(int i) { return "job" + std::to_string(i); }

// Runs whose job passes go over 300 received mails at once, one of them
// killed in some rounds once `kill_after` mails are in, and then an
// ordinary run: every mail is delivered whole, once; only a kill may make
// one mail arrive twice (delivered, its job not yet removed).
TEST_F(Company, JobPassesAtOnceDeliverEachMailOnce) {
  constexpr int kJobs = 300;
  for (int kill_after : {0, 40, 150}) {
    SCOPED_TRACE("one run killed after " + std::to_string(kill_after) + " mails");
    harness::write_file(node.root() + "/usr/mail/user", "");
    for (int i = 0; i < kJobs; ++i) e2e::queue_received_mail(node, i, token(i));
    auto first = node.start({"-r1", "-snodea"}, "", "fast:1000");
    auto second = node.start({"-r1", "-snodea"}, "", "fast:1000");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kill_after > 0 && e2e::count_mail(node.mailbox("user")).size() < static_cast<size_t>(kill_after) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (kill_after > 0) first->kill_now(SIGKILL);
    EXPECT_FALSE(first->wait(60).timed_out);
    EXPECT_FALSE(second->wait(60).timed_out);
    EXPECT_FALSE(node.start({"-r1", "-snodea"}, "", "fast:1000")->wait(60).timed_out);

    auto counts = e2e::count_mail(node.mailbox("user"));
    int twice = 0;
    for (int i = 0; i < kJobs; ++i) {
      int whole = counts.count(token(i)) ? counts.at(token(i)).whole : 0;
      EXPECT_GE(whole, 1) << token(i);
      EXPECT_LE(whole, kill_after > 0 ? 2 : 1) << token(i);
      twice += whole == 2;
    }
    for (const auto& [t, c] : counts) EXPECT_EQ(c.damaged, 0) << t;
    EXPECT_LE(twice, 1);
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
}

}  // namespace
