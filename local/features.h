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
  // This node's own: S and E commands carry a check of the whole file, and
  // a file whose check does not agree is refused as damaged and sent
  // again. Other UUCP programs ignore the bits from 0100 up (Taylor UUCP
  // answers "-N0107" as it answers "-N07"), so it is offered to every
  // neighbour and used only with one that answers with it.
  kFeatureWholeCheck = 0100,
  // This node's own too: when it and the neighbour call each other at
  // once, the one whose name sorts lower gives way and answers the other's
  // call (connect/handshake.cpp), so that one call goes through. Offered to
  // every neighbour, used only with a caller that offers it.
  kFeatureGiveWay = 0200,
};

// The bits this node reads from a neighbour; the rest mean nothing here.
constexpr int16_t kKnownFeatures = 0377;
// What this node announces: only what it does in full, both ways.
constexpr int16_t kNodeFeatures =
    kFeatureSize | kFeatureRestart | kFeatureExecute | kFeatureWholeCheck | kFeatureGiveWay;
// What a bare "-N" (or "ROKN") stands for.
constexpr int16_t kBareFeatures = kFeatureSize | kFeatureDecimal;
