// The progress of a long transfer, as one line on the console that is
// written over as the bytes go: file, bytes done, percent, bytes per second
// and time left. Shown only in the master role at the default debug level,
// and only when the console is a terminal (a log or a pipe gets nothing).
#pragma once
#include <cstdint>

// A file starts; size is its length in bytes, -1 when not known (a file
// being received).
void progress_start(const char* name, long size);
void progress_add(long bytes);
// The file is done or given up: the line is cleared.
void progress_end();
