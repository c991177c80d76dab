// rnews: batches stored in the dated news tree under the spool directory;
// compressed batches unpacked into their articles.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "jobs/jobs_fixture.h"
#include "jobs/news.h"
#include "platform/fault.h"

namespace {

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
  // Every stored file's content, in the order of their names.
  std::vector<std::string> contents() const {
    std::vector<std::string> all;
    for (const auto& f : stored()) all.push_back(harness::read_file(tree() + "/" + f));
    return all;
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

// What the host's gzip or compress makes of the bytes.
std::string packed_by(const char* program, const std::string& bytes) {
  harness::Result r = harness::run({program, "-c"}, {}, 30, "", bytes);
  EXPECT_EQ(r.status, 0) << program;
  return r.out;
}

std::string dos_text(const std::string& text) {
  std::string s;
  for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return s;
}

const std::vector<std::string> kArticles = {
    "Path: taylor!joe\nNewsgroups: test\nSubject: one\n\nfirst body\n",
    "Path: taylor!ann\nNewsgroups: test\nSubject: two\n\n#! rnews 3 in a body is text\n",
    "Path: taylor!bob\nNewsgroups: test\nSubject: three\n\nlast, no line end",
};

std::string batch_of(const std::vector<std::string>& articles) {
  std::string b;
  for (const auto& a : articles) b += "#! rnews " + std::to_string(a.size()) + "\n" + a;
  return b;
}

// A compressed batch, whichever way it says so, is unpacked and each of its
// articles stored as a file of its own, as DOS text.
TEST_F(NewsTest, CompressedBatchesAreStoredAsTheirArticles) {
  if (access("/usr/bin/compress", X_OK) != 0) GTEST_SKIP() << "compress (ncompress) is not installed";
  const std::string plain = batch_of(kArticles);
  const std::string gzip = packed_by("/usr/bin/gzip", plain), lzw = packed_by("/usr/bin/compress", plain);
  struct Case {
    const char* what;
    std::string batch;
  } cases[] = {
      {"gunbatch", "#! gunbatch\n" + gzip},
      {"zunbatch", "#! zunbatch\n" + gzip},
      {"cunbatch", "#! cunbatch\n" + lzw},
      {"gzip data alone", gzip},
      {"compress data alone", lzw},
      {"two gzip members", "#! gunbatch\n" + packed_by("/usr/bin/gzip", batch_of({kArticles[0], kArticles[1]})) +
                               packed_by("/usr/bin/gzip", batch_of({kArticles[2]}))},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(tree());
    Output o = rnews(c.batch);
    std::vector<std::string> expected;
    for (const auto& a : kArticles) expected.push_back(dos_text(a));
    EXPECT_EQ(contents(), expected) << c.what << o.err;
    EXPECT_EQ(harness::list_dir(drive / "tmp"), (std::vector<std::string>{"stdin"})) << c.what;
  }
}

// A single compressed article, and a batch whose counts stop making sense,
// keep all they hold: what does not read as "#! rnews N" goes whole into
// one file.
TEST_F(NewsTest, AnUnpackedBatchKeepsWhatIsNoArticleOfIt) {
  std::filesystem::remove_all(tree());
  rnews("#! gunbatch\n" + packed_by("/usr/bin/gzip", kArticles[0]));
  EXPECT_EQ(contents(), (std::vector<std::string>{dos_text(kArticles[0])}));
  std::filesystem::remove_all(tree());
  rnews("#! gunbatch\n" + packed_by("/usr/bin/gzip", batch_of({kArticles[0]}) + "garbage\n#! rnews 2\nab"));
  EXPECT_EQ(contents(), (std::vector<std::string>{dos_text(kArticles[0]), dos_text("garbage\n#! rnews 2\nab")}));
}

// What the node cannot unpack (a kind it does not know, damaged or cut
// gzip data, a compressed batch whose data is neither) is stored byte for
// byte, never as text, and the log says why.
TEST_F(NewsTest, WhatCannotBeUnpackedIsStoredByteForByte) {
  const std::string gzip = packed_by("/usr/bin/gzip", batch_of(kArticles));
  // A few kilobytes that say more than the 64 MB a batch may unpack to.
  const std::string zeros(65 << 20, '\0');
  const std::string gzip_bomb = packed_by("/usr/bin/gzip", zeros);
  std::string damaged = gzip;
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  struct Case {
    std::string batch;
    const char* why;
  } cases[] = {
      {"#! xunbatch\n" + harness::random_bytes(300, 1), "a kind of batch this node does not know"},
      {"#! gunbatch\n" + gzip.substr(0, gzip.size() / 2), "gzip data cut short"},
      {"#! gunbatch\n" + damaged, "damaged gzip data"},
      {"#! cunbatch\nplain text\r\nwith CR LF\n", "its data is neither gzip nor compress data"},
      {"#! gunbatch\n" + gzip_bomb, "it unpacks to more than 64 MB"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (access("/usr/bin/compress", X_OK) == 0)
    all.push_back({"#! cunbatch\n" + packed_by("/usr/bin/compress", zeros), "it unpacks to more than 64 MB"});
  session.debuglevel = 1;
  for (const auto& c : all) {
    std::filesystem::remove_all(tree());
    harness::write_file(drive / "tmp/log", "");
    session.log_stream = dos_fopen("\\tmp\\log", "a", 'b');
    rnews(c.batch);
    dos_fclose(session.log_stream);
    session.log_stream = nullptr;
    EXPECT_EQ(contents(), (std::vector<std::string>{c.batch})) << c.why;
    std::string log = harness::read_log(drive / "tmp/log");
    std::string first = c.batch.substr(0, c.batch.find('\n'));
    EXPECT_NE(log.find("rnews: " + first + ": cannot be unpacked (" + c.why + "); stored byte for byte as usr\\"),
              std::string::npos)
        << log;
    EXPECT_EQ(harness::list_dir(drive / "tmp"), (std::vector<std::string>{"log", "stdin"}));
  }
}

}  // namespace

// A few kilobytes of gzip that say many thousand tiny articles (each would
// be a file of the tree) are stored as they came, one file, with the log
// line saying why.
TEST_F(NewsTest, ABatchOfMoreArticlesThanTheNodeStoresIsKeptAsItCame) {
  std::string tiny;
  for (long i = 0; i <= kMaxBatchArticles; ++i) tiny += "#! rnews 1\nx";
  const std::string flood = "#! gunbatch\n" + packed_by("/usr/bin/gzip", tiny);
  ASSERT_LT(flood.size(), 4096u);  // the fixture is the attack: small on the line
  session.debuglevel = 1;
  harness::write_file(drive / "tmp/log", "");
  session.log_stream = dos_fopen("\\tmp\\log", "a", 'b');
  rnews(flood);
  dos_fclose(session.log_stream);
  session.log_stream = nullptr;
  ASSERT_EQ(contents(), std::vector<std::string>{flood});
  std::string log = harness::read_log(drive / "tmp/log");
  EXPECT_NE(log.find("rnews: #! gunbatch: it would make more than 10000 articles; stored as it came as usr\\"),
            std::string::npos)
      << log;

}
