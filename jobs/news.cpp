// rnews: each batch is stored unchanged as one file of the news tree,
// usr\spool\rnews\yymmdd\hhmmss.nnn under the spool directory.
#include "jobs/news.h"

#include <cstdio>

#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"

int16_t news_counter = 0;

namespace {

constexpr int kNewsPathSize = 48;
constexpr int kCopySize = 512;
constexpr int kNameTries = 1000;

void news_path(char* path, const DosTime& t) {
  snprintf(path, kNewsPathSize, "usr\\spool\\rnews\\%02d%02d%02d\\%02d%02d%02d.%03d", t.year % 100,
           t.month, t.day, t.hour, t.minute, t.second, news_counter);
  news_counter = static_cast<int16_t>(news_counter + 1);
}

// Copies standard input in blocks, so that no byte (a NUL among them) is
// lost; the text translation still stores each LF as CR LF.
bool copy_batch(DosFile* to) {
  char block[kCopySize];
  size_t n;
  while ((n = dos_fread(block, 1, sizeof block, dos_stdin())) > 0) {
    if (dos_fwrite(block, 1, n, to) != n) return false;
  }
  return !dos_ferror(to) && !dos_ferror(dos_stdin());
}

}  // namespace

// A batch from a run that stored news in the same second with the same
// counter does not replace the earlier file: the counter moves on to a free
// name.
int store_news(int, char**) {
  DosTime now;
  dos_localtime(&now);
  char path[kNewsPathSize];
  news_path(path, now);
  for (int tries = 1; tries < kNameTries && file_exists(path); ++tries) news_path(path, now);
  if (log_wants(kLogPackets)) dos_fprintf(dos_stderr(), "rnews: %s\n", path);
  make_parent_dirs(path, '\\');
  DosFile* f = open_stream(path, "w", 't');
  if (f == nullptr) {
    dos_fprintf(dos_stderr(), "rnews: can't open %s %d\n", path, dos_errno());
    return -1;
  }
  bool copied = copy_batch(f);
  int closed = dos_fclose(f);
  if (!copied || closed != 0) {
    // A batch stored in part would be read as a whole one: it is removed.
    dos_fprintf(dos_stderr(), "rnews: can't write %s %d\n", path, dos_errno());
    dos_unlink(path);
    return -1;
  }
  return closed;
}
