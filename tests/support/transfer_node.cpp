#include "support/transfer_node.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/transfer_trace.h"

namespace transfer_node {

std::string binary(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) {
    s += static_cast<char>((i * 131 + i / 256) & 0xff);
  }
  return s;
}


Exchange::Exchange(const Node& master, const Node& slave) {
  long seq = 1;
  at_slave[master.queue(slave.name(), seq++, "first line\r\nsecond line\r\n\x1a")] = "first line\r\nsecond line\r\n\x1a";
  for (size_t size : {0, 1, 63, 64, 65, 100 * 1024}) {
    std::string content = binary(size);
    at_slave[master.queue(slave.name(), seq++, content)] = content;
  }
  // Lines of every length up to 130, so that a CR LF pair falls on every
  // position of a block, also across the end of one: each goes as stored.
  std::string text_on_disk;
  for (int i = 0; i < 300; ++i) {
    std::string line(static_cast<size_t>(i % 131), static_cast<char>('a' + i % 26));
    text_on_disk += line + "\r\n";
  }
  at_slave[master.queue(slave.name(), seq++, text_on_disk)] = text_on_disk;
  // The slave's own files have the sequence numbers of the first files it
  // receives, so their local names meet: its queued files must survive.
  at_master[slave.queue(master.name(), 1, "reply\r\n")] = "reply\r\n";
  at_master[slave.queue(master.name(), 2, binary(1000))] = binary(1000);
}

void Exchange::check(const Node& master, const Node& slave) const {
  std::vector<std::string> received_by_master, received_by_slave;
  for (auto& [name, content] : at_slave) {
    EXPECT_EQ(harness::read_file(slave.spool(name)), content) << name;
    received_by_slave.push_back(name);
  }
  for (auto& [name, content] : at_master) {
    EXPECT_EQ(harness::read_file(master.spool(name)), content) << name;
    received_by_master.push_back(name);
  }
  // Every sent file and both work files are gone.
  EXPECT_EQ(master.spool_files(), received_by_master);
  EXPECT_EQ(slave.spool_files(), received_by_slave);

  std::string mlog = master.log(), slog = slave.log();
  EXPECT_EQ(transfer_trace::letters(mlog, "Top level state (master mode) "), "IBSBQGCYP");
  EXPECT_EQ(transfer_trace::letters(slog, "Top level state (slave mode) "), "IFCBSBQYP");
  std::string receiving = transfer_trace::letters(mlog, " receive state: ");
  EXPECT_EQ(receiving.substr(0, 4), "FDDF");  // the one-block text file
  EXPECT_EQ(receiving.substr(receiving.size() - 2), "FC");
  EXPECT_EQ(transfer_trace::letters(mlog, "send state: ").substr(0, 7), "FDZFDZF");
  EXPECT_NE(mlog.find("Transfer of D.beta0001 (d_beta00.001) completed.  fp=-1\n"), std::string::npos);
  EXPECT_NE(slog.find("Receiving D.beta0001 as d_alpha0.001\n"), std::string::npos);
  EXPECT_NE(slog.find("Queued D.alpha0001 (d_alpha0.001) moved to D.alpha0.~00 (d_alpha0.~00)\n"), std::string::npos);
}

void call(const Node& master, const Node& slave, const Options& options, harness::Result* master_run,
          harness::Result* slave_run) {
  auto answering = slave.start(options.slave, "listen:127.0.0.1:0", "", options.program);
  int port = slave.listening_port();
  ASSERT_GT(port, 0) << "the slave does not listen";
  auto calling = master.start(options.master, "tcp:127.0.0.1:" + std::to_string(port), "", options.program);
  *master_run = calling->wait(50);
  *slave_run = answering->wait(10);
}

}  // namespace transfer_node
