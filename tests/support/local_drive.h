// A fresh emulated drive C: for in-process tests of the DOS services and
// the host layer: PC_DRIVE_ROOT points at a temporary directory, which is
// also the current directory.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/dos.h"
#include "platform/fault.h"
#include "platform/power_cut.h"
#include "support/harness.h"

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PC_DRIVE_ROOT", drive.path().c_str(), 1);
    ASSERT_EQ(dos_chdir("\\"), 0);
  }
  void TearDown() override {
    host_fail_call(0);
    host_power_on();
  }

  // Host path of a file on the drive.
  std::string host(const std::string& rel) const { return drive / rel; }

  harness::TempDir drive;
};
