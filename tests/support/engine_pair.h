// Two sides of a 'g' link in one process, joined by an in-memory wire: each
// side runs a script on its own engine (GLink) or as a scripted peer that
// reads and writes raw packets. The sides take turns, one running at a time
// (each on a thread of its own, handing over whenever it waits for the
// wire), so the engine and the log need no locking. Time is virtual, in
// milliseconds: whenever both sides wait and no byte moved, the clock moves
// on to the next whole second, or to an engine's next timer (the wire's
// wake_by) when that is sooner, so a wire is infinitely fast and a test of
// 800 clock seconds of time-outs takes milliseconds.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/gproto.h"
#include "support/harness.h"
#include "support/packet_bytes.h"

struct DosFile;

namespace proto_test {

class EnginePair;

// One end of the pair.
class Side {
 public:
  GLink& link() { return *link_; }
  // Raw bytes onto the wire, as one write.
  void send(const Bytes& bytes);
  // The next packet from the other side within `seconds` of the clock.
  std::optional<Packet> next_packet(int seconds = 10);
  std::optional<Packet> next_data(int seconds = 10);
  // Answers the other side's INITA with the packets given (by default
  // INITA, INITB, INITC) and reads until its INITC; the packets read go to
  // *seen. False when that does not come.
  bool open_link(std::vector<Packet>* seen = nullptr, const std::vector<Bytes>& answer = {});
  // Lets the clock run for `seconds` without reading.
  void wait(int seconds);
  // Hangs up: from now on the other side's line shows carrier lost.
  void hang_up();
  // What this side's engine logged so far.
  std::string log() const;
  int32_t now() const;

 private:
  friend class EnginePair;
  Side(EnginePair& pair, int index, const std::string& log_path);
  EnginePair& pair_;
  int index_;
  std::string log_path_;
  ::DosFile* log_stream_ = nullptr;
  std::unique_ptr<GLink> link_;
};

class EnginePair {
 public:
  using Script = std::function<void(Side&)>;
  // Both sides trace at this debug level into their own logs.
  explicit EnginePair(int debug = 6);
  ~EnginePair();
  EnginePair(const EnginePair&) = delete;
  EnginePair& operator=(const EnginePair&) = delete;

  // Runs the two scripts to their ends; side 0 runs first.
  void run(const Script& a, const Script& b);
  Side& side(int i) { return *sides_[i]; }

  // A side's writes pass this filter on their way to the other side (it
  // may change, grow or empty them); index by the writing side.
  std::function<void(Bytes&)> filter[2];
  int32_t now() const { return static_cast<int32_t>(clock_ms_ / 1000); }  // seconds
  int64_t now_ms() const { return clock_ms_; }

 private:
  friend class Side;
  friend struct PairWire;
  void yield(int me);
  void advance_clock();
  void wake_by(int me, int64_t millis);
  void finish(int me);
  int16_t read(int me, void* buffer, int16_t count, int16_t timeout);
  int16_t write(int me, const void* data, int16_t count);

  harness::TempDir dir_;
  std::unique_ptr<Side> sides_[2];
  std::deque<uint8_t> inbox_[2];  // bytes waiting to be read by side i
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  int turn_ = 0;
  bool done_[2] = {false, false};
  long moves_ = 0;           // bytes read or written so far
  long moves_seen_[2] = {};  // moves_ when each side last handed over
  bool idle_[2] = {};
  int64_t clock_ms_ = 100000000;
  int64_t wake_ms_[2] = {0, 0};       // each side's next timer (0: none)
  bool hung_up_[2] = {false, false};  // side i's line has lost carrier
  int16_t saved_debug_;
};

// Moves a whole file over an engine's link: its blocks of the packet size, then the empty
// block; and the receiving side of that. 0, or -1 when the link ended.
int send_file(GLink& link, const std::string& data);
int receive_file(GLink& link, std::string* data);
// One message and its reception (the text up to its first zero).
int send_message(GLink& link, const std::string& text);
std::optional<std::string> get_message(GLink& link);

// Damage on a line, byte by byte, each kind about once in one_in bytes
// (0: never), from a seeded generator: a filter for EnginePair.
struct LineFaults {
  unsigned seed = 1;
  int corrupt = 0, drop = 0, dup = 0, insert = 0;
};
std::function<void(Bytes&)> faulty_line(const LineFaults& faults);

}  // namespace proto_test
