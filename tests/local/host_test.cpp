// Host helpers: DOS names for spool names, opens that make directories
// along '/', splitting lines into words, the translation check.
#include "local/host.h"

#include <cstring>
#include <string>

#include "support/local_drive.h"

using harness::exists;

namespace {

TEST(DosName, SpoolNamesBecomeEightDotThree) {
  struct Case {
    const char* spool;
    const char* dos;
  } cases[] = {
      {"D.nodeA1234", "d_nodea1.234"}, {"X.node", "x_node"},         {"abcdefghi.c", "abcdefgh.c"},
      {"readme.txt", "readme_t.txt"},   {"abcdefgh.", "abcdefgh"},    {"C.abcdef", "c_abcdef"},
      {"D.NODE.Z1", "d_node_z.z1"},     {"", ""},                     {"\\usr\\spool\\D.pc0001", "d_pc0001"},
      {"a/b/D.gatewayB0012", "a/b/d_ga.012"}, {"~/notes\\C.pcnodeA0012", "c_pcnode.012"},
      // Bytes no DOS name holds: the listing would not show such a file.
      {"D.a*b?c|d", "d_a_b_c_.c_d"}, {"x<y>z\x01", "x_y_z_"}, {"caf\xe9.txt", "caf__txt"},
      {"D.x\x7f\x1b\"+,;=[]", "d_x_____.___"},
      // The whole name in lower case, its extension too (Taylor's sequence
      // numbers hold letters).
      {"D.taylorN000A", "d_taylor.00a"}, {"UPPERCASENAME", "uppercas.ame"},
  };
  for (const auto& c : cases) {
    char out[kDosNameSize];
    std::memset(out, '#', sizeof out);
    dos_name(out, c.spool);
    EXPECT_STREQ(out, c.dos) << c.spool;
  }
}

// Names in the public directory: an 8.3 name stays (lower case), any other
// is mapped as a spool name is.
TEST(PublicName, EightDotThreeNamesAreKept) {
  struct Case {
    const char* name;
    const char* local;
  } cases[] = {
      {"bin.dat", "bin.dat"}, {"TText.TXT", "ttext.txt"},        {"README", "readme"},
      {"a.b", "a.b"},         {"ttext.text", "ttext_te.ext"},    {"tbin_dat", "tbin_dat"},
      {"a.b.c", "a_b_c"},     {".profile", "_profile"},          {"x.", "x_"},
      {"a*b.txt", "a_b_txt"}, {"chapter01.txt", "chapter0.txt"}, {"UPPERCASENAME", "uppercas.ame"},
      {"LONGNAME.TEXT", "longname.ext"},
  };
  for (const auto& c : cases) {
    char out[kDosNameSize];
    public_name(out, c.name);
    EXPECT_STREQ(out, c.local) << c.name;
  }
}

// In "a\nb" the line feed merely ends a word, so b still counts; in "a \nb" the blank has ended it
// already, and the line feed stops the scan.
TEST(SplitWords, WordsAtWhiteSpaceUntilALineFeedWhereAWordWouldBegin) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"  rmail  joe\tann\n", {"rmail", "joe", "ann"}},
      {"a \nb", {"a"}},
      {"a\nb", {"a", "b"}},
      {"", {}},
      {" \t\r ", {}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    // A writable copy, since the words come back as char pointers and are compared as ended
    // strings.
    char line[64];
    std::snprintf(line, sizeof line, "%s", c.line);
    char* words[8];
    int n = split_words(line, words, 8);
    // Must stop the test on a mismatch: the loop below indexes the expected words by n.
    ASSERT_EQ(n, static_cast<int>(c.words.size())) << c.line;
    for (int i = 0; i < n; ++i) EXPECT_EQ(words[i], c.words[static_cast<size_t>(i)]);
  }
  char line[] = "w1 w2 w3 w4";
  char* two[2];
  EXPECT_EQ(split_words(line, two, 2), 2);  // the list's room is never passed
  EXPECT_STREQ(two[1], "w2");
}

class HostOpen : public DriveTest {};

TEST_F(HostOpen, DirectoriesAreMadeAlongSlashesOnly) {
  DosFile* f = open_stream("a/b/c/file", "w", 't');
  ASSERT_NE(f, nullptr);
  dos_fputs("x\n", f);
  dos_fclose(f);
  EXPECT_EQ(harness::read_file(host("a/b/c/file")), "x\r\n");

  // Fails because the missing parents are joined by backslashes, which are not made.
  EXPECT_EQ(open_stream("p\\q\\file", "w", 't'), nullptr);
  EXPECT_FALSE(exists(host("p")));
  // Reading makes no directories, even along slashes.
  EXPECT_EQ(open_stream("m/n/file", "r", 't'), nullptr);
  EXPECT_FALSE(exists(host("m")));

  // Mode 'b' keeps the bare line feed that 't' above turned into CR LF.
  int h = create_file("\\r/s/recv.dat", 0775, 'b');
  ASSERT_GE(h, 0);
  dos_write(h, "x\n", 2);
  dos_close(h);
  EXPECT_EQ(harness::read_file(host("r/s/recv.dat")), "x\n");
  EXPECT_EQ(create_file("u\\v\\recv.dat", 0775, 'b'), -1);

  EXPECT_EQ(make_dirs("", '/'), 0);
  EXPECT_EQ(make_dirs("/x/y", '/'), 0);
  EXPECT_TRUE(exists(host("x/y")));
  EXPECT_EQ(make_dirs("/x/y", '/'), -1);  // the last one exists already
  make_parent_dirs("g\\h\\i\\file", '\\');  // the news tree's way
  EXPECT_TRUE(exists(host("g/h/i")));
  EXPECT_FALSE(exists(host("g/h/i/file")));
}

TEST(SetTranslation, OtherLettersStopTheProgram) {
  set_translation('t');
  set_translation('b');
  // The whole message is matched, so a different line number in it fails here.
  EXPECT_EXIT(set_translation('x'), ::testing::ExitedWithCode(1),
              "^Assertion failed: file local/host, line 219\n$");
}

}  // namespace
