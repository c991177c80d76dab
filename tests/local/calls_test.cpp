// The cause of a failed call: the first one given stands, and one longer
// than the tally holds is cut after a whole word with "...".
#include "local/calls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CallCause, KeptWholeOrCutAtAWord) {
  const std::string word(kCallCauseSize + 20, 'x');
  const std::string words = "login failed: no start-up message from " + std::string(100, 'n') +
                            " after the login script (wrong login or password?)";
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"no connection to taylor: tcp:127.0.0.1:5400: connection refused",
       "no connection to taylor: tcp:127.0.0.1:5400: connection refused"},
      {std::string(kCallCauseSize - 1, 'y'), std::string(kCallCauseSize - 1, 'y')},
      {words, words.substr(0, words.rfind(' ', kCallCauseSize - 4)) + "..."},
      {word, word.substr(0, kCallCauseSize - 4) + "..."},
      {"", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    begin_call();
    call_failed("%s", c.given.c_str());
    call_failed("what followed from it");
    EXPECT_EQ(call_tally.cause, c.kept);
    EXPECT_LT(std::string(call_tally.cause).size(), sizeof call_tally.cause);
  }
}

}  // namespace
