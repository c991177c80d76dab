// The transfer machines of the driver against a scripted neighbour: the
// paths a real pair of nodes does not take.
#include <gtest/gtest.h>

#include "session/driver.h"
#include "support/harness.h"
#include "support/transfer_trace.h"
#include "tests/transfer/fake_link.h"

using fake_link::incoming;
using fake_link::message;
using fake_link::messages_sent;
using Strings = std::vector<std::string>;

class MachineTest : public SpoolTest {};

// A spool directory that cannot be listed aborts the transfer level: no
// "HY", no pktclose.
TEST_F(MachineTest, UnreadableSpoolAborts) {
  static std::string missing;
  missing = spool_ + "/absent";
  settings.spooldir = missing.c_str();
  testing::internal::CaptureStderr();
  EXPECT_EQ(master_transfer(), 'A');
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fake_link::sent.empty());
  EXPECT_EQ(fake_link::closes, 0);
  EXPECT_EQ(transfer_trace::letters(log(), "Top level state (master mode) "), "IBA");
}

// The side that started as slave sends at most once: when the other side
// answers its "H" with "HN", it ends the transfer level at once, without
// "HY" and without closing the link.
TEST_F(MachineTest, SlaveTakesTheSendingSideOnce) {
  harness::write_file(path("d_gatewa.001"), "x");
  harness::write_file(path("c_gatewa.001"), "S D.gateway0001 D.x uucp - D.gateway0001 0666 uucp\r\n");
  incoming = {message("H"), message("SY"), message("CY"), message("HN")};
  EXPECT_EQ(slave_transfer(), 'Y');
  EXPECT_EQ(messages_sent(), (Strings{"HN", "S D.gateway0001 D.x uucp - D.gateway0001 0666", "H"}));
  EXPECT_EQ(fake_link::closes, 0);
  std::string trace = log();
  EXPECT_EQ(transfer_trace::letters(trace, "Top level state (slave mode) "), "IFCBSBQG");
  EXPECT_EQ(transfer_trace::letters(trace, " receive state: "), "FC");
  EXPECT_EQ(transfer_trace::letters(trace, "send state: "), "FDZFB");
}

// A failure inside the receive level (here the link is gone after a
// refused file) ends it with 'Y', and the transfer level then agrees to
// hang up in order.
TEST_F(MachineTest, FailedReceiveHangsUpInOrder) {
  incoming = {message("S D.x /etc/passwd uucp - D.x 0666")};
  EXPECT_EQ(slave_transfer(), 'Y');
  EXPECT_EQ(messages_sent(), (Strings{"SN2", "HY"}));
  EXPECT_EQ(fake_link::closes, 1);
  EXPECT_EQ(transfer_trace::letters(log(), "Top level state (slave mode) "), "IFYP");
}
