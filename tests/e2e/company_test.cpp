// Runs in company on one spool: the user's commands queueing at once, job
// passes at once, and what a kill at a random point leaves for the next
// run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <thread>

#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/e2e_node.h"
#include "e2e/e2e_pair.h"

namespace {

using test_node::HostLocks;

// Each test runs with every kind of lock a host may give: the host's
// open-file locks, BSD locks where record locks fail, and lock files where
// no lock call works.
class Company : public ::testing::TestWithParam<HostLocks> {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    test_node::give_host_locks(GetParam());
    // nodea's port is not wired: a run for it fails its call at once and
    // goes on to its job pass.
    node.write_systems("hub Any COM1 DIR 9600 g\nnodea Any COM1 DIR 9600 g\n");
  }
  void TearDown() override { test_node::give_host_locks(HostLocks::all); }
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
TEST_P(Company, FortyCommandsAtOnceQueueFortyWholeJobs) {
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

// Commands killed (SIGKILL) at points drawn from a seed, among others that
// go on: every work file in the spool is a whole job, and the next command
// is neither blocked by a lock nor told an id it was told before.
TEST_P(Company, CommandsKilledAtRandomLeaveWholeJobsOrNone) {
  std::mt19937 draw(20);
  std::set<std::string> told;
  std::regex said("queued (c_[a-z0-9.]+):");
  for (int round = 0; round < 4; ++round) {
    std::vector<std::unique_ptr<harness::Process>> runs;
    for (int i = 0; i < 12; ++i) {
      std::string source = tmp / ("k" + std::to_string(i));
      harness::write_file(source, harness::random_bytes(5000, round * 100 + i));
      runs.push_back(std::make_unique<harness::Process>(
          std::vector<std::string>{harness::bin("uucp"), source, "hub!~/k"}, node.env("")));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(draw() % 20000));
    for (size_t i = 0; i < runs.size(); i += 2) runs[i]->kill_now(SIGKILL);
    for (auto& run : runs) {
      harness::Result r = run->wait(60);
      std::smatch m;
      if (r.status == 0 && std::regex_search(r.out, m, said)) {
        EXPECT_TRUE(told.insert(m[1]).second) << m[1];
      }
    }
  }
  for (const std::string& name : node.work_files()) {
    if (name.rfind("c_", 0) != 0) continue;
    std::string work = harness::read_file(node.spool(name));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(work, m, std::regex("S (D\\.[A-Za-z0-9]+) ~/k user - \\1 0666 user\r\n")))
        << name << ": [" << work << "]";
    EXPECT_EQ(harness::read_file(spool_file(m[1])).size(), 5000u) << name;
  }
  harness::Result next = node.command("uucp", {tmp / "k0", "hub!~/k"});
  EXPECT_EQ(next.status, 0) << next.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(next.out, m, said)) << next.out;
  EXPECT_FALSE(told.count(m[1])) << m[1] << " told again";
}

std::string token(int i) { return "job" + std::to_string(i); }

// The temporaries in TEMPDIR (host paths), once there are `count` of them;
// what there is after ten seconds otherwise.
std::vector<std::string> wait_for_temporaries(const std::string& dir, size_t count) {
  std::regex temporary("[A-Z][0-9]{7}\\.T[0-9]{2}");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<std::string> found;
  do {
    found.clear();
    for (const std::string& name : harness::list_dir(dir))
      if (std::regex_match(name, temporary)) found.push_back(name);
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return found;
}

// A uumail killed while it holds its copy of the message in TEMPDIR leaves
// it there; the next run of the node removes it, and says so, but leaves
// the copy of a uumail still reading its message alone.
TEST_P(Company, AKilledRunsTemporaryIsRemovedByTheNextRun) {
  const std::string temp_dir = node.root() + "/tmp";
  std::vector<std::unique_ptr<harness::Process>> mailers;
  for (int i = 0; i < 2; ++i) {
    // A message that keeps coming for some seconds: uumail holds its copy.
    std::string command = "exec " + harness::bin("uumail") + " user < <(printf 'Subject: slow\\n\\n'; sleep 2)";
    mailers.push_back(std::make_unique<harness::Process>(std::vector<std::string>{"/bin/bash", "-c", command},
                                                         node.env("")));
    ASSERT_EQ(wait_for_temporaries(temp_dir, static_cast<size_t>(i + 1)).size(), static_cast<size_t>(i + 1));
  }
  std::vector<std::string> both = wait_for_temporaries(temp_dir, 2);
  mailers[0]->kill_now(SIGKILL);
  EXPECT_TRUE(mailers[0]->wait(10).status != 0);
  EXPECT_FALSE(node.start({"-r1", "-snodea"}, "", "fast:1000")->wait(60).timed_out);
  std::vector<std::string> left = wait_for_temporaries(temp_dir, 0);
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  std::string killed = left[0] == both[0] ? both[1] : both[0];
  std::transform(killed.begin(), killed.end(), killed.begin(), [](char c) { return std::tolower(c); });
  EXPECT_NE(node.log().find("Removed \\tmp\\" + killed + ", a temporary left by a run that ended"), std::string::npos) << killed << "\n" << node.log();
  harness::Result live = mailers[1]->wait(30);  // its message comes to an end
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_TRUE(wait_for_temporaries(temp_dir, 0).empty());
}

// Two uumail at once, each for its own user: each user gets the message
// sent to it, once, in every round.
TEST_P(Company, TwoUumailAtOnceDeliverEachItsOwnMessage) {
  constexpr int kRounds = 20;
  const std::vector<std::string> users = {"ann", "bob"};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<harness::Process>> runs;
    for (const std::string& user : users)
      runs.push_back(std::make_unique<harness::Process>(std::vector<std::string>{harness::bin("uumail"), user},
                                                        node.env(""), "",
                                                        e2e::test_mail(user + std::to_string(round))));
    for (auto& run : runs) {
      harness::Result r = run->wait(60);
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  for (const std::string& user : users) {
    auto counts = e2e::count_mail(node.mailbox(user));
    EXPECT_EQ(counts.size(), static_cast<size_t>(kRounds)) << user;
    for (int round = 0; round < kRounds; ++round) {
      std::string mine = user + std::to_string(round);
      EXPECT_EQ(counts.count(mine) ? counts.at(mine).whole : 0, 1) << mine;
    }
  }
  EXPECT_TRUE(harness::list_dir(node.root() + "/tmp").empty()) << ::testing::PrintToString(harness::list_dir(node.root() + "/tmp"));
}

// Whether the host lists a lock on the file of that inode (open-file,
// process or BSD locks all show in /proc/locks).
bool host_lists_lock(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  std::regex entry(" [0-9a-f]+:[0-9a-f]+:([0-9]+) ");
  std::smatch m;
  while (std::getline(locks, line))
    if (std::regex_search(line, m, entry) && std::stoull(m[1]) == inode) return true;
  return false;
}

// Waits until a run holds the lock of the lock file, whatever kind of lock
// it took: the host lists a lock on it, or it holds the process id of a
// live process; false after ten seconds.
bool wait_until_locked(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (host_lists_lock(st.st_ino)) return true;
      long holder = std::atol(harness::read_file(path).c_str());
      if (holder > 0 && ::kill(static_cast<pid_t>(holder), 0) == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// nodea calls nodeb with mail that keeps the call going for some seconds;
// while it talks, `meanwhile` runs. Then every mail arrived once.
void during_a_call(const std::string& dir, const std::function<void(e2e::NodePair&)>& meanwhile) {
  e2e::NodePair pair(dir);
  constexpr int kMails = 6;
  for (int i = 0; i < kMails; ++i) {
    harness::Result r = pair.a.command("uumail", {"nodeb!user"}, e2e::test_mail(token(i)));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  e2e::Line slow;
  slow.bps = 57600;
  slow.clock = "";  // the 'g' time-outs at their real length, for a line this slow
  e2e::CallRun run = e2e::call_over_line(pair.a, pair.b, slow, {}, [&](harness::Process&) {
    ASSERT_TRUE(wait_until_locked(pair.a.spool("locks/nodeb.LCK")));
    meanwhile(pair);
  });
  EXPECT_EQ(run.caller.status, 0) << run.caller.out << run.caller.err << pair.a.log();
  EXPECT_EQ(run.answerer.status, 0) << run.answerer.err << pair.b.log();
  auto counts = e2e::count_mail(pair.b.mailbox("user"));
  for (int i = 0; i < kMails; ++i) EXPECT_EQ(counts.count(token(i)) ? counts.at(token(i)).whole : 0, 1) << token(i);
}

// A second master run for a neighbour in a call ends at once and says so,
// with its own status; with -s all it passes the neighbour over.
TEST_P(Company, ASecondCallerOfABusyNeighbourLeavesItAlone) {
  during_a_call(tmp / "pair", [](e2e::NodePair& pair) {
    for (const char* wanted : {"-snodeb", "-sall"}) {
      harness::Result second = pair.a.start({"-r1", wanted}, "tcp:127.0.0.1:1")->wait(30);
      EXPECT_EQ(second.status, 4) << wanted << ": " << second.out << second.err;
      EXPECT_NE(second.out.find("nodeb: another run is talking to it"), std::string::npos) << second.out;
    }
  });
}

// A neighbour calling in while this node calls it: the caller is told RLCK
// and both end in order, its work still queued.
TEST_P(Company, ACallerThisNodeIsTalkingToIsRefused) {
  e2e::NodePair other(tmp / "other");  // nodeb calling from a second place
  harness::Result r = other.b.command("uumail", {"nodea!user"}, e2e::test_mail("back"));
  ASSERT_EQ(r.status, 0) << r.err;
  size_t queued = other.b.work_files().size();
  during_a_call(tmp / "pair", [&](e2e::NodePair& pair) {
    auto answering = pair.a.start({"-r0"}, "listen:127.0.0.1:0", "fast:20");
    int port = pair.a.listening_port();
    ASSERT_GT(port, 0);
    harness::Result caller = other.b.start({"-r1", "-snodea"}, "tcp:127.0.0.1:" + std::to_string(port), "fast:20")->wait(30);
    harness::Result answerer = answering->wait(30);
    EXPECT_EQ(caller.status, 4) << caller.out << caller.err;
    EXPECT_NE(caller.out.find("(RLCK)"), std::string::npos) << caller.out;
    EXPECT_EQ(answerer.status, 4) << answerer.err;
    EXPECT_NE(pair.a.log().find("refused with RLCK"), std::string::npos) << pair.a.log();
  });
  EXPECT_EQ(other.b.work_files().size(), queued);  // nothing went
  EXPECT_EQ(harness::read_file(tmp / "pair/a/usr/mail/user"), "");
}

// Runs whose job passes go over 300 received mails at once, one of them
// killed in some rounds once `kill_after` mails are in, and then an
// ordinary run: every mail is delivered whole, exactly once, the kill's
// too (the pass beside it, or the next, finds the killed pass's record).
TEST_P(Company, JobPassesAtOnceDeliverEachMailOnce) {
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
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(counts.count(token(i)) ? counts.at(token(i)).whole : 0, 1) << token(i);
    for (const auto& [t, c] : counts) EXPECT_EQ(c.damaged, 0) << t;
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
}

// A received rnews job of one article, whose text names it.
std::string article(int i) { return "Path: nodea!ann\nNewsgroups: test\nSubject: article " + token(i) + "\n\nbody\n"; }

void queue_received_article(const e2e::Node& node, int i) {
  char digits[8];
  snprintf(digits, sizeof digits, "%04d", i);
  std::string local = std::string("nodea") + digits[0] + "." + (digits + 1);
  std::string data = std::string("D.nodea") + digits;
  harness::write_file(node.spool("x_" + local), "U uucp nodea\nF " + data + "\nI " + data + "\nC rnews\n");
  harness::write_file(node.spool("d_" + local), article(i));
}

// Two passes at once over 300 one-article news jobs, one of them killed in
// a round, then an ordinary run: 300 articles, each once (each name taken
// with create-new, each article on the disk before its job goes, and the
// killed pass's articles known by its record).
TEST_P(Company, JobPassesAtOnceStoreEachArticleOnce) {
  constexpr int kJobs = 300;
  for (int kill_after : {0, 100}) {
    SCOPED_TRACE("one run killed after " + std::to_string(kill_after) + " articles");
    std::filesystem::remove_all(node.spool("usr/spool/rnews"));
    for (int i = 0; i < kJobs; ++i) queue_received_article(node, i);
    auto first = node.start({"-r1", "-snodea"}, "", "fast:1000");
    auto second = node.start({"-r1", "-snodea"}, "", "fast:1000");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kill_after > 0 && node.news().size() < static_cast<size_t>(kill_after) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (kill_after > 0) first->kill_now(SIGKILL);
    EXPECT_FALSE(first->wait(60).timed_out);
    EXPECT_FALSE(second->wait(60).timed_out);
    EXPECT_FALSE(node.start({"-r1", "-snodea"}, "", "fast:1000")->wait(60).timed_out);

    std::map<std::string, int> stored;
    for (const auto& [path, text] : node.news()) {
      std::string plain = text;
      std::erase(plain, '\r');
      ++stored[plain];
    }
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(stored[article(i)], 1) << token(i);
    EXPECT_EQ(stored.size(), static_cast<size_t>(kJobs));
    EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  }
}

// Where the spool's file system gives no kind of lock, neither the node nor
// a command runs unlocked: each refuses to start with one line that names
// each kind's cause, and nothing is queued or delivered.
TEST(CompanyWithoutLocks, NothingRunsUnlocked) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", e2e::NodeSetup{}};
  node.write_systems("hub Any COM1 DIR 9600 g\n");
  harness::write_file(tmp / "file", "data\n");
  test_node::give_host_locks(HostLocks::none_without_links);
  std::vector<harness::Result> runs = {node.start({"-r1", "-sall"}, "")->wait(30),
                                       node.command("uucp", {tmp / "file", "hub!~/file"}),
                                       node.command("uumail", {"user"}, e2e::test_mail("unlocked"))};
  test_node::give_host_locks(HostLocks::all);
  for (const harness::Result& run : runs) {
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_NE(run.err.find("no kind of lock works in SPOOLDIR \\usr\\spool\\uucp ("), std::string::npos) << run.err;
    for (const char* kind : {"open-file locks: ", "BSD locks: ", "lock files holding a process id: "})
      EXPECT_NE(run.err.find(kind), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; it does not run unlocked\n"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  EXPECT_TRUE(node.work_files().empty()) << ::testing::PrintToString(node.work_files());
  EXPECT_FALSE(harness::exists(node.mailbox("user")) && !harness::read_file(node.mailbox("user")).empty());
}

INSTANTIATE_TEST_SUITE_P(Locks, Company,
                         ::testing::Values(HostLocks::all, HostLocks::no_record_locks, HostLocks::none),
                         [](const ::testing::TestParamInfo<HostLocks>& locks) {
                           return std::string(test_node::host_locks_name(locks.param));
                         });

}  // namespace
