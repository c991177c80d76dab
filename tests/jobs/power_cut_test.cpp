// The job pass through a power cut at each of its commits and the calls
// around them: after the cut and the next pass, every mail and article
// whose job the spool no longer holds is delivered, whole, and the next
// pass delivers the rest.
#include <filesystem>
#include <map>
#include <regex>

#include "jobs/jobrun.h"
#include "jobs/jobs_fixture.h"
#include "support/power_loop.h"

namespace {

// The pass records each batch before it writes (which mailboxes, how long
// they were; which articles it makes), so a cut anywhere delivers nothing
// twice: the next pass finds the copies and articles already there.
struct Pass {
  const char* what;
  int jobs;
  const char* command;  // of each job
  // The text of the nth message or article.
  std::string (*text)(int n);
  // The texts delivered, each as often as it is there (a torn one as
  // "torn: ..."), from the drive.
  std::vector<std::string> (*delivered)(const std::string& drive);
};

std::string mail_text(int n) {
  return "Subject: mail " + std::to_string(n) + "\n\nbody of mail " + std::to_string(n) + "\n";
}

std::string article_text(int n) {
  return "Path: nodea!ann\nNewsgroups: test\nSubject: article " + std::to_string(n) + "\n\nbody of article " +
         std::to_string(n) + "\n";
}

std::string without_cr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Each mailbox's messages: a message is whole when its text ends it (after
// the "From " line and the lines the delivery adds).
std::vector<std::string> mails_in(const std::string& drive) {
  std::vector<std::string> found;
  const std::regex whole("^From [^\n]*\n(?:[A-Za-z-]+: [^\n]*\n)*(Subject: mail (\\d+)\n\nbody of mail \\2\n)\n?$");
  for (const std::string& box : harness::list_dir(drive + "/mail")) {
    std::string text = harness::read_file(drive + "/mail/" + box);
    for (size_t at = 0; at < text.size();) {
      size_t next = text.find("\nFrom ", at);
      size_t end = next == std::string::npos ? text.size() : next + 1;
      std::string message = text.substr(at, end - at);
      std::smatch m;
      found.push_back(std::regex_match(message, m, whole) ? m[1].str() : "torn: " + message);
      at = end;
    }
  }
  return found;
}

std::vector<std::string> articles_in(const std::string& drive) {
  std::vector<std::string> found;
  std::string tree = drive + "/spool/usr/spool/rnews";
  if (!std::filesystem::exists(tree)) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree))
    if (e.is_regular_file()) found.push_back(without_cr(harness::read_file(e.path())));
  return found;
}

const Pass kPasses[] = {
    {"50 mails", 50, "rmail u", mail_text, mails_in},
    {"20 news articles", 20, "rnews", article_text, articles_in},
};

class JobPassPowerCut : public JobsTest, public power_loop::Path {
 protected:
  JobPassPowerCut() : JobsTest(harness::memory_temp_base()) {}
  const Pass* pass = nullptr;

  std::string disk() override { return drive.path(); }
  void set_up() override {
    for (const char* dir : {"spool", "mail"}) {
      for (const auto& f : harness::list_dir(drive / dir)) std::filesystem::remove_all(drive / dir + "/" + f);
    }
    for (int n = 0; n < pass->jobs; ++n) {
      std::string number = std::to_string(1000 + n);
      std::string local = number.substr(0, 1) + "." + number.substr(1);
      std::string command = pass->command;
      if (command == "rmail u") command += std::to_string(n % 5);
      harness::write_file(spool("x_nodea" + local),
                          "U uucp nodea\nF D.nodeA" + number + "\nI D.nodeA" + number + "\nC " + command + "\n");
      harness::write_file(spool("d_nodea" + local), pass->text(n));
    }
  }
  void run() override {
    capture([] { run_jobs(); });
  }
  void run_again() override {
    ASSERT_EQ(dos_chdir("\\spool"), 0);  // where a run starts (a power cut may leave it elsewhere)
    capture([] { run_jobs(); });
  }
  void check() override {
    std::map<std::string, int> copies;
    for (const std::string& text : pass->delivered(drive.path())) {
      EXPECT_EQ(text.rfind("torn: ", 0), std::string::npos) << text;
      ++copies[text];
    }
    int twice = 0;
    for (int n = 0; n < pass->jobs; ++n) {
      int c = copies[pass->text(n)];
      EXPECT_GE(c, 1) << "lost: " << pass->text(n);
      twice += c > 1 ? c - 1 : 0;
    }
    EXPECT_EQ(twice, 0);
    std::vector<std::string> left;
    for (const std::string& name : harness::list_dir(drive / "spool"))
      if (name[0] == 'x' || name[0] == 'd') left.push_back(name);
    EXPECT_TRUE(left.empty()) << "the next pass left work: " << ::testing::PrintToString(left);
  }
};

TEST_F(JobPassPowerCut, NothingDeliveredIsLostNorTornWhereverThePowerGoes) {
  for (const Pass& p : kPasses) {
    SCOPED_TRACE(p.what);
    pass = &p;
    EXPECT_GT(power_loop::around_commits(*this), 2);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
