#include "jobs/job_files.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "platform/dos.h"

bool file_exists(const char* path) {
  int handle = dos_open(path, DOS_RDONLY, 'b');
  if (handle < 0) return false;
  dos_close(handle);
  return true;
}

bool names_a_device(const char* name) {
  char base[9];
  size_t length = strcspn(name, ".");
  if (length >= sizeof base) return false;
  for (size_t i = 0; i < length; ++i) base[i] = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
  base[length] = '\0';
  for (const char* device : {"CON", "NUL", "PRN", "AUX", "CLOCK$"}) {
    if (strcmp(base, device) == 0) return true;
  }
  bool numbered = strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0;
  return numbered && length == 4 && base[3] >= '1' && base[3] <= '9';
}
