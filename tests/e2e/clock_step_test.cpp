// The host's clocks stepped back under a run (a virtual machine restored
// from a snapshot, a clock put right by hand; libfaketime here, preloaded
// into the run): the node's time-outs and delays count only the time that
// passes, so no wait lasts longer than it was asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_node.h"
#include "support/connect_peer.h"

namespace {

const char* const kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

TEST(ClockStep, AClockSteppedBackInAChatDelayStretchesNoWait) {
  if (!e2e::node_built()) GTEST_SKIP() << "the node is not built yet";
  if (!harness::exists(kFaketime)) GTEST_SKIP() << "libfaketime is not installed (scripts/setup installs it)";
  harness::TempDir tmp;
  e2e::NodeSetup setup;
  setup.clock = "fast:20";
  e2e::Node node(tmp / "pc", setup);
  // Twenty delays of 2 seconds in the chat, then the start-up exchange,
  // which the silent neighbour never begins: 40 and 40 seconds, 4 at this
  // pace. The clocks step back 20 days half a second into the delays.
  std::string delays;
  for (int i = 0; i < 20; ++i) delays += "\\d";
  node.write_systems("hub Any COM1 DIR 9600 g \"\" " + delays + "\n");
  connect_peer::Listener listener;
  connect_peer::ScriptedPeer hub(listener, {});  // answers, then says nothing
  std::string offset = tmp / "faketime";
  harness::write_file(offset, "+0\n");
  harness::Env env = node.env("tcp:127.0.0.1:" + std::to_string(listener.port()));
  env["LD_PRELOAD"] = kFaketime;
  env["FAKETIME_TIMESTAMP_FILE"] = offset;
  env["FAKETIME_NO_CACHE"] = "1";
  // In the sanitizer build the preload comes before the sanitizer's runtime.
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  harness::Process run({harness::bin("uunode"), "-shub"}, env);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // in the delays by now
  harness::write_file(offset, "-20d\n");
  harness::Result r = run.wait(60);
  EXPECT_FALSE(r.timed_out) << node.log();
  EXPECT_NE(node.log().find("no start-up message from hub"), std::string::npos) << r.err << node.log();
  hub.finish();
}

}  // namespace
