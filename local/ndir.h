// Directory listing of plain files through DOS find first / find next.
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

DirHandle* open_dir(const char* path);
DirEntry* read_dir(DirHandle* handle);
void close_dir(DirHandle* handle);
