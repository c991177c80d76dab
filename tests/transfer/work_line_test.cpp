// Work lines by fields: what the sender sends and the queue writes, with
// "0666" inside names, where a search for the mode would cut the line.
#include <gtest/gtest.h>

#include <string>

#include "transfer/work_line.h"

namespace {

TEST(WorkLine, ReadByFields) {
  struct Case {
    std::string line, source, destination, user, command;
  } cases[] = {
      {"S D.gateway0012 D.pcnode0012 uucp - D.gateway0012 0666 uucp\n", "D.gateway0012", "D.pcnode0012", "uucp",
       "S D.gateway0012 D.pcnode0012 uucp - D.gateway0012 0666"},
      // Job 666 (and 10666, 20666) of a neighbour has "0666" in its names.
      {"S D.gateway0666 D.pcnode0666 uucp - D.gateway0666 0666 uucp\r\n", "D.gateway0666", "D.pcnode0666", "uucp",
       "S D.gateway0666 D.pcnode0666 uucp - D.gateway0666 0666"},
      {"S D.taylor10666 ~/report0666.txt u0666 - D.taylor10666 0644 u0666\n", "D.taylor10666", "~/report0666.txt",
       "u0666", "S D.taylor10666 ~/report0666.txt u0666 - D.taylor10666 0644"},
      {"S  D.x\t~/20666 uucp -C D.x 0666 uucp\n", "D.x", "~/20666", "uucp", "S D.x ~/20666 uucp -C D.x 0666"},
      // A short line is sent as it stands, without its line end.
      {"S   D.gateway0012 D.b uucp -\r\n", "D.gateway0012", "D.b", "uucp", "S D.gateway0012 D.b uucp -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WorkLine work;
    ASSERT_EQ(parse_work_line(c.line.c_str(), &work), 0);
    EXPECT_STREQ(work.source, c.source.c_str());
    EXPECT_STREQ(work.destination, c.destination.c_str());
    EXPECT_STREQ(work.user, c.user.c_str());
    char command[kXferTextSize];
    EXPECT_EQ(send_command_of(command, sizeof command, work), static_cast<int>(c.command.size()));
    EXPECT_EQ(command, c.command);
  }
  WorkLine work;
  for (const char* empty : {"", "\r\n", "S\n", "   "}) EXPECT_EQ(parse_work_line(empty, &work), -1) << empty;
}

TEST(WorkLine, WrittenAsQueuedAndReadBack) {
  WorkLine work, back;
  queued_work_line(&work, "D.hub10666", "~/a0666", "u0666");
  char text[kXferTextSize];
  ASSERT_GT(format_work_line(text, sizeof text, work), 0);
  EXPECT_STREQ(text, "S D.hub10666 ~/a0666 u0666 - D.hub10666 0666 u0666");
  ASSERT_EQ(parse_work_line(text, &back), 0);
  EXPECT_STREQ(back.notify, "u0666");
  EXPECT_STREQ(back.spool_copy, "D.hub10666");
  EXPECT_EQ(format_work_line(text, 20, work), -1);  // never cut silently
}

}  // namespace
