// Buffered streams over host descriptors, the standard streams and the
// console device. A stream buffer holds raw bytes as they are in the file,
// so a stream opened with '+' can switch between reading and writing at the
// exact position; text translation happens byte by byte as the program
// reads or writes.
//
// The standard streams pass bytes unchanged: the console here is a host
// terminal (or a pipe), which expects LF line ends. Standard output is
// written at every line end, the error output at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"

struct DosFile {
  int fd = -1;  // -1: null device (reads empty, writes discarded)
  bool owns_fd = true;
  char translation = 'b';
  bool can_read = false, can_write = false;
  bool reading = false, writing = false;  // what the buffer holds
  bool eof = false, error = false;
  bool line_flush = false, unbuffered = false;
  uint8_t buf[512];
  size_t pos = 0, len = 0;
};

namespace dosemu {

namespace {

constexpr int kMaxStreams = 40;
DosFile* open_streams[kMaxStreams];
bool released = false;

void init_standard(DosFile* f, int fd, bool for_writing) {
  f->fd = fd;
  f->owns_fd = false;
  f->can_read = !for_writing;
  f->can_write = for_writing;
}

// The three standard streams, made on first use (so that they are there
// for any code that runs before main).
DosFile* standard_streams() {
  static DosFile streams[3];
  static bool ready = [] {
    init_standard(&streams[0], 0, false);
    init_standard(&streams[1], 1, true);
    streams[1].line_flush = true;
    init_standard(&streams[2], 2, true);
    streams[2].unbuffered = true;  // written at the end of every call
    return true;
  }();
  (void)ready;
  return streams;
}
DosFile& std_in = standard_streams()[0];
DosFile& std_out = standard_streams()[1];
DosFile& std_err = standard_streams()[2];

bool track(DosFile* f) {
  for (auto& slot : open_streams) {
    if (!slot) {
      slot = f;
      register_program_end();
      return true;
    }
  }
  return false;
}

void untrack(DosFile* f) {
  for (auto& slot : open_streams)
    if (slot == f) slot = nullptr;
}

bool flush_buffer(DosFile* f) {
  if (!f->writing || f->len == 0) return true;
  size_t n = f->len;
  f->len = 0;
  if (f->fd >= 0 && host_write_all(f->fd, f->buf, n) < 0) {
    f->error = true;
    return false;
  }
  return true;
}

bool begin_reading(DosFile* f) {
  if (!f->can_read) {
    f->error = true;
    return false;
  }
  if (f->writing) {
    if (!flush_buffer(f)) return false;
    f->writing = false;
  }
  f->reading = true;
  return true;
}

bool begin_writing(DosFile* f) {
  if (!f->can_write) {
    f->error = true;
    return false;
  }
  if (f->reading) {
    // Give back what was read ahead, so writing starts where the program is.
    if (f->pos < f->len && f->fd >= 0)
      host_lseek(f->fd, -static_cast<off_t>(f->len - f->pos), SEEK_CUR);
    f->reading = false;
    f->pos = f->len = 0;
  }
  f->writing = true;
  f->eof = false;
  return true;
}

// Refills an empty read buffer: false at the end of the file or on error.
bool refill(DosFile* f) {
  f->pos = f->len = 0;
  if (f->fd < 0) return false;
  ssize_t n = host_read(f->fd, f->buf, sizeof f->buf);
  if (n < 0) f->error = true;
  if (n <= 0) return false;
  f->len = static_cast<size_t>(n);
  return true;
}

int get_byte(DosFile* f) {
  if (f->eof || !begin_reading(f)) return -1;
  if (f->pos == f->len && !refill(f)) {
    f->eof = !f->error;
    return -1;
  }
  uint8_t b = f->buf[f->pos++];
  if (f->translation != 't') return b;
  if (b == kCtrlZ) {
    f->pos--;  // stays at the marker: the file ends here for good
    f->eof = true;
    return -1;
  }
  if (b == '\r' && (f->pos < f->len || refill(f)) && f->buf[f->pos] == '\n') {
    f->pos++;
    return '\n';
  }
  return b;
}

bool put_byte(DosFile* f, uint8_t b) {
  if (!begin_writing(f)) return false;
  if (f->len + 2 > sizeof f->buf && !flush_buffer(f)) return false;
  if (b == '\n' && f->translation == 't') f->buf[f->len++] = '\r';
  f->buf[f->len++] = b;
  if (f->line_flush && b == '\n') return flush_buffer(f);
  return true;
}

size_t put_bytes(DosFile* f, const void* data, size_t n) {
  register_program_end();  // what is buffered is written at the end
  auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n && put_byte(f, p[done])) ++done;
  if (f->unbuffered && !flush_buffer(f)) return 0;
  return done;
}

bool parse_mode(const char* mode, int* flags, bool* can_read, bool* can_write) {
  bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r': *flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': *flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return false;
  }
  *can_read = mode[0] == 'r' || plus;
  *can_write = mode[0] != 'r' || plus;
  return true;
}

// A descriptor for a mapped path: the file itself, the console, or -1 for
// the null device (and for a console that cannot be read).
bool open_target(const MappedPath& m, int flags, mode_t mode, int* fd) {
  bool for_writing = (flags & O_ACCMODE) != O_RDONLY;
  if (m.device == Device::nul) *fd = -1;
  else if (m.device == Device::con) *fd = open_console(for_writing);
  else *fd = open_mapped_file(m, flags, mode);
  return *fd >= 0 || m.device != Device::none;
}

DosFile* open_file_stream(const char* path, const char* mode, char translation, mode_t new_mode) {
  int flags;
  bool can_read, can_write;
  if ((translation != 't' && translation != 'b') || !parse_mode(mode, &flags, &can_read, &can_write)) {
    fail_with(EINVAL);
    return nullptr;
  }
  MappedPath m;
  int fd;
  if (!map_path(path, &m) || !open_target(m, flags, new_mode, &fd)) return nullptr;
  auto* f = new DosFile;
  f->fd = fd;
  f->translation = translation;
  f->can_read = can_read;
  f->can_write = can_write;
  if (!track(f)) {
    if (fd >= 0) host_close(fd);
    delete f;
    fail_with(EMFILE);
    return nullptr;
  }
  return f;
}

}  // namespace

bool stdio_released() { return released; }

int open_console(bool for_writing) {
  if (!released) return host_dup(for_writing ? 1 : 0);
  int fd = host_open("/dev/tty", (for_writing ? O_WRONLY : O_RDONLY) | O_NOCTTY);
  if (fd < 0 && for_writing) fd = host_dup(2);
  return fd;
}

void close_all_streams() {
  for (auto& slot : open_streams)
    if (slot) dos_fclose(slot);
  dos_fflush(nullptr);
}

}  // namespace dosemu

using namespace dosemu;

DosFile* dos_fopen(const char* path, const char* mode, char translation) {
  return open_file_stream(path, mode, translation, 0666);
}

DosFile* dos_fopen_private(const char* path, const char* mode, char translation) {
  return open_file_stream(path, mode, translation, 0600);
}

int dos_fclose(DosFile* f) {
  if (!f) return -1;
  if (f == &std_in || f == &std_out || f == &std_err) return dos_fflush(f);
  bool ok = flush_buffer(f);
  if (f->fd >= 0 && f->owns_fd && host_close(f->fd) != 0) ok = false;
  untrack(f);
  delete f;
  return ok ? 0 : -1;
}

int dos_stream_number(DosFile* f) {
  if (f == &std_in) return 0;
  if (f == &std_out) return 1;
  if (f == &std_err) return 2;
  constexpr int kFirstFileNumber = 5;  // after DOS's five standard devices
  for (int i = 0; i < kMaxStreams; ++i)
    if (f != nullptr && open_streams[i] == f) return kFirstFileNumber + i;
  return -1;
}

int dos_fgetc(DosFile* f) { return get_byte(f); }

char* dos_fgets(char* buf, int size, DosFile* f) {
  if (size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = get_byte(f);
    if (c < 0) break;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n == 0 && size > 1 ? nullptr : buf;
}

size_t dos_fread(void* buf, size_t size, size_t n, DosFile* f) {
  if (size == 0) return 0;
  auto* out = static_cast<uint8_t*>(buf);
  size_t total = size * n, got = 0;
  for (int c; got < total && (c = get_byte(f)) >= 0;) out[got++] = static_cast<uint8_t>(c);
  return got / size;
}

int dos_fputc(int c, DosFile* f) {
  uint8_t b = static_cast<uint8_t>(c);
  return put_bytes(f, &b, 1) == 1 ? b : -1;
}

int dos_fputs(const char* s, DosFile* f) {
  size_t n = std::strlen(s);
  return put_bytes(f, s, n) == n ? 0 : -1;
}

size_t dos_fwrite(const void* buf, size_t size, size_t n, DosFile* f) {
  if (size == 0) return 0;
  return put_bytes(f, buf, size * n) / size;
}

int dos_vfprintf(DosFile* f, const char* fmt, va_list ap) {
  char small[512];
  va_list again;
  va_copy(again, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  std::string large;
  const char* text = small;
  if (static_cast<size_t>(n) >= sizeof small) {
    large.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(large.data(), large.size(), fmt, again);
    text = large.c_str();
  }
  va_end(again);
  return put_bytes(f, text, static_cast<size_t>(n)) == static_cast<size_t>(n) ? n : -1;
}

int dos_fprintf(DosFile* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = dos_vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

// As in C, a null stream flushes every stream written to.
int dos_fflush(DosFile* f) {
  if (f) return flush_buffer(f) ? 0 : -1;
  bool ok = flush_buffer(&std_out) && flush_buffer(&std_err);
  for (DosFile* open : open_streams)
    if (open && !flush_buffer(open)) ok = false;
  return ok ? 0 : -1;
}

int dos_fcommit(DosFile* f) {
  if (!f || !flush_buffer(f)) return -1;
  return f->fd >= 0 && f->owns_fd && !dos_is_terminal(f) ? host_fsync(f->fd) : 0;
}

bool dos_feof(DosFile* f) { return f->eof; }
bool dos_ferror(DosFile* f) { return f->error; }

DosFile* dos_stdin() { return &standard_streams()[0]; }
DosFile* dos_stdout() { return &standard_streams()[1]; }
DosFile* dos_stderr() { return &standard_streams()[2]; }

bool dos_is_terminal(DosFile* f) { return f->fd >= 0 && ::isatty(f->fd) == 1; }

// The serial wiring has taken descriptors 0 and 1 for the line. Console
// output moves to the error output; standard input reads as empty until it
// is reopened. SIGPIPE is ignored here, so that a peer closing its end of
// the standard streams ends the line, not the node (the other wirings see to
// it themselves, e.g. MSG_NOSIGNAL on sockets).
void dos_release_stdio() {
  dos_fflush(&std_out);
  released = true;
  std_out.fd = 2;
  if (!std_in.owns_fd) std_in.fd = -1;
  host_ignore_sigpipe();
}

int dos_reopen_stdin(const char* path, char translation) {
  if (std_in.owns_fd && std_in.fd >= 0) host_close(std_in.fd);
  std_in.fd = -1;
  std_in.owns_fd = true;
  std_in.pos = std_in.len = 0;
  std_in.eof = std_in.error = std_in.reading = false;
  std_in.translation = translation == 't' ? 't' : 'b';
  if (translation != 't' && translation != 'b') return fail_with(EINVAL);
  MappedPath m;
  int fd;
  if (!map_path(path, &m) || !open_target(m, O_RDONLY, 0, &fd)) return -1;
  std_in.fd = fd;
  return 0;
}
