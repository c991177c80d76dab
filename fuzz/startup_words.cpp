// Fuzz target: the caller's start-up words (its "S" message: name, level,
// bits) as the answering side takes them, under an operator's level and
// MAXDEBUG chosen by the input's first byte. The name taken fits its field,
// the bits are only those the node knows, and the level is the operator's
// or one the caller may ask for: never below the operator's, never above
// the ceiling.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connect/handshake.h"
#include "fuzz/fuzz_support.h"
#include "local/features.h"
#include "local/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::drive();
  if (size == 0) return 0;
  static const char* const kCeilings[] = {"", "0", "3", "8", "99", "junk", "-65516", "99999999999"};
  static const int kCeilingValues[] = {kLogPackets, 0, 3, 8, 99, kLogPackets, kLogPackets, INT16_MAX};
  int pick = data[0] % 8;
  settings.maxdebug = kCeilings[pick];
  int16_t operator_level = static_cast<int16_t>(data[0] / 8 % 10);
  session.debuglevel = operator_level;
  session.role = 0;
  session.log_stream = nullptr;
  // The message as hrecv hands it over: at most its 132 characters.
  std::string message(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, kMessageSize - 1));
  message = message.c_str();
  session.remote_name[0] = '\0';
  take_caller_words(message.c_str());
  if (std::strlen(session.remote_name) >= sizeof session.remote_name) std::abort();
  if ((session.peer_features & ~(077 | kNodeFeatures)) != 0) std::abort();
  int highest = std::max<int>(operator_level, kCeilingValues[pick]);
  if (session.debuglevel < operator_level || session.debuglevel > highest) std::abort();
  // The caller's level holds for its call only: each input starts afresh.
  raise_level_for_caller(0, 0);
  return 0;
}
