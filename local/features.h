// What each side of a call can do beyond the basic exchange, as the bits
// of the "-N" option of the start-up messages: the caller sends its bits
// after its name ("Spcnode -N07"), the answerer its own after "ROK"
// ("ROKN047"). Each side writes its commands the way the other's bits
// ask.
#pragma once
#include <cstdint>

enum : int16_t {
  kFeatureSize = 01,      // S commands end with the file's size
  kFeatureRestart = 02,   // a file cut off goes on from where it stopped
  kFeatureExecute = 04,   // a job with one file goes as one E command
  kFeatureDecimal = 010,  // sizes in decimal rather than 0x hex
  kFeatureSvr4 = 020,     // a "dummy" field before the size
  kFeatureQuoting = 040,  // names with blanks or controls go \ooo-quoted
};

// What this node announces: only what it does in full, both ways.
constexpr int16_t kNodeFeatures = kFeatureSize | kFeatureRestart | kFeatureExecute;
// What a bare "-N" (or "ROKN") stands for.
constexpr int16_t kBareFeatures = kFeatureSize | kFeatureDecimal;
