// The node's own directories: below them no file is reached through a
// symbolic link, whatever a neighbour names or someone who may write there
// plants; the directories themselves may be links, and paths elsewhere on
// the drive follow links as before.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/local_drive.h"

namespace fs = std::filesystem;
using harness::read_file;
using harness::write_file;

namespace {

class OwnDirs : public DriveTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The spool is a real directory; the public directory a link to one
    // elsewhere on the drive, as an administrator may set it up.
    fs::create_directories(host("spool"));
    fs::create_directories(host("disk/pub"));
    fs::create_symlink(host("disk/pub"), host("pub"));
    write_file(outside / "victim", "outside");
    fs::create_symlink(outside.path(), host("spool/receive"));
    fs::create_symlink(outside / "victim", host("spool/part.dat"));
    fs::create_symlink(outside.path(), host("disk/pub/receive"));
    fs::create_directories(host("other"));
    fs::create_symlink(outside.path(), host("other/receive"));
    const char* const own[] = {"\\spool", "\\pub", nullptr};
    ASSERT_EQ(dos_keep_links_out(own, 3), 0);
    // Without openat2 (an older kernel, a sandbox that refuses it) each
    // component is opened in turn: the same refusals.
    if (GetParam()) host_fail("openat2", 1, FaultMode::keep_failing, ENOSYS);
  }
  void TearDown() override {
    dos_keep_links_out(nullptr, 0);
    DriveTest::TearDown();
  }
  harness::TempDir outside;  // not on the drive
};

int creat_file(const char* path) {
  int handle = dos_creat(path, 0666, 'b');
  if (handle >= 0) dos_close(handle);
  return handle >= 0 ? 0 : -1;
}

TEST_P(OwnDirs, NoLinkIsFollowedBelowThem) {
  write_file(host("spool/a"), "a");
  struct Case {
    const char* what;
    std::function<int()> call;
  } const cases[] = {
      {"create below a linked directory", [] { return creat_file("\\spool\\receive\\joe"); }},
      {"create-new below it", [] { return dos_creatnew("\\spool\\receive\\new", 0666, 'b'); }},
      {"append to a linked file", [] { return dos_open("\\spool\\part.dat", DOS_RDWR, 'b'); }},
      {"stream append", [] { return dos_fopen("spool\\part.dat", "a", 'b') ? 0 : -1; }},
      {"make a directory below it", [] { return dos_mkdir("\\spool\\receive\\joe"); }},
      {"rename into it", [] { return dos_rename("\\spool\\a", "\\spool\\receive\\a"); }},
      {"remove through it", [] { return dos_unlink("\\spool\\receive\\victim"); }},
      {"below a linked own directory", [] { return creat_file("\\pub\\receive\\x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(dos_errno(), ELOOP);
  }
  EXPECT_EQ(harness::list_dir(outside.path()), (std::vector<std::string>{"victim"}));
  EXPECT_EQ(read_file(outside / "victim"), "outside");
  EXPECT_EQ(read_file(host("spool/a")), "a");
}

TEST_P(OwnDirs, TheirOwnFilesAndOtherPathsAsBefore) {
  // In them: made, written, renamed and removed, also through the linked
  // public directory itself.
  ASSERT_EQ(dos_mkdir("\\pub\\joe"), 0);
  ASSERT_EQ(creat_file("\\pub\\joe\\a.txt"), 0);
  ASSERT_EQ(dos_rename("\\pub\\joe\\a.txt", "\\pub\\joe\\b.txt"), 0);
  EXPECT_TRUE(fs::exists(host("disk/pub/joe/b.txt")));
  ASSERT_EQ(creat_file("\\spool\\c"), 0);
  EXPECT_EQ(dos_unlink("\\spool\\c"), 0);
  // A file where a directory is needed.
  write_file(host("spool/plain"), "");
  EXPECT_EQ(creat_file("\\spool\\plain\\x"), -1);
  EXPECT_EQ(dos_errno(), ENOTDIR);
  // Elsewhere a link is followed.
  EXPECT_EQ(creat_file("\\other\\receive\\y"), 0);
  EXPECT_TRUE(fs::exists(outside / "y"));
}

INSTANTIATE_TEST_SUITE_P(Kernel, OwnDirs, ::testing::Values(false, true),
                         [](const auto& instance) { return instance.param ? "by_steps" : "openat2"; });

}  // namespace
