// Directory listing of plain files (and subdirectories when asked) through
// DOS find first / find next.
#pragma once
#include <cstdint>

#include "platform/dos.h"

struct DirEntry {
  char name[13];  // lower case 8.3
};

struct DirHandle {
  char tag[4];  // "DIR" while open, "XXX" once closed
  DirEntry entry;
  DosFindRecord find_buffer;
  int16_t pending;  // -1 none; else the find-first result not handed out
};

// The plain files of the directory, and its subdirectories too when
// attributes holds the directory bit 10h (find_buffer.attribute tells them
// apart).
DirHandle* open_dir(const char* path, uint16_t attributes = 0);
DirEntry* read_dir(DirHandle* handle);
void close_dir(DirHandle* handle);

// Seconds since 1970-01-01 00:00 of a civil date and time (local time, as
// the DOS clock keeps it).
long seconds_of(long year, long month, long day, long hour, long minute, long second);
// The age in seconds of a directory entry, from its DOS date and time
// stamp (0 for one stamped in the future).
long entry_age(const DosFindRecord& r);
