/*
 * Probes for a file by opening it read-only.
 */
#include "jobs/job_files.h"

#include "platform/dos.h"

bool file_exists(const char* path) {
  int handle = dos_open(path, DOS_RDONLY, 'b');
  // Any failure to open counts as absent.
  if (handle < 0) return false;
  dos_close(handle);
  return true;
}
