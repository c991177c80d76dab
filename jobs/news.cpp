// rnews: news in the dated news tree under the spool directory,
// usr\spool\rnews\yymmdd\hhmmss.nnn, each file as DOS text. A plain batch
// ("#! rnews N" articles) or a single article is stored as it came, one
// file; a compressed batch is unpacked and each of its articles stored as
// a file of its own; a batch the node cannot unpack is stored byte for byte
// (not as text: that would damage it), and the log says so.
#include "jobs/news.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/batch.h"
#include "jobs/unpack.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"
#include "local/temp.h"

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

// A new file of the news tree, its directories made, under a name taken
// with create-new: a run storing news in the same second with the same
// counter never gets the same name, the counter moves on to a free one.
// The job pass notes it in its record before anything is written to it.
// 0, or -1 (the path is the last one tried).
int new_news_file(char* path) {
  DosTime now;
  dos_localtime(&now);
  for (int tries = 0; tries < kNameTries; ++tries) {
    news_path(path, now);
    if (tries == 0) make_parent_dirs(path, '\\');
    if (note_article_name(path) != 0) return -1;
    int handle = dos_creatnew(path, 0666, 'b');
    if (handle < 0 && dos_errno() == EEXIST) continue;
    int error = dos_errno();
    if (log_wants(kLogPackets)) dos_fprintf(dos_stderr(), "rnews: %s\n", path);
    if (handle < 0) return dos_failure(error);
    dos_close(handle);
    if (note_article(path) == 0) return 0;
    dos_unlink(path);
    return -1;
  }
  return -1;
}

// Copies at most `limit` bytes (all of them when negative) in blocks, so
// that no byte (a NUL among them) is lost. The bytes copied.
long copy_bytes(DosFile* from, DosFile* to, long limit) {
  char block[kCopySize];
  long copied = 0;
  while (limit < 0 || copied < limit) {
    size_t want = limit < 0 || limit - copied > kCopySize ? kCopySize : static_cast<size_t>(limit - copied);
    size_t n = dos_fread(block, 1, want, from);
    if (n == 0 || dos_fwrite(block, 1, n, to) != n) break;
    copied += static_cast<long>(n);
  }
  return copied;
}

// One file of the news tree: the head (bytes already read) and then up to
// `limit` bytes of `from`, with the translation given ('t': the tree's DOS
// text). 0, or -1 with the message written (a file stored in part would be
// read as a whole one: it is removed).
int store_file(const char* head, int head_length, DosFile* from, long limit, char translation, char* path) {
  DosFile* f = new_news_file(path) == 0 ? open_stream(path, "w", translation) : nullptr;
  if (f == nullptr) {
    dos_fprintf(dos_stderr(), "rnews: can't open %s %d\n", path, dos_errno());
    return -1;
  }
  dos_fwrite(head, 1, static_cast<size_t>(head_length), f);
  copy_bytes(from, f, limit);
  // On the disk, and its name too, before its job goes: the job pass
  // commits its batch's articles together, alone each is committed now.
  bool alone = job_identity() == nullptr;
  bool copied = !dos_ferror(f) && !dos_ferror(from) && (!alone || dos_fcommit(f) == 0);
  if (dos_fclose(f) != 0 || !copied || (alone && dos_commit_name(path) != 0)) {
    dos_fprintf(dos_stderr(), "rnews: can't write %s %d\n", path, dos_errno());
    dos_unlink(path);
    return -1;
  }
  return 0;
}

// "#! rnews 1234": the article's length in bytes, or -1 for another line.
long article_length(const char* line, int length) {
  if (length < 10 || std::strncmp(line, "#! rnews ", 9) != 0) return -1;
  char* end = nullptr;
  long n = std::strtol(line + 9, &end, 10);
  return end != line + 9 && n >= 0 && (*end == '\n' || *end == '\r' || *end == ' ') ? n : -1;
}

// How many articles the unpacked batch would make, counted up to one past
// `most`.
long articles_in(const char* plain, long most) {
  DosFile* batch = dos_fopen(plain, "r", 'b');
  if (batch == nullptr) return 0;
  char line[kCopySize], skipped[kCopySize];
  long count = 0;
  for (int length; count <= most && (length = read_line(batch, line, sizeof line)) > 0;) {
    ++count;
    long article = article_length(line, length);
    if (article < 0) break;  // the rest goes into one file
    for (long left = article; left > 0;) {
      size_t n = dos_fread(skipped, 1, left > kCopySize ? kCopySize : static_cast<size_t>(left), batch);
      if (n == 0) break;
      left -= static_cast<long>(n);
    }
  }
  dos_fclose(batch);
  return count;
}

// The articles of an unpacked batch, each in a file of its own. What does
// not read as "#! rnews N" and N bytes (a single article, the rest of a
// damaged batch) goes whole into one file. 0 or -1.
int store_articles(DosFile* batch) {
  char line[kCopySize], path[kNewsPathSize];
  int stored = 0;
  for (int length; (length = read_line(batch, line, sizeof line)) > 0; ++stored) {
    long article = article_length(line, length);
    if (article < 0) {
      if (stored > 0) logmsg(kLogCall, "rnews: the batch goes on with no \"#! rnews\" line: the rest kept as one file");
      return store_file(line, length, batch, -1, 't', path);
    }
    if (store_file("", 0, batch, article, 't', path) != 0) return -1;
  }
  return 0;
}

// A compressed batch, or one of a kind the node does not know: its data is
// copied to a temporary file and unpacked from there into another; what
// cannot be unpacked is stored byte for byte, its first line included.
int store_packed(const char* first, int first_length, BatchKind kind) {
  TempFile packed_temp, plain_temp;
  if (create_temp(&packed_temp, settings.tempdir, 'Z', 0600, 'b') != 0 ||
      create_temp(&plain_temp, settings.tempdir, 'N', 0600, 'b') != 0) {
    dos_fprintf(dos_stderr(), "rnews: no temporary file for a compressed batch in %s: %s\n", settings.tempdir,
                failure_text());
    remove_temp(&packed_temp);
    return -1;
  }
  const char* packed = packed_temp.path;
  const char* plain = plain_temp.path;
  bool bare = batch_kind(first, first_length) == BatchKind::compressed && first[0] != '#';  // no "#! ...unbatch" line
  DosFile* copy = dos_fopen(packed, "w", 'b');
  if (copy == nullptr) {
    dos_fprintf(dos_stderr(), "rnews: can't open %s %d\n", packed, dos_errno());
    remove_temp(&packed_temp);
    remove_temp(&plain_temp);
    return -1;
  }
  if (bare) dos_fwrite(first, 1, static_cast<size_t>(first_length), copy);
  copy_bytes(dos_stdin(), copy, -1);
  bool copied = !dos_ferror(copy) && !dos_ferror(dos_stdin());
  if (dos_fclose(copy) != 0 || !copied) {
    dos_fprintf(dos_stderr(), "rnews: can't write %s %d\n", packed, dos_errno());
    remove_temp(&packed_temp);
    remove_temp(&plain_temp);
    return -1;
  }
  const char* why = kind == BatchKind::unknown ? "a kind of batch this node does not know" : unpack_batch(packed, plain);
  // A few kilobytes of gzip can say a hundred thousand tiny articles, each
  // a file: a batch that would make more than the node stores from one is
  // kept as it came.
  bool flood = why == nullptr && articles_in(plain, kMaxBatchArticles) > kMaxBatchArticles;
  if (flood) why = "flood";
  int result = -1;
  if (why == nullptr) {
    DosFile* batch = dos_fopen(plain, "r", 'b');
    result = batch != nullptr ? store_articles(batch) : -1;
    if (batch != nullptr) dos_fclose(batch);
  } else {
    DosFile* data = dos_fopen(packed, "r", 'b');
    char path[kNewsPathSize] = "";
    int head = bare ? 0 : first_length;
    result = data != nullptr ? store_file(first, head, data, -1, 'b', path) : -1;
    if (data != nullptr) dos_fclose(data);
    char line[64] = "(data without a batch line)";
    if (!bare) snprintf(line, sizeof line, "%.*s", static_cast<int>(std::strcspn(first, "\r\n")), first);
    if (result == 0 && flood)
      logmsg(kLogCall, "rnews: %s: it would make more than %ld articles; stored as it came as %s", line,
             kMaxBatchArticles, path);
    else if (result == 0)
      logmsg(kLogCall, "rnews: %s: cannot be unpacked (%s); stored byte for byte as %s", line, why, path);
  }
  remove_temp(&packed_temp);
  remove_temp(&plain_temp);
  return result;
}

}  // namespace

int store_news(int, char**) {
  // A job run again after a pass that did not end: what it stored then
  // goes, and is stored once now.
  if (remove_earlier_articles() != 0) return -1;
  char first[kCopySize], path[kNewsPathSize];
  int length = read_line(dos_stdin(), first, sizeof first);
  BatchKind kind = batch_kind(first, length);
  if (kind == BatchKind::plain) return store_file(first, length, dos_stdin(), -1, 't', path);
  return store_packed(first, length, kind);
}
