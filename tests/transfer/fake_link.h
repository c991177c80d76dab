// The neighbour's side of the packet link, played in-process through the
// session's protocol slots: the packets it sends are scripted, what this
// side sends is recorded. Used where a test needs exact control of the
// neighbour's bytes (hostile names, split commands, odd replies).
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "local/entry.h"

namespace fake_link {

struct Sent {
  std::string bytes;  // a message: its text up to the terminator
  int kind;           // 0 data, else the is_message value
};

extern std::deque<std::string> incoming;  // packets the neighbour sends
extern std::vector<Sent> sent;
extern int closes;  // pktclose calls

void install();  // fills the protocol slots, empties the script
// A message as this system sends it: the text, NUL padded to 64 bytes.
std::string message(const std::string& text);
std::vector<std::string> messages_sent();  // the texts of messages only

}  // namespace fake_link

// A temporary spool made the current directory, with settings and a fresh
// session pointing at it, and LOGFILE open at debug level 5.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return spool_ + "/" + name; }
  std::string log();
  std::string top_;  // the temporary directory holding the spool
  std::string spool_;
  const char* temp_base_ = "/tmp";  // where top_ is made (memory for a power-cut test)
};
