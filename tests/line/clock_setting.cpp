// The line's test program runs the emulated clock fast, so that time-outs
// of many seconds cost little real time. Set before anything reads it.
#include <stdlib.h>

namespace {
const bool clock_is_fast = (setenv("PC_CLOCK", "fast:50", 1), true);
}
