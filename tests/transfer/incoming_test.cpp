// Files on their way in: names of their run's own, and the clean-up that
// removes what a killed run left without touching what a live run writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/incoming.h"

using Strings = std::vector<std::string>;

class IncomingTest : public SpoolTest {};

TEST_F(IncomingTest, NamesOfIncomingFiles) {
  struct Case {
    const char* name;
    bool incoming;
  } cases[] = {{"4711.003", true},   {"12345678.999", true},  {"1.001", true},     {"4711.tmp", false},
               {"4711.0031", false}, {"d_gatewa.001", false}, {"incoming", false}, {".001", false},
               {"47a1.003", false},  {"4711.03", false}};
  for (const Case& c : cases) EXPECT_EQ(is_incoming_name(c.name), c.incoming) << c.name;
}

// Two runs receiving at once get names of their own; a run that is killed
// leaves its file, which the next clean-up removes, while the file of a
// run still writing stays, whoever cleans up.
TEST_F(IncomingTest, CleanUpRemovesOnlyWhatNoLiveRunHolds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    char path[64] = "";
    if (create_incoming(path, sizeof path) < 0) path[0] = '\0';
    if (write(ready[1], path, sizeof path) != sizeof path) _exit(1);
    pause();
    _exit(0);
  }
  char told[64] = "";
  ASSERT_EQ(read(ready[0], told, sizeof told), static_cast<ssize_t>(sizeof told));
  std::string theirs = std::string(told).substr(sizeof kIncomingDir);
  ASSERT_EQ(theirs.substr(0, theirs.find('.')), std::to_string(writer));

  char path[64];
  int handle = create_incoming(path, sizeof path);
  ASSERT_GE(handle, 0);
  std::string ours = std::string(path).substr(sizeof kIncomingDir);
  EXPECT_EQ(ours.substr(0, ours.find('.')), std::to_string(getpid()));
  harness::write_file(spool_ + "/incoming/99999999.001", "left by a killed run");
  harness::write_file(spool_ + "/incoming/notes.txt", "not an incoming file");

  remove_abandoned_incoming();
  EXPECT_EQ(harness::list_dir(spool_ + "/incoming"), (Strings{ours, theirs, "notes.txt"}));
  EXPECT_NE(log().find("Removed incoming\\99999999.001, left by a run that ended in the middle of a file"),
            std::string::npos);

  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  remove_abandoned_incoming();
  EXPECT_EQ(harness::list_dir(spool_ + "/incoming"), (Strings{ours, "notes.txt"}));
  dos_close(handle);
  close(ready[0]);
  close(ready[1]);
}
