// rnews: the dated news tree under the spool directory.
#pragma once
#include <cstdint>

extern int16_t news_counter;
// The most articles stored from one compressed batch; a batch that would
// make more is stored as it came, one file, and the log says why.
constexpr long kMaxBatchArticles = 10000;
int store_news(int count, char** words);
