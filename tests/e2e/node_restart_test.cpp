// Two nodes of this system, a file of 1 MB cut off by a line drop near its
// half, then a second call: the file goes on where it stopped, in both
// directions of the call (the caller's file before the role switch, the
// answerer's after it), and arrives byte for byte. Partials that wait too
// long are removed at the start of a call.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/e2e_pair.h"

namespace {

using e2e::Line;
using e2e::NodePair;
using e2e::Node;

constexpr long kSize = 1 << 20;

bool tools_present() { return e2e::node_built() && harness::exists(harness::bin("proto_faulty_line")); }

// The bytes of the receiver's partial (its .dat among the incoming files).
long partial_bytes(const Node& node) {
  for (const std::string& name : harness::list_dir(node.spool("incoming")))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dat")
      return static_cast<long>(std::filesystem::file_size(node.spool("incoming/" + name)));
  return 0;
}

long last_number_after(const std::string& log, const std::string& key) {
  size_t at = log.rfind(key);
  return at == std::string::npos ? -1 : std::atol(log.c_str() + at + key.size());
}

void queue_big(const Node& from, const std::string& to, const std::string& content) {
  harness::write_file(from.spool("d_out900"), content);
  harness::write_file(from.spool("c_" + to + ".900"), "S D.out900 ~/big uucp - D.out900 0666 uucp\r\n");
}

TEST(NodeRestart, ACutFileGoesOnWhereItStoppedInBothDirectionsOfTheCall) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  const std::string file = harness::random_bytes(kSize, 31);
  for (bool caller_sends : {true, false}) {
    SCOPED_TRACE(caller_sends ? "the caller sends" : "the answerer sends");
    harness::TempDir tmp;
    NodePair pair(tmp.path());
    const Node& sender = caller_sends ? pair.a : pair.b;
    const Node& receiver = caller_sends ? pair.b : pair.a;
    queue_big(sender, receiver.name(), file);
    Line paced;
    paced.bps = 2000000;  // 1 MB in about 5 s: time to see its half
    e2e::call_over_line(pair.a, pair.b, paced, {}, [&](harness::Process& relay) {
      for (int i = 0; i < 30000 && partial_bytes(receiver) < kSize / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      relay.kill_now(SIGKILL);
    });
    long held = partial_bytes(receiver);
    ASSERT_GE(held, kSize / 2) << receiver.log();
    ASSERT_LT(held, kSize) << receiver.log();
    EXPECT_NE(receiver.command("uuq", {}).out.find("    partial ~/big (D.out900."), std::string::npos)
        << receiver.command("uuq", {}).out;
    e2e::call_over_line(pair.a, pair.b, Line{});
    std::string arrived = harness::read_file(receiver.public_dir() + "/big");
    EXPECT_EQ(arrived.size(), file.size());
    EXPECT_TRUE(arrived == file);
    long resumed = last_number_after(sender.log(), "going on from byte ");
    EXPECT_GE(resumed, held) << sender.log();
    EXPECT_EQ(last_number_after(sender.log(), "sent 1 file "), kSize - resumed) << sender.log();
    EXPECT_TRUE(sender.work_files().empty());
    EXPECT_TRUE(harness::list_dir(receiver.spool("incoming")).empty());
  }
}

// A partial not taken up within 7 days (by the time of its last byte) is
// removed when the next call starts; a younger one waits.
TEST(NodeRestart, PartialsExpireAfterSevenDays) {
  if (!tools_present()) GTEST_SKIP() << "the node or the faulty line relay is not built yet";
  harness::TempDir tmp;
  NodePair pair(tmp.path());
  std::filesystem::create_directories(pair.b.spool("incoming"));
  auto age = [&](const std::string& base, int days) {
    for (const char* ext : {".dat", ".key"}) {
      std::string path = pair.b.spool("incoming/" + base + ext);
      harness::write_file(path, std::string(ext) == ".key" ? "nodea\nD.x\nD.x\nD.y\n100\n" : "held");
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * days));
    }
  };
  age("0000beef", 8);
  age("0000cafe", 6);
  e2e::call_over_line(pair.a, pair.b, Line{});
  EXPECT_EQ(harness::list_dir(pair.b.spool("incoming")),
            (std::vector<std::string>{"0000cafe.dat", "0000cafe.key"}));
  EXPECT_NE(pair.b.log().find("partial incoming\\0000beef.dat expired after 7 days"), std::string::npos)
      << pair.b.log();
}

}  // namespace
