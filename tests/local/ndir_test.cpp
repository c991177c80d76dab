// Directory listing over a real directory.
#include "local/ndir.h"

#include <cstring>
#include <set>
#include <string>

#include "support/local_drive.h"

using harness::write_file;

namespace {

// Listings are made over real host directories and drained into sets, so the tests don't depend on
// the order in which names come.
class Listing : public DriveTest {
 protected:
  // Reads from the handle's present position to the end and leaves closing it to the caller.
  std::set<std::string> read_all(DirHandle* d) {
    std::set<std::string> names;
    while (DirEntry* e = read_dir(d)) names.insert(e->name);
    return names;
  }
};

TEST_F(Listing, PlainFilesInLowerCase) {
  write_file(host("spool/C_NODEA.001"), "");
  write_file(host("spool/X_NODEA.002"), "");
  write_file(host("spool/.hidden"), "");
  harness::make_dirs(host("spool/sub"));
  DirHandle* d = open_dir("\\spool");
  ASSERT_NE(d, nullptr);
  // The dot file and the subdirectory are left out, and upper-case host names come back in lower
  // case.
  EXPECT_EQ(read_all(d), (std::set<std::string>{"c_nodea.001", "x_nodea.002"}));
  EXPECT_EQ(read_dir(d), nullptr);  // stays at the end
  close_dir(d);
}

TEST_F(Listing, EmptyMissingAndInterleavedListings) {
  harness::make_dirs(host("empty"));
  DirHandle* d = open_dir("empty");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(read_dir(d), nullptr);
  close_dir(d);
  EXPECT_EQ(open_dir("\\missing"), nullptr);
  EXPECT_EQ(open_dir(std::string(130, 'a').c_str()), nullptr);

  for (int i = 0; i < 3; ++i) write_file(host("one/F" + std::to_string(i)), "");
  write_file(host("two/G0"), "");
  DirHandle* first = open_dir("one");
  ASSERT_NE(read_dir(first), nullptr);
  // Only one of three entries has been read, yet the next listing of the same directory must start
  // afresh and give all three.
  close_dir(first);  // before its end
  DirHandle* again = open_dir("one");
  DirHandle* other = open_dir("two");
  // The listing opened last is drained first, which shows that each handle keeps its own position.
  EXPECT_EQ(read_all(other), std::set<std::string>{"g0"});
  EXPECT_EQ(read_all(again), (std::set<std::string>{"f0", "f1", "f2"}));
  close_dir(other);
  close_dir(again);
}

TEST_F(Listing, AHandleThatIsNoOpenListingStopsTheProgram) {
  DirHandle bogus{};
  std::memcpy(bogus.tag, "XXX", 4);
  // The exit happens in a child process, so the test goes on to the second handle.
  EXPECT_EXIT(read_dir(&bogus), ::testing::ExitedWithCode(1),
              "^Assertion failed: file local\\\\ndir, line 76\n$");
  DirHandle failing{};
  // With the tag "DIR" and its terminating zero, this handle gets past the check that stopped the
  // first, and the pending error stops it instead.
  std::memcpy(failing.tag, "DIR", 4);
  failing.pending = 5;  // an error no listing expects
  EXPECT_EXIT(read_dir(&failing), ::testing::ExitedWithCode(1),
              "^Assertion failed: file local\\\\ndir, line 100\n$");
}

}  // namespace
