// rnews: the dated news tree under the spool directory.
#pragma once
#include <cstdint>

extern int16_t news_counter;
int store_news(int count, char** words);
