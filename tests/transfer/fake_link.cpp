/*
 * Plays the far end of a packet link in memory and gives each test a temporary spool to work in.
 * The functions placed in the protocol slots take packets from one queue and append whatever is
 * sent to a list, so a test fills the queue, runs the transfer code and then reads the list. Both
 * are globals that install() empties, so packets must be queued after it, not before.
 */
#include <gtest/gtest.h>

#include "tests/transfer/fake_link.h"

#include "transfer/spool.h"

#include <cstring>
#include <filesystem>

#include "connect/handshake.h"
#include "support/harness.h"

namespace fake_link {

std::deque<std::string> incoming;
std::vector<Sent> sent;
int closes = 0;

namespace {

int get(uint8_t* buffer, int* length) {
  if (incoming.empty()) return -1;  // the neighbour is gone: link closed
  std::string packet = incoming.front();
  incoming.pop_front();
  memcpy(buffer, packet.data(), packet.size());
  *length = static_cast<int>(packet.size());
  return 0;
}

int send(const uint8_t* data, int length, int is_message) {
  const char* text = reinterpret_cast<const char*>(data);
  // A message is cut at its first NUL, at 64 bytes at most, so "CY" padded to 64 bytes is recorded
  // as two characters. Data keeps its exact length, and a packet of length 0 becomes an empty
  // entry.
  sent.push_back({is_message ? std::string(text, strnlen(text, 64)) : std::string(text, static_cast<size_t>(length)),
                  is_message});
  return 0;
}

int open() {
  session.block_size = 64;
  return 0;
}

int close() {
  ++closes;
  return 0;
}

}  // namespace

void install() {
  protocol.pktget = get;
  protocol.pktsend = send;
  protocol.pktopen = open;
  protocol.pktclose = close;
  incoming.clear();
  sent.clear();
  closes = 0;
}

std::string message(const std::string& text) {
  std::string packet = text;
  packet.resize(64, '\0');
  return packet;
}

std::vector<std::string> messages_sent() {
  std::vector<std::string> texts;
  for (const Sent& s : sent)
    if (s.kind != 0) texts.push_back(s.bytes);
  return texts;
}

}  // namespace fake_link

namespace {
harness::TempDir* current_dir = nullptr;
}

void SpoolTest::SetUp() {
  current_dir = new harness::TempDir(temp_base_);
  top_ = current_dir->path();
  spool_ = top_ + "/spool";
  harness::make_dirs(spool_);
  harness::make_dirs(top_ + "/pub");
  // The settings are given bare c_str() pointers, so these strings are static to outlive this
  // function.
  static std::string spool_setting, pub_setting, conf_setting;
  spool_setting = spool_;
  pub_setting = top_ + "/pub";
  conf_setting = top_ + "/conf";  // no systems file unless a test writes one
  settings.spooldir = spool_setting.c_str();
  settings.pubdir = pub_setting.c_str();
  settings.confdir = conf_setting.c_str();
  keep_links_out_of_own_dirs();
  ASSERT_EQ(dos_chdir(spool_.c_str()), 0);
  session = Session{};
  session.role = 0;
  session.debuglevel = 5;
  session.xfer_handle = -1;
  session.block_size = 64;
  snprintf(session.remote_name, sizeof session.remote_name, "%s", "gateway");
  session.log_stream = dos_fopen("LOGFILE", "a", 't');
  ASSERT_NE(session.log_stream, nullptr);
  release_held_files();  // as at the start of a call
  fake_link::install();
}

void SpoolTest::TearDown() {
  if (session.work_stream != nullptr) dos_fclose(session.work_stream);
  if (session.xfer_handle != -1) dos_close(session.xfer_handle);
  dos_fclose(session.log_stream);
  session = Session{};
  // Leaves the spool before the TempDir holding it is destroyed.
  dos_chdir(std::filesystem::temp_directory_path().c_str());
  delete current_dir;
  current_dir = nullptr;
}

std::string SpoolTest::log() {
  // Lines still buffered in the open stream would otherwise be absent from the text read back.
  dos_fflush(session.log_stream);
  std::string text = harness::read_log(path("LOGFILE"));  // text mode: CR LF on disk
  std::erase(text, '\r');
  return text;
}
