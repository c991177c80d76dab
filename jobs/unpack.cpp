// Compressed news batches (see unpack.h).
#include "jobs/unpack.h"

#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include "local/host.h"
#include "platform/dos.h"

namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
constexpr unsigned char kCompressMagic[] = {0x1f, 0x9d};
constexpr int kBlockSize = 4096;
// What a batch may unpack to. Real batches unpack to a few times their
// size; a few kilobytes of gzip data can say gigabytes of zeros, and the
// disk they would fill is the spool's. A batch that says more is stored
// as it came, packed.
constexpr long kMaxUnpackedBytes = 64L << 20;
constexpr const char* kTooLarge = "it unpacks to more than 64 MB";

// Where the host keeps gzip (a Debian system has both).
constexpr const char* kGzipPrograms[] = {"/usr/bin/gzip", "/bin/gzip"};

bool begins_with(const char* data, int length, const unsigned char* magic) {
  return length >= 2 && static_cast<unsigned char>(data[0]) == magic[0] &&
         static_cast<unsigned char>(data[1]) == magic[1];
}

// The word after "#! ", up to the line end or a blank.
bool names_kind(const char* line, int length, const char* kind) {
  size_t n = std::strlen(kind);
  if (length < 3 + static_cast<int>(n) || std::strncmp(line, "#! ", 3) != 0 || std::strncmp(line + 3, kind, n) != 0)
    return false;
  char after = length > 3 + static_cast<int>(n) ? line[3 + n] : '\n';
  return after == '\n' || after == '\r' || after == ' ' || after == '\t';
}

// Reads the packed file in blocks through zlib's inflate (gzip members one
// after the other, as gzip itself takes them) into the plain file.
class Inflater {
 public:
  Inflater(DosFile* in, DosFile* out) : in_(in), out_(out) {}
  const char* run() {
    if (inflateInit2(&z_, 15 + 16) != Z_OK) return "zlib cannot start";
    const char* why = members();
    inflateEnd(&z_);
    if (why == nullptr && dos_ferror(in_)) why = "the batch cannot be read";
    return why;
  }

 private:
  // More input when all of it is used; false at the end of the file.
  bool fill() {
    if (z_.avail_in > 0) return true;
    z_.avail_in = static_cast<uInt>(dos_fread(input_, 1, sizeof input_, in_));
    z_.next_in = input_;
    return z_.avail_in > 0;
  }
  const char* members() {
    bool output_full = false;
    for (;;) {
      if (!output_full && !fill()) return "gzip data cut short";
      z_.next_out = output_;
      z_.avail_out = sizeof output_;
      int result = inflate(&z_, Z_NO_FLUSH);
      size_t made = sizeof output_ - z_.avail_out;
      unpacked_ += static_cast<long>(made);
      if (unpacked_ > kMaxUnpackedBytes) return kTooLarge;
      if (made > 0 && dos_fwrite(output_, 1, made, out_) != made) return "the unpacked batch cannot be written";
      output_full = z_.avail_out == 0;
      if (result == Z_STREAM_END) {
        // Another member may follow; anything else after the data is ignored.
        if (!fill() || z_.next_in[0] != kGzipMagic[0]) return nullptr;
        inflateReset(&z_);
        output_full = false;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {  // Z_BUF_ERROR: it wants more input
        return "damaged gzip data";
      }
    }
  }

  DosFile* in_;
  DosFile* out_;
  z_stream z_{};
  long unpacked_ = 0;
  unsigned char input_[kBlockSize], output_[kBlockSize];
};

const char* gunzip(const char* packed, const char* plain) {
  DosFile* in = dos_fopen(packed, "r", 'b');
  DosFile* out = dos_fopen(plain, "w", 'b');
  const char* why = in == nullptr || out == nullptr ? "a temporary file cannot be opened" : Inflater(in, out).run();
  if (in != nullptr) dos_fclose(in);
  if (out != nullptr && dos_fclose(out) != 0 && why == nullptr) why = "the unpacked batch cannot be written";
  return why;
}

long unpacked_size(const char* plain) {
  int h = dos_open(plain, DOS_RDONLY, 'b');
  long size = h >= 0 ? dos_filelength(h) : -1;
  if (h >= 0) dos_close(h);
  return size;
}

// compress data: the host's gzip reads it ("gzip -d -c"), no shell between.
const char* uncompress(const char* packed, const char* plain) {
  for (const char* program : kGzipPrograms) {
    char* argv[] = {const_cast<char*>("gzip"), const_cast<char*>("-d"), const_cast<char*>("-c"), nullptr};
    int status = dos_run_program(program, argv, packed, plain, kMaxUnpackedBytes + 1);
    if (status < 0 && dos_errno() == ENOENT) continue;
    if (status < 0) return "the host's gzip cannot be run";
    // Stopped at the limit (SIGXFSZ, or EFBIG where that is ignored).
    if (status == 128 + SIGXFSZ || unpacked_size(plain) > kMaxUnpackedBytes) return kTooLarge;
    // 2 is gzip's warning (trailing bytes ignored): the data came out whole.
    return status == 0 || status == 2 ? nullptr : "damaged compress data";
  }
  return "the host has no gzip to read compress data";
}

}  // namespace

BatchKind batch_kind(const char* line, int length) {
  for (const char* kind : {"cunbatch", "gunbatch", "zunbatch"})
    if (names_kind(line, length, kind)) return BatchKind::compressed;
  if (begins_with(line, length, kGzipMagic) || begins_with(line, length, kCompressMagic)) return BatchKind::compressed;
  if (length >= 3 && std::strncmp(line, "#! ", 3) == 0 && !names_kind(line, length, "rnews")) return BatchKind::unknown;
  return BatchKind::plain;
}

const char* unpack_batch(const char* packed, const char* plain) {
  int h = dos_open(packed, DOS_RDONLY, 'b');
  if (h < 0) return "the batch cannot be read";
  char magic[2] = {0, 0};
  int got = dos_read(h, magic, sizeof magic);
  dos_close(h);
  if (begins_with(magic, got, kGzipMagic)) return gunzip(packed, plain);
  if (begins_with(magic, got, kCompressMagic)) return uncompress(packed, plain);
  return "its data is neither gzip nor compress data";
}
