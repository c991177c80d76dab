// rnews: batches stored in the dated news tree under the spool directory.
#include <cstdio>
#include <filesystem>
#include <regex>

#include "jobs/jobs_fixture.h"
#include "jobs/news.h"
#include "platform/fault.h"

namespace {

// Runs store_news on batches fed through standard input and checks the files it leaves under the
// spool tree. rnews() sets the input, runs the command with captured output and checks its return
// value, while stored() lists the result as day/file. The global news_counter supplies the
// three-digit extension of each name, so tests that check names set it first.
class NewsTest : public JobsTest {
 protected:
  Output rnews(const std::string& batch, int expected = 0) {
    stdin_holds(batch);
    Words w("rnews");
    return capture([&] { EXPECT_EQ(store_news(w.count(), w.words()), expected); });
  }
  std::string tree() const { return drive / "spool/usr/spool/rnews"; }
  // Every stored batch as day/file, in order.
  std::vector<std::string> stored() const {
    std::vector<std::string> files;
    for (const auto& day : harness::list_dir(tree())) {
      for (const auto& f : harness::list_dir(tree() + "/" + day)) files.push_back(day + "/" + f);
    }
    return files;
  }
  static std::string day_of(const DosTime& t) {
    char text[8];
    snprintf(text, sizeof text, "%02d%02d%02d", t.year % 100, t.month, t.day);
    return text;
  }
};

TEST_F(NewsTest, BatchesGoToTheDaysDirectoryUnderNamesOfTheirOwn) {
  DosTime before;
  dos_localtime(&before);
  news_counter = 0;
  // The length is explicit because the text holds a NUL. The 21 bytes also take in the literal's
  // own terminator, and two line feeds growing to CR LF make the 23 bytes expected below.
  rnews(std::string("#! rnews 9\nline\0NUL\n", 21));
  rnews("#! rnews 2\nok");
  std::vector<std::string> files = stored();
  ASSERT_EQ(files.size(), 2u);
  std::regex name("([0-9]{6})/[0-2][0-9][0-5][0-9][0-6][0-9]\\.00([01])");
  std::smatch m;
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(std::regex_match(files[i], m, name)) << files[i];
    EXPECT_EQ(m[2], std::to_string(i));
  }
  EXPECT_EQ(files[0].substr(0, 6), day_of(before)) << "unless the day changed just now";
  EXPECT_EQ(harness::read_file(tree() + "/" + files[0]), std::string("#! rnews 9\r\nline\0NUL\r\n", 23));
  EXPECT_EQ(harness::read_file(tree() + "/" + files[1]), "#! rnews 2\r\nok");
  EXPECT_EQ(news_counter, 2);
}

TEST_F(NewsTest, AnEarlierBatchWithTheSameNameIsNotReplaced) {
  DosTime now;
  dos_localtime(&now);
  char name[32];
  // The clock may tick before the batch is stored, so the names of later seconds are occupied too.
  // With 10:59:59 and ahead = 1, 39599 + 1 = 39600 gives 110000.005.
  for (int ahead = 0; ahead < 3; ++ahead) {  // this second and the next two
    int second = (now.hour * 3600 + now.minute * 60 + now.second + ahead) % 86400;
    snprintf(name, sizeof name, "%02d%02d%02d.005", second / 3600, second / 60 % 60, second % 60);
    harness::write_file(tree() + "/" + day_of(now) + "/" + name, "earlier run\n");
  }
  news_counter = 5;
  rnews("later run\n");
  std::vector<std::string> files = stored();
  ASSERT_EQ(files.size(), 4u);
  int earlier = 0;
  for (const auto& f : files) earlier += harness::read_file(tree() + "/" + f) == "earlier run\n";
  EXPECT_EQ(earlier, 3);
}

TEST_F(NewsTest, AFileThatCannotBeOpenedIsReportedAndUsesACounterValue) {
  // A plain file named usr keeps the directories below it from being made, so the open must fail.
  harness::write_file(drive / "spool/usr", "a file where the tree should begin\n");
  session.debuglevel = 6;
  news_counter = 7;
  Output o = rnews("batch\n", -1);
  // Four backslashes here are two in the regex, which match one in the message.
  std::string path = "usr\\\\spool\\\\rnews\\\\[0-9]{6}\\\\[0-9]{6}\\.007";
  EXPECT_TRUE(std::regex_match(o.err, std::regex("rnews: " + path + "\nrnews: can't open " + path + " [1-9][0-9]*\n")))
      << o.err;
  EXPECT_EQ(news_counter, 8);
}

// A batch is stored whole or not at all, whichever host call fails.
TEST_F(NewsTest, ABatchIsNeverLeftInPart) {
  // Without line feeds the batch is stored byte for byte, so it can be compared directly.
  const std::string batch(3000, 'n');
  for (long call = 1; call <= 30; ++call) {
    std::filesystem::remove_all(drive / "spool/usr");
    stdin_holds(batch);
    capture([&] {
      host_fail_call(call);
      Words w("rnews");
      store_news(w.count(), w.words());
      // Failure injection is switched off before the tree is read back.
      host_fail_call(0);
    });
    // An iteration that stored nothing passes; only a partial file fails.
    for (const auto& f : stored()) {
      EXPECT_EQ(harness::read_file(tree() + "/" + f), batch) << "failing call " << call;
    }
  }
}

}  // namespace
