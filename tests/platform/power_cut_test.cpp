// The power-cut mode of the host-call table: what the disk holds after the
// power goes off is what was committed, file by file and name by name.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/power_cut.h"
#include "support/local_drive.h"

using harness::read_file;
using harness::write_file;
using Files = std::map<std::string, std::string>;

namespace {

// The helpers are public because the case tables call them through a PowerCutTest&. A TEST_F body
// belongs to a derived class, which may not reach protected members through a reference to its
// base.
class PowerCutTest : public DriveTest {
 public:
  // Every file below the drive by its path, with its bytes.
  Files files() const {
    // Reads the drive through std::filesystem and not through the DOS calls, which fail once the
    // power is off. Directories are not listed, so an empty one that survives a cut does not show
    // in the result.
    Files all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(drive.path()))
      if (e.is_regular_file()) all[std::filesystem::relative(e.path(), drive.path()).string()] = read_file(e.path());
    return all;
  }
  // Returns the handle still open, with neither the bytes nor the name committed. The caller
  // chooses which of the two to commit and must close the handle. The checks are EXPECT because
  // ASSERT needs a function that returns void.
  int write_new(const char* path, const std::string& bytes) {
    int h = dos_creat(path, 0644, 'b');
    EXPECT_GE(h, 0);
    EXPECT_EQ(dos_write(h, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    return h;
  }
  void append(const char* path, const std::string& bytes, bool commit) {
    int h = dos_open(path, DOS_WRONLY, 'b');
    ASSERT_GE(h, 0);
    // A fresh handle starts at offset 0, where " more" would overwrite "old"; from the end it
    // gives "old more".
    dos_lseek(h, 0, 2);
    EXPECT_EQ(dos_write(h, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    // The commit needs the open handle, so it comes before the close. Closing alone commits
    // nothing, which the first case below relies on.
    if (commit) {
      EXPECT_EQ(dos_commit(h), 0);
    }
    dos_close(h);
  }
};

TEST_F(PowerCutTest, TheDiskKeepsWhatWasCommitted) {
  struct Case {
    const char* what;
    std::function<void(PowerCutTest&)> work;
    // The whole tree expected after the cut, so a file too many fails the case just as a missing
    // one does.
    Files after;
  } cases[] = {
      {"bytes written and not committed are lost",
       [](PowerCutTest& t) { t.append("a", " more", false); },
       {{"a", "old"}, {"sub/b", "bee"}}},
      {"bytes committed stay",
       [](PowerCutTest& t) { t.append("a", " more", true); },
       {{"a", "old more"}, {"sub/b", "bee"}}},
      {"a file committed whose name was not is gone",
       [](PowerCutTest& t) {
         int h = t.write_new("new", "fresh");
         EXPECT_EQ(dos_commit(h), 0);
         dos_close(h);
       },
       {{"a", "old"}, {"sub/b", "bee"}}},
      {"a name committed whose file was not is there with no bytes",
       [](PowerCutTest& t) {
         dos_close(t.write_new("new", "fresh"));
         EXPECT_EQ(dos_commit_name("new"), 0);
       },
       {{"a", "old"}, {"new", ""}, {"sub/b", "bee"}}},
      {"a file and its name committed stay",
       [](PowerCutTest& t) {
         int h = t.write_new("new", "fresh");
         EXPECT_EQ(dos_commit(h), 0);
         dos_close(h);
         EXPECT_EQ(dos_commit_name("new"), 0);
       },
       {{"a", "old"}, {"new", "fresh"}, {"sub/b", "bee"}}},
      {"a rename not committed is undone, the file's committed bytes with it",
       [](PowerCutTest& t) {
         // Committed bytes belong to the file and not to its name: when the rename is undone, "a"
         // comes back with "old more" and not with "old".
         t.append("a", " more", true);
         EXPECT_EQ(dos_replace("a", "c"), 0);
       },
       {{"a", "old more"}, {"sub/b", "bee"}}},
      {"a rename committed in its directory stays",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_replace("a", "c"), 0);
         EXPECT_EQ(dos_commit_name("c"), 0);
       },
       {{"c", "old"}, {"sub/b", "bee"}}},
      {"a rename onto a file, committed, replaces it",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_replace("a", "sub/b"), 0);
         // This commits the names in sub only. The removal of "a" from the top directory is not
         // committed, so the file is found under both names, each with "old".
         EXPECT_EQ(dos_commit_name("sub/b"), 0);
       },
       {{"a", "old"}, {"sub/b", "old"}}},
      {"a rename between directories committed in both stays",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_replace("a", "sub/c"), 0);
         EXPECT_EQ(dos_commit_name("sub/c"), 0);
         // "a" no longer exists here; its name serves to commit the directory it was in, and with
         // that its removal.
         EXPECT_EQ(dos_commit_name("a"), 0);
       },
       {{"sub/b", "bee"}, {"sub/c", "old"}}},
      {"a rename between directories committed in the new one only leaves both names",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_replace("a", "sub/c"), 0);
         EXPECT_EQ(dos_commit_name("sub/c"), 0);
       },
       {{"a", "old"}, {"sub/b", "bee"}, {"sub/c", "old"}}},
      {"a rename between directories committed in the old one only leaves none",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_replace("a", "sub/c"), 0);
         // The top directory has lost "a" for good while sub never recorded "c", so no name leads
         // to the file any more.
         EXPECT_EQ(dos_commit_name("a"), 0);
       },
       {{"sub/b", "bee"}}},
      {"an unlink not committed is undone",
       [](PowerCutTest&) { EXPECT_EQ(dos_unlink("sub\\b"), 0); },
       {{"a", "old"}, {"sub/b", "bee"}}},
      {"an unlink committed stays",
       [](PowerCutTest&) {
         EXPECT_EQ(dos_unlink("sub\\b"), 0);
         EXPECT_EQ(dos_commit_name("sub\\b"), 0);
       },
       {{"a", "old"}}},
      {"a file removed and a new one made (perhaps under its number) are two files",
       [](PowerCutTest& t) {
         EXPECT_EQ(dos_unlink("a"), 0);
         // The unlink of "a" is not committed, so "a" must return with "old", even if the host
         // gives the new file the inode number just freed. Bytes tracked by number alone could
         // bring it back as "dee".
         int h = t.write_new("sub\\d", "dee");
         EXPECT_EQ(dos_commit(h), 0);
         dos_close(h);
         EXPECT_EQ(dos_commit_name("sub\\d"), 0);
       },
       {{"a", "old"}, {"sub/b", "bee"}, {"sub/d", "dee"}}},
      {"committing a directory commits each of its names as they stand",
       [](PowerCutTest& t) {
         EXPECT_EQ(dos_unlink("a"), 0);
         dos_close(t.write_new("d", "dee"));
         // One commit covers the whole top directory: the new "d" and also the earlier unlink of
         // "a". The bytes of "d" were not committed, so it is empty.
         EXPECT_EQ(dos_commit_name("d"), 0);
       },
       {{"d", ""}, {"sub/b", "bee"}}},
      {"a directory made and not committed is gone with what it holds",
       [](PowerCutTest& t) {
         EXPECT_EQ(dos_mkdir("new"), 0);
         int h = t.write_new("new\\e", "eee");
         EXPECT_EQ(dos_commit(h), 0);
         dos_close(h);
         // Commits the names inside "new" but not the entry "new" in the top directory, so the
         // file is lost although its own bytes and name were committed.
         EXPECT_EQ(dos_commit_name("new\\e"), 0);
       },
       {{"a", "old"}, {"sub/b", "bee"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one drive, and files left by the case before would show up in files().
    for (const auto& e : std::filesystem::directory_iterator(drive.path())) std::filesystem::remove_all(e.path());
    write_file(host("a"), "old");
    write_file(host("sub/b"), "bee");
    // The starting files are written before this call and count as already on the disk: the cases
    // expect "old" and "bee" back without committing them. The count is far above the calls a case
    // makes, so the cut comes from host_power_cut_now and not in the middle of the work.
    host_power_cut(1000000, drive.path().c_str());
    c.work(*this);
    EXPECT_FALSE(host_power_was_cut());
    host_power_cut_now();
    // This unlink must fail without touching the disk, since files() is compared after it and many
    // cases expect "a" to be there still.
    EXPECT_EQ(dos_unlink("a"), -1) << "a call after the cut";
    EXPECT_TRUE(host_power_was_cut());
    EXPECT_EQ(host_last_error(), EIO);
    EXPECT_EQ(files(), c.after);
    host_power_on();
  }
}

// The second kind of cut: every directory's names as they stand (the host
// wrote its directories), the files' data only as committed.
TEST_F(PowerCutTest, ACutThatKeepsTheNamesLosesTheDataNotCommitted) {
  struct Case {
    const char* what;
    std::function<void(PowerCutTest&)> work;
    Files after;
  } cases[] = {
      {"a new file not committed is there with no bytes",
       [](PowerCutTest& t) { dos_close(t.write_new("new", "fresh")); },
       {{"a", "old"}, {"new", ""}}},
      {"a rename stays, with the bytes committed",
       [](PowerCutTest& t) {
         // The new name "c" is kept without a commit, but " more" is not, so "c" holds "old".
         t.append("a", " more", false);
         EXPECT_EQ(dos_replace("a", "c"), 0);
       },
       {{"c", "old"}}},
      {"an unlink stays", [](PowerCutTest&) { EXPECT_EQ(dos_unlink("a"), 0); }, {}},
      {"a file committed keeps its bytes under its new name",
       [](PowerCutTest& t) {
         int h = t.write_new("new", "fresh");
         EXPECT_EQ(dos_commit(h), 0);
         dos_close(h);
         // Neither sub nor the name in it is committed, yet both survive here; under the other
         // kind of cut they would be gone.
         EXPECT_EQ(dos_mkdir("sub"), 0);
         EXPECT_EQ(dos_replace("new", "sub\\d"), 0);
       },
       {{"a", "old"}, {"sub/d", "fresh"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(drive.path())) std::filesystem::remove_all(e.path());
    write_file(host("a"), "old");
    host_power_cut(1000000, drive.path().c_str(), PowerCut::names_kept);
    c.work(*this);
    host_power_cut_now();
    EXPECT_EQ(files(), c.after);
    host_power_on();
  }
}

// The cut comes at the nth call from now; the calls before it are made.
TEST_F(PowerCutTest, TheCutComesAtItsCall) {
  write_file(host("a"), "old");
  // Opened before the cut is armed, so that the open is not counted among the three calls.
  int h = dos_open("a", DOS_WRONLY, 'b');
  ASSERT_GE(h, 0);
  host_power_cut(3, drive.path().c_str());
  // The offset returned is the length of "old", 3.
  EXPECT_EQ(dos_lseek(h, 0, 2), 3);                  // 1
  EXPECT_EQ(dos_write(h, "+", 1), 1);                // 2
  EXPECT_EQ(dos_commit(h), -1) << "the third call";  // 3: the power goes
  EXPECT_EQ(dos_write(h, "+", 1), -1);
  EXPECT_EQ(dos_close(h), -1);
  // The "+" of the second call was accepted but never committed, so the file is back to "old" and
  // not "old+".
  EXPECT_EQ(read_file(host("a")), "old");
  host_power_on();
  EXPECT_EQ(dos_unlink("a"), 0) << "the power is back";
}

}  // namespace
