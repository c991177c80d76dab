// What the fuzz targets share: a drive of their own under /tmp with the
// node's directories, settings pointing into it, and the protocol table's
// operations served from the fuzzer's bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "local/entry.h"
#include "platform/dos.h"
#include "proto/packet.h"
#include "proto/protocols.h"

namespace fuzz {

// The host directory of drive C:, made once per fuzzing process. The run's
// current directory is the spool (C:\spool); the public directory is
// C:\pub and the configuration C:\conf.
inline const std::string& drive() {
  static const std::string root = [] {
    char name[] = "/tmp/uunode-fuzz-XXXXXX";
    std::string made = mkdtemp(name) ? name : "/tmp";
    for (const char* dir : {"spool", "pub", "conf"}) std::filesystem::create_directories(made + "/" + dir);
    setenv("PC_DRIVE_ROOT", made.c_str(), 1);
    settings = {};
    settings.name = settings.nodename = "fuzz";
    settings.spooldir = "\\spool";
    settings.pubdir = "\\pub";
    settings.confdir = "\\conf";
    settings.maildir = settings.tempdir = "\\tmp";
    settings.domain = "uucp";
    settings.mailserv = "gateway";
    settings.device = "COM1";
    settings.speed = "9600";
    settings.loginname = settings.loginpass = "";
    settings.maxdebug = settings.maxtrace = "";
    session.role = 0;          // no console copy of the log
    session.debuglevel = 100;  // every trace line is formatted
    session.xfer_handle = -1;
    dos_chdir("\\spool");
    return made;
  }();
  return root;
}

// Removes every file the last input left in a directory of the drive.
inline void clear(const char* dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(drive() + "/" + dir, ec))
    std::filesystem::remove_all(entry.path(), ec);
}

// The neighbour's packets, cut from the input: a length byte (taken modulo
// 65: 0 to 64 data bytes), then that many bytes (fewer at the end of the
// input). pktget fails once the input is used up; pktsend takes anything.
struct PacketFeed {
  const uint8_t* data = nullptr;
  size_t size = 0, at = 0;
};
inline PacketFeed feed;

inline int feed_pktget(uint8_t* buffer, int* length) {
  if (feed.at >= feed.size) return -1;
  size_t n = feed.data[feed.at++] % (kPacketDataSize + 1);
  if (n > feed.size - feed.at) n = feed.size - feed.at;
  std::memcpy(buffer, feed.data + feed.at, n);
  feed.at += n;
  *length = static_cast<int>(n);
  return 0;
}
inline int feed_pktsend(const uint8_t*, int, int) { return 0; }
inline int feed_open_close() { return 0; }

inline void serve_packets(const uint8_t* data, size_t size) {
  drive();
  feed = {data, size, 0};
  protocol = {'f', feed_pktget, feed_pktsend, feed_open_close, feed_open_close};
}

// The input as a file of the drive (host path below the drive root).
inline void write_file(const std::string& rel, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((drive() + "/" + rel).c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace fuzz
