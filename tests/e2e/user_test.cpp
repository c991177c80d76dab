// A user's day with the node and a Taylor UUCP neighbour: a big binary file
// and a news article queued with uucp and uux, one call, both arrive whole;
// uuq shows the work before and the call after. And the calls that fail:
// each ends the run with a failed status and says why in one line.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/e2e_calls.h"

namespace {

const std::string kArticle =
    "Path: pcnode!user\nNewsgroups: test\nSubject: from the PC\nMessage-ID: <1@pcnode>\n\nAn article.\n";

class UserDay : public e2e::NeighbourTest {};

// The user works in a host directory outside the node's drive: a file
// named relative to it and one by its absolute path, and one sent with
// uuto to a user there.
TEST_F(UserDay, AFileAndANewsArticleGoInOneCall) {
  const std::string big = harness::random_bytes(1 << 20, 15), small = harness::random_bytes(3000, 16);
  std::string shell = tmp / "home";
  harness::write_file(shell + "/big.bin", big);
  harness::write_file(tmp / "elsewhere/bin.dat", small);
  harness::Result q = node->command("uucp", {"-r", "-C", "big.bin", "taylor!~/big.bin"}, "", shell);
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_NE(q.out.find("uucp: queued c_taylor."), std::string::npos) << q.out;
  q = node->command("uucp", {tmp / "elsewhere/bin.dat", "taylor!~/"}, "", shell);
  ASSERT_EQ(q.status, 0) << q.err;
  q = node->command("uuto", {"../elsewhere/bin.dat", "taylor!tuser"}, "", shell);
  ASSERT_EQ(q.status, 0) << q.err;
  q = node->command("uux", {"taylor!rnews"}, kArticle);
  ASSERT_EQ(q.status, 0) << q.err;

  harness::Result before = node->command("uuq", {});
  EXPECT_NE(before.out.find("-> ~/big.bin  1048576 bytes"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("queued just now"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("-> X.pcnode"), std::string::npos) << before.out;

  int port = taylor->answer(120);
  ASSERT_GT(port, 0);
  harness::Result r = node->start({"-s", "taylor"}, "tcp:127.0.0.1:" + std::to_string(port))->wait(120);
  taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_EQ(r.status, 0) << r.err << diagnostics();
  ASSERT_EQ(taylor->run_jobs().status, 0);
  EXPECT_TRUE(taylor->public_file("big.bin") == big) << "the big file did not arrive whole";
  EXPECT_TRUE(taylor->public_file("bin.dat") == small) << "the file of an absolute path did not arrive whole";
  EXPECT_TRUE(taylor->public_file("receive/tuser/pcnode/bin.dat") == small) << diagnostics();
  EXPECT_NE(taylor->news().find("Subject: from the PC\nMessage-ID: <1@pcnode>\n\nAn article.\n"), std::string::npos)
      << taylor->news() << diagnostics();
  EXPECT_TRUE(node->work_files().empty());

  // The console and the log end the call with its summary; uuq shows it.
  // A console that is no terminal gets no progress line. (The news job
  // goes as one E command: its data with its command line.)
  EXPECT_NE(r.out.find("Call to taylor: ok, sent 4 files 1054"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("bytes/s"), std::string::npos) << r.out;
  harness::Result after = node->command("uuq", {"-s"});
  EXPECT_EQ(after.status, 0);
  EXPECT_NE(after.out.find("taylor   "), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("  ok\n         sent 4 files 1054"), std::string::npos) << after.out;
  harness::Result log = node->command("uuq", {"-l", "taylor"});
  EXPECT_NE(log.out.find(": master, calling taylor\n"), std::string::npos) << log.out;
}

// On a terminal a long transfer shows one line, written over as the bytes
// go, and cleared when the file is done (the fast clock makes it long).
TEST_F(UserDay, ALongTransferShowsItsProgressOnATerminal) {
  harness::make_dirs(node->root() + "/home/user");
  harness::write_file(node->root() + "/home/user/big.bin", harness::random_bytes(300000, 15));
  ASSERT_EQ(node->command("uucp", {"C:\\home\\user\\big.bin", "taylor!~/big.bin"}).status, 0);
  int port = taylor->answer(120);
  ASSERT_GT(port, 0);
  harness::Env env = node->env("tcp:127.0.0.1:" + std::to_string(port), "fast:20");
  // script(1) gives the node a terminal for its console.
  harness::Result r =
      harness::run({"/usr/bin/script", "-qfec", harness::bin("uunode") + " -s taylor", "/dev/null"}, env, 120);
  taylor->wait_answer(10);
  ASSERT_FALSE(r.timed_out) << diagnostics();
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(
      r.out, m, std::regex("\r~/big\\.bin: \\d+ bytes of 300000 \\(\\d+%\\), \\d+ bytes/s, \\d+:\\d\\d left")))
      << r.out;
  EXPECT_NE(r.out.find("Transfer of D.taylor"), std::string::npos);
  EXPECT_EQ(taylor->public_file("big.bin").size(), 300000u);
  EXPECT_EQ(node->log().find("bytes/s"), std::string::npos);
}

// Taylor's uuto to the node's user: the file waits in the public directory
// under receive/USER/taylor with its own name; uupick lists it and moves it
// into a host directory.
TEST_F(UserDay, UutoFromTheNeighbourAndUupick) {
  const std::string data = harness::random_bytes(5000, 17);
  std::string path = taylor->dir() + "/pub/bin.dat";
  harness::write_file(path, data);
  harness::Result q =
      harness::run({"/usr/bin/uuto", "-I", taylor->config(), "-r", path, "pcnode!user"}, {}, 20, taylor->dir());
  ASSERT_EQ(q.status, 0) << q.out << q.err;
  ASSERT_NO_FATAL_FAILURE(e2e::neighbour_calls(*node, *taylor));
  EXPECT_TRUE(harness::read_file(node->public_dir() + "/receive/user/taylor/bin.dat") == data) << diagnostics();

  harness::Result list = node->command("uupick", {});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "taylor/bin.dat  5000 bytes\n");
  std::string shell = tmp / "home";
  harness::make_dirs(shell);
  harness::Result moved = node->command("uupick", {"-s", "taylor", "-m", "."}, "", shell);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out, "uupick: moved bin.dat to " + shell + "/./bin.dat\n");
  EXPECT_TRUE(harness::read_file(shell + "/bin.dat") == data);
  EXPECT_EQ(node->command("uupick", {}).out, "");
}

// Each failure ends the run with the status of a failed call (2) or of a
// bad setting (255), and says its cause in one line at the default level.
TEST_F(UserDay, FailedCallsSayWhy) {
  node->command("uucp", {"\\usr\\lib\\uucp\\systems", "taylor!~/s"});
  struct Case {
    const char* what;
    const char* systems;
    bool neighbour_up;  // else a closed port, called over TCP or dialled by the modem (a HAYES line)
    int status;
    std::vector<const char*> said;  // on the console or the error output
    const char* shown = nullptr;    // by uuq -s (a call that failed at once: no login chat was tried)
  } cases[] = {
      {"neighbour down",
       kSystems,
       false,
       2,
       {": connection refused\n", "Call to taylor: failed: no connection to taylor: tcp:127.0.0.1:"},
       "connection refused\n"},
      {"wrong password",
       "taylor Any COM1 DIR 9600 g ogin:--ogin: Upcnode ssword: wrong\n",
       true,
       2,
       {"Call to taylor: failed: login failed: no start-up message from taylor after the login script (wrong login or "
        "password?), sent 0 files"}},
      {"modem busy",
       "taylor Any COM1 HAYES DTPORT g ogin: Upcnode ssword: pcpass\n",
       false,
       2,
       {"Call to taylor: failed: the modem said BUSY dialling taylor, sent 0 files"},
       "the modem said BUSY dialling taylor"},
      {"no systems file", nullptr, false, 255, {"uunode: no systems file \\usr\\lib\\uucp\\systems ("}},
      {"no such neighbour",
       "hub Any COM1 DIR 9600 g\n",
       false,
       255,
       {"uunode: no neighbour taylor in the systems file \\usr\\lib\\uucp\\systems ("}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::ClosedPort down;
    int port = c.neighbour_up ? taylor->answer(60) : down.port();
    std::string systems = c.systems ? c.systems : "";
    bool dialled = systems.find(" HAYES DTPORT ") != std::string::npos;
    if (dialled) systems.replace(systems.find("PORT"), 4, "127.0.0.1:" + std::to_string(port));
    if (c.systems)
      node->write_systems(systems);
    else
      std::remove((node->root() + "/usr/lib/uucp/systems").c_str());
    std::string com1 = dialled ? "modem:" : "tcp:127.0.0.1:" + std::to_string(port);
    harness::Result r = node->start({"-s", "taylor"}, com1, "fast:20")->wait(60);
    if (c.neighbour_up) taylor->wait_answer(10);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    for (const char* line : c.said) EXPECT_NE((r.out + r.err).find(line), std::string::npos) << r.out << r.err;
    if (c.shown == nullptr) continue;
    EXPECT_EQ(r.out.find("wanted ogin:"), std::string::npos) << r.out;
    EXPECT_NE(node->command("uuq", {"-s"}).out.find(c.shown), std::string::npos);
    EXPECT_NE(node->log().find(c.shown), std::string::npos);
  }
}

}  // namespace
