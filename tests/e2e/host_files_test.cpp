// What uucp, uuto and uux queue from the host: only a regular file, and
// only as much as the spool's drive has room for. A device, a FIFO or a
// directory is refused with what it is (uucp /dev/zero would fill the
// spool without end, a FIFO with no writer would hang the command); a file
// that grows past the free space while it is copied, or input that never
// ends, stops with "no room" and leaves nothing in the spool.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_node.h"

namespace {

e2e::NodeSetup with_free(const std::string& bytes) {
  e2e::NodeSetup s;
  s.mailserv = "hub";
  s.disk_free = bytes;
  return s;
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
    node.write_systems("hub Any COM1 DIR 9600 g\n");
  }
  // Nothing queued: no work, data or execute file, nothing on its way in.
  void expect_nothing_queued() {
    for (const std::string& f : node.spool_files())
      if (f.rfind("c_", 0) == 0 || f.rfind("d_", 0) == 0 || f.rfind("x_", 0) == 0) ADD_FAILURE() << "queued: " << f;
  }
  harness::TempDir tmp;
  e2e::Node node{tmp / "pc", with_free("4000000")};
};

TEST_F(HostFiles, OnlyARegularFileIsQueued) {
  std::string fifo = tmp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  harness::make_dirs(tmp / "dir");
  struct Case {
    std::string source;
    const char* kind;
  } cases[] = {{"/dev/zero", "a device"}, {"C:\\CON", "a device"}, {fifo, "a FIFO"}, {tmp / "dir", "a directory"}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"uucp", c.source, "hub!~/x"}, std::vector<std::string>{"uuto", c.source, "hub!bob"}}) {
      SCOPED_TRACE(args[0] + " " + c.source);
      harness::Result r = node.command(args[0], {args[1], args[2]});
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_EQ(r.err.rfind(args[0] + ": can't queue " + c.source, 0), 0u) << r.err;
      EXPECT_NE(r.err.find(std::string(": it is ") + c.kind + ", not a regular file\n"), std::string::npos) << r.err;
    }
  }
  expect_nothing_queued();
  // A regular file beside them goes as ever.
  harness::write_file(tmp / "plain", "plain\n");
  EXPECT_EQ(node.command("uucp", {tmp / "plain", "hub!~/x"}).status, 0);
}

// The drive has 4,000,000 bytes free. A file of 3 MB, which fits, grows
// while it is copied; input from /dev/zero never ends. A file that fits
// and holds still is queued.
TEST_F(HostFiles, WhatOutgrowsTheFreeSpaceIsNotQueued) {
  std::string growing = tmp / "growing.log";
  const std::string megabyte(1 << 20, 'g');
  {
    std::ofstream out(growing, std::ios::binary);
    for (int i = 0; i < 3; ++i) out << megabyte;
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(growing, std::ios::binary | std::ios::app);
    for (int i = 0; i < 64 && !stop; ++i) out << megabyte << std::flush;
  });
  harness::Result r = node.command("uucp", {growing, "hub!~/growing.log"});
  stop = true;
  writer.join();
  EXPECT_EQ(r.status, 255) << r.out << r.err;
  EXPECT_NE(r.err.find("uucp: no room in the spool for " + growing), std::string::npos) << r.err;

  harness::Env env = node.env("");
  harness::Result endless =
      harness::run({"/bin/sh", "-c", "exec " + harness::bin("uux") + " 'hub!rmail' bob </dev/zero"}, env, 60);
  EXPECT_EQ(endless.status, 255) << endless.out << endless.err;
  EXPECT_NE(endless.err.find("uux: no room in the spool for the input"), std::string::npos) << endless.err;
  expect_nothing_queued();

  harness::write_file(tmp / "fits", std::string(3 << 20, 'f'));
  EXPECT_EQ(node.command("uucp", {tmp / "fits", "hub!~/fits"}).status, 0);
}

}  // namespace
