/*
 * Joins two script threads by in-memory byte queues and a virtual clock, with a turn that says
 * which thread may run. Raw reads by a script and an engine's reads through PairWire both end in
 * EnginePair::read, which gives up the turn in yield while bytes are lacking; a write lands in the
 * other side's inbox at once. Inboxes, clock and the global session are shared without a lock
 * around each use, so a script must touch them just while its thread holds the turn. The functions
 * at the end carry files and messages over a GLink and build a filter that damages bytes.
 */
#include "support/engine_pair.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "local/entry.h"
#include "platform/dos.h"

namespace proto_test {

// The wire's functions have no context argument: the pair that runs and
// the side whose thread calls are enough to find the bytes.
struct PairWire {
  static EnginePair* active;
  // A copy per thread, set in run before the script starts; a thread that run did not start would
  // act as side 0.
  static thread_local int side;
  static int16_t read(void* buffer, int16_t count, int16_t timeout) {
    return active->read(side, buffer, count, timeout);
  }
  static int16_t write(const void* data, int16_t count) { return active->write(side, data, count); }
  static int64_t now() { return active->clock_ms_; }
  static bool hung_up() { return active->hung_up_[side]; }
  static void wake_by(int64_t millis) { active->wake_by(side, millis); }
};
EnginePair* PairWire::active = nullptr;
thread_local int PairWire::side = 0;

namespace {
const LinkWire kPairWire = {PairWire::read, PairWire::write, PairWire::now, PairWire::hung_up, PairWire::wake_by};
}

Side::Side(EnginePair& pair, int index, const std::string& path)
    : pair_(pair), index_(index), log_path_(path), link_(std::make_unique<GLink>()) {
  link_->wire = &kPairWire;
  log_stream_ = dos_fopen(path.c_str(), "w", 'b');
}

void Side::send(const Bytes& bytes) { pair_.write(index_, bytes.data(), static_cast<int16_t>(bytes.size())); }

std::optional<Packet> Side::next_packet(int seconds) {
  int64_t end = pair_.clock_ms_ + int64_t{seconds} * 1000;
  auto read_exact = [&](uint8_t* out, int n) {
    for (;;) {
      // read takes whole seconds, so the rest is rounded up: 1500 ms left give 2499 / 1000 = 2,
      // and 400 ms give 1. Rounding down would turn the last part of a second into a zero timeout.
      int64_t left = std::max<int64_t>(0, (end - pair_.clock_ms_ + 999) / 1000);
      if (pair_.read(index_, out, static_cast<int16_t>(n), static_cast<int16_t>(left)) >= n) return true;
      if (pair_.clock_ms_ >= end) return false;
    }
  };
  Packet packet;
  packet.bytes.resize(6);
  // Drops bytes up to the next 0x10, so noise between packets does not shift the header. Noise,
  // header and data share the one time limit.
  do {
    if (!read_exact(packet.bytes.data(), 1)) return std::nullopt;
  } while (packet.bytes[0] != 0x10);
  if (!read_exact(packet.bytes.data() + 1, 5)) return std::nullopt;
  if (packet.is_data()) {
    packet.bytes.resize(static_cast<size_t>(6 + packet.data_size()));
    for (int at = 6; at < static_cast<int>(packet.bytes.size()); at += kPacketPieceSize)
      if (!read_exact(packet.bytes.data() + at,
                      std::min(kPacketPieceSize, static_cast<int>(packet.bytes.size()) - at)))
        return std::nullopt;
  }
  return packet;
}

// A packet that is passed over starts a fresh limit of `seconds`, so the whole wait can last
// longer than that.
std::optional<Packet> Side::next_data(int seconds) {
  for (;;) {
    auto packet = next_packet(seconds);
    if (!packet || packet->is_data()) return packet;
  }
}

bool Side::open_link(std::vector<Packet>* seen, const std::vector<Bytes>& answer) {
  auto packet = next_packet();
  if (!packet || packet->type() != kPacketInitA) return false;
  if (seen) seen->push_back(*packet);
  if (answer.empty())
    for (int type : {kPacketInitA, kPacketInitB, kPacketInitC}) send(init_packet(type));
  for (const Bytes& bytes : answer) send(bytes);
  while ((packet = next_packet())) {
    if (seen) seen->push_back(*packet);
    if (packet->type() == kPacketInitC) return true;
  }
  return false;
}

void Side::hang_up() { pair_.hung_up_[1 - index_] = true; }

void Side::wait(int seconds) {
  int64_t end = pair_.clock_ms_ + int64_t{seconds} * 1000;
  while (pair_.clock_ms_ < end) pair_.yield(index_);
}

std::string Side::log() const {
  dos_fflush(log_stream_);
  return harness::read_log(log_path_);
}

int32_t Side::now() const { return pair_.now(); }

EnginePair::EnginePair(int debug) : saved_debug_(session.debuglevel) {
  for (int i = 0; i < 2; ++i) sides_[i].reset(new Side(*this, i, dir_ / ("side" + std::to_string(i) + ".log")));
  session.debuglevel = static_cast<int16_t>(debug);
}

EnginePair::~EnginePair() {
  for (auto& side : sides_) dos_fclose(side->log_stream_);
  // session outlives the pair and must not keep a pointer to a stream just closed.
  session.log_stream = nullptr;
  session.debuglevel = saved_debug_;
}

// Hands the turn to the other side (unless it has ended) and waits for it
// to come back. When neither side has moved a byte since its last hand-over,
// both are waiting on each other: the clock moves on to the next whole
// second, or to a side's next timer when that falls due sooner.
void EnginePair::yield(int me) {
  std::unique_lock<std::mutex> lock(mutex_);
  int other = 1 - me;
  // Compare before moves_seen_ is updated. If side 0 yields at the start with moves_ 0, it is idle
  // but side 1 is not yet marked so, and the clock stands; if side 1 then yields with moves_ still
  // 0, both are idle and the clock goes from 100000000 to 100001000.
  idle_[me] = moves_ == moves_seen_[me];
  moves_seen_[me] = moves_;
  if (idle_[me] && (idle_[other] || done_[other])) advance_clock();
  // A side that has ended will not hand the turn back, so the caller keeps it instead of waiting
  // for ever.
  if (done_[other]) return;
  turn_ = other;
  turn_changed_.notify_all();
  turn_changed_.wait(lock, [&] { return turn_ == me; });
  session.log_stream = sides_[me]->log_stream_;
}

void EnginePair::advance_clock() {
  int64_t next = (clock_ms_ / 1000 + 1) * 1000;
  for (int64_t& wake : wake_ms_) {
    // From 100000250 the next whole second is 100001000, and a lone timer at 100000400 brings that
    // down to 100000400. The test against the clock keeps a timer already past from setting time
    // back.
    if (wake > clock_ms_) next = std::min(next, wake);
    if (wake <= next) wake = 0;
  }
  clock_ms_ = next;
}

void EnginePair::wake_by(int me, int64_t millis) {
  if (wake_ms_[me] == 0 || millis < wake_ms_[me]) wake_ms_[me] = millis;
}

void EnginePair::finish(int me) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_[me] = true;
  turn_ = 1 - me;
  turn_changed_.notify_all();
}

int16_t EnginePair::read(int me, void* buffer, int16_t count, int16_t timeout) {
  int64_t deadline = clock_ms_ + int64_t{timeout} * 1000;
  for (bool waited = false;; waited = true) {
    std::deque<uint8_t>& in = inbox_[me];
    if (static_cast<int>(in.size()) >= count) {
      std::copy_n(in.begin(), count, static_cast<uint8_t*>(buffer));
      in.erase(in.begin(), in.begin() + count);
      moves_ += count;
      return count;
    }
    // `waited` makes even a read with timeout 0 hand over once, so the other side can deliver
    // first. A short result is a count alone: the bytes are not copied and stay in the inbox for a
    // later read.
    if ((waited && clock_ms_ >= deadline) || hung_up_[me]) return static_cast<int16_t>(in.size());
    yield(me);
  }
}

int16_t EnginePair::write(int me, const void* data, int16_t count) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Bytes piece(bytes, bytes + count);
  if (filter[me]) filter[me](piece);
  inbox_[1 - me].insert(inbox_[1 - me].end(), piece.begin(), piece.end());
  // Counts the bytes as written, before the filter, so a write that the filter empties still
  // counts as movement and holds the clock for that round.
  moves_ += count;
  return count;
}

void EnginePair::run(const Script& a, const Script& b) {
  PairWire::active = this;
  auto body = [this](int me, const Script& script) {
    PairWire::side = me;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      turn_changed_.wait(lock, [&] { return turn_ == me; });
      session.log_stream = sides_[me]->log_stream_;
    }
    script(*sides_[me]);
    finish(me);
  };
  turn_ = 0;
  std::thread first(body, 0, std::cref(a)), second(body, 1, std::cref(b));
  first.join();
  second.join();
  PairWire::active = nullptr;
}

int send_file(GLink& link, const std::string& data) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t at = 0;;) {
    // With a send_size of 128, 300 bytes go as 128, 128, 44 and then 0; the test for 0 follows the
    // send because the empty block must go out too.
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(link.send_size), data.size() - at));
    if (g_send(link, bytes + at, n, 0) != 0) return -1;
    if (n == 0) return 0;
    at += static_cast<size_t>(n);
  }
}

int receive_file(GLink& link, std::string* data) {
  uint8_t block[kSlotSize];
  for (int length = 0;;) {
    if (g_get(link, block, &length) != 0) return -1;
    if (length == 0) return 0;
    data->append(reinterpret_cast<const char*>(block), static_cast<size_t>(length));
  }
}

int send_message(GLink& link, const std::string& text) {
  return g_send(link, reinterpret_cast<const uint8_t*>(text.c_str()), 0, 1);
}

std::optional<std::string> get_message(GLink& link) {
  uint8_t block[kSlotSize];
  int length = 0;
  if (g_get(link, block, &length) != 0) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(block);
  return std::string(text, strnlen(text, static_cast<size_t>(length)));
}

std::function<void(Bytes&)> faulty_line(const LineFaults& faults) {
  auto rng = std::make_shared<std::mt19937>(faults.seed);
  return [rng, faults](Bytes& bytes) {
    // A kind of damage set to 0 draws no number, so switching it off adds nothing to the seeded
    // sequence.
    auto hit = [&](int one_in) { return one_in > 0 && (*rng)() % static_cast<unsigned>(one_in) == 0; };
    Bytes out;
    for (uint8_t b : bytes) {
      if (hit(faults.drop)) continue;
      if (hit(faults.insert)) out.push_back(static_cast<uint8_t>((*rng)()));
      // The mask is 1 to 255, not 0, so a corrupted byte does differ from the one sent.
      out.push_back(hit(faults.corrupt) ? static_cast<uint8_t>(b ^ (1 + (*rng)() % 255)) : b);
      if (hit(faults.dup)) out.push_back(b);
    }
    bytes.swap(out);
  };
}

}  // namespace proto_test
