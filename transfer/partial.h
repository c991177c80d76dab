// The files a neighbour was sending when a call was cut off, kept so that
// the next call goes on where this one stopped. Each is kept with the
// files on their way in (kIncomingDir), as two files named by a hash in
// hex, which no incoming file of a run has ("0a1b2c3d.dat", ".key"): the
// bytes received so far, in order, and a key that says which file they are
// of: the neighbour, its temp name for the file, the file's names in the
// command and the size it offered. The hash is of the neighbour and the
// temp name; when its name holds the partial of another neighbour or temp
// name, the next of kPartialProbes names is taken, so no neighbour's offer
// meets another's. A partial is used only for an offer with the same key;
// any other offer of that temp name starts over. A partial not taken up
// within kPartialDays is removed.
#pragma once
#include "local/entry.h"
#include "transfer/incoming.h"

constexpr const char* kPartialDir = kIncomingDir;
constexpr int kPartialDays = 7;
constexpr int kPartialProbes = 8;

struct PartialKey {
  const char* neighbour;
  const char* temp;
  const char* from;
  const char* to;
  long size;
};

// What uuq shows of a waiting partial.
struct PartialInfo {
  char neighbour[kXferTextSize];
  char temp[kXferTextSize];
  char to[kXferTextSize];
  long size;
  long held;
  long age;  // seconds since its last byte came
};

// The partial of this offer: opens (or makes) its data file for writing
// at its end, into *handle, with its path in data (kXferTextSize bytes).
// Returns the bytes already held (0 for a new one: any older partial under
// that temp name that is not the same file is started over), or -1 when
// it cannot be kept (the file is then received as any other). A partial
// holding more than at_most bytes (when not -1) is cut back to them: the
// first bytes of a file refused as damaged that its sender proved good.
long open_partial(const PartialKey& key, int* handle, char* data, long at_most = -1);
// The partial of this offer opened to have its bytes from `from` up to
// `upto` written again (a file refused as damaged whose sender proved the
// rest good): its handle at byte `from`. Returns `from`, or -1 when there
// is no partial of this offer holding `upto` bytes (nothing is changed).
long open_partial_span(const PartialKey& key, int* handle, char* data, long from, long upto);
// The file is whole and has its name, or is given up: its key goes (and
// its data, when still there).
void drop_partial(const char* data);
// Removes the partials older than kPartialDays.
void expire_partials();
// Calls show for each partial that waits; the number of them.
int walk_partials(void (*show)(const PartialInfo& partial));
