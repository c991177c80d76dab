// Small file services shared by the job handlers.
#pragma once

// True when a file of that name can be opened for reading.
bool file_exists(const char* path);
