// A scripted peer for the connection tests: it plays the other side of a
// call over loopback TCP, step by step (send these bytes, expect those,
// keep silent for a while, hang up), and records every byte it received.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connect_peer {

struct Step {
  enum class Kind { send, expect, hold, hangup } kind;
  std::string bytes;
  double seconds;  // real seconds: the longest wait of an expect, a hold's length
};
Step send(const std::string& bytes);
Step expect(const std::string& bytes, double seconds = 10);
Step hold(double seconds);
Step hangup();

// A framed start-up message as it is on the line: NUL DLE text NUL.
std::string framed(const std::string& text);

// A loopback listener for the whole test program; every ScriptedPeer takes
// the next connection made to it.
class Listener {
 public:
  Listener();
  ~Listener();
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The program's one listener, made at its first use: COM1 is wired to it
// (tcp:) and the clock runs fast (fast:50) for every line opened after.
Listener& wired_listener();

class ScriptedPeer {
 public:
  // Waits (in its own thread) for a connection to the listener, or dials
  // 127.0.0.1:connect_port when that is given (from the loopback address
  // `from` when one is named: "127.0.0.2" is another caller), then plays
  // the steps. After the last step it records what still comes until
  // finish().
  ScriptedPeer(const Listener& listener, std::vector<Step> steps);
  ScriptedPeer(int connect_port, std::vector<Step> steps, const std::string& from = "");
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Stops recording (after the steps are played) and returns everything
  // received; failure() then tells which step did not pass ("" when all did).
  std::string finish();
  std::string failure();
  // Waits at most `seconds` (real) until every step is played or one
  // failed; true when they are done. The peer stays connected.
  bool played(double seconds);

 private:
  void run(int listen_fd, int connect_port);
  bool play(int fd, const Step& step, size_t* matched);
  bool expect_bytes(int fd, const Step& step, size_t* matched);
  bool read_some(int fd, int timeout_ms);

  std::vector<Step> steps_;
  std::string from_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> played_{false};
  std::mutex mutex_;
  std::string received_;
  std::string failure_;
};

// A connection to 127.0.0.1:port (from the loopback address `from` when
// one is named), tried again until it is taken or timeout_ms have passed;
// -1 then.
int dial(int port, int timeout_ms, const std::string& from = "");

// A line between the next connection to the listener and 127.0.0.1:port,
// passing the bytes both ways (in its own thread) until one side closes.
// With cut_after, the line drops (both connections closed) once that many
// bytes have gone from the listener's side to the port's, in either
// direction together: a call cut off at a point counted in bytes.
class Relay {
 public:
  Relay(const Listener& listener, int port, long cut_after = 0);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // Waits until the line is down (at most `seconds`); the bytes it passed.
  long finish(double seconds);
  bool was_cut() const { return cut_; }

 private:
  void run(int listen_fd, int port, long cut_after);
  std::thread thread_;
  std::atomic<long> passed_{0};
  std::atomic<bool> done_{false}, cut_{false};
};

}  // namespace connect_peer
