// The parts of uuq beside its main file, tools/uuq.cpp, which runs them in
// the spool directory.
#pragma once

constexpr int kUuqLineSize = 512;
constexpr int kUuqMaxSystems = 1024;

inline const char* plural(long n) { return n == 1 ? "" : "s"; }

// The log of the last run, or of every run with the neighbour (null: the
// last). An exit status.
int show_log(const char* neighbour);
// Per neighbour, the calls, the failed ones and the bytes each way over
// the last days (days_text, a number; 30 when null; 0: every call of the
// log). An exit status.
int show_history(const char* days_text);
