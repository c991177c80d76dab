// File, path and argument helpers over the DOS file services: spool names
// to DOS 8.3 names, opens with an explicit translation and directories
// made on demand along '/', and splitting a line into words in place.
#include "local/host.h"
#include <cerrno>

#include <cstdio>
#include <cstring>

#include "local/status.h"

namespace {

char next_translation = 't';

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text of path before its last separator, in dirs (dirs_size bytes);
// false when there is no separator or the text does not fit.
bool parent_dirs(const char* path, char separator, char* dirs, size_t dirs_size) {
  const char* slash = std::strrchr(path, separator);
  if (!slash) return false;
  size_t n = static_cast<size_t>(slash - path);
  if (n >= dirs_size) return false;
  std::memcpy(dirs, path, n);
  dirs[n] = '\0';
  return true;
}

constexpr size_t kPathRoom = 256;  // the longest path the helpers take apart

}  // namespace

void assertion_stop(AssertionPoint point) {
  dos_fprintf(dos_stderr(), "Assertion failed: file %s, line %d\n", point.file, point.number);
  dos_exit(kExitInternal);
}

namespace {

// A byte that no DOS name may hold (a control character, a wild card, a
// redirection or one of the separators of the command line, or a byte above
// 127) becomes '_': a file under such a name would be one that the
// directory listing cannot show. '/', '\\', ':' and '.' stay: the callers
// treat those themselves.
char name_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  bool bad = u < 0x20 || u >= 0x7f || std::strchr("*?|<>\"+,;=[] ", c) != nullptr;
  return bad ? '_' : c;
}

// A byte of a name made 8.3: letters in lower case, the whole name alike.
char made_name_byte(char c) {
  char b = name_byte(c);
  return b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b;
}

}  // namespace

void dos_name(char* destination, const char* spool_name) {
  const char* base = std::strrchr(spool_name, '\\');
  base = base ? base + 1 : spool_name;
  size_t length = std::strlen(base);
  size_t first = length < 8 ? length : 8;
  for (size_t i = 0; i < first; ++i) {
    destination[i] = made_name_byte(base[i] == '.' ? '_' : base[i]);
  }
  destination[first] = '\0';
  if (length <= 8) return;
  const char* extension = base + length - 3;
  for (size_t i = length; i-- > length - 3;) {
    if (base[i] == '.') {
      extension = base + i + 1;
      break;
    }
  }
  if (*extension) {
    destination[first] = '.';
    size_t n = std::strlen(extension);
    for (size_t i = 0; i <= n; ++i) destination[first + 1 + i] = i < n ? made_name_byte(extension[i]) : '\0';
  }
}

bool is_dos_name(const char* name) {
  const char* dot = std::strchr(name, '.');
  size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  size_t extension = dot != nullptr ? std::strlen(dot + 1) : 0;
  if (base == 0 || base > 8 || (dot != nullptr && (extension == 0 || extension > 3))) return false;
  if (dot != nullptr && std::strchr(dot + 1, '.') != nullptr) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p != '.' && (name_byte(*p) != *p || std::strchr("/\\:", *p) != nullptr)) return false;
  return true;
}

void public_name(char* destination, const char* name) {
  if (!is_dos_name(name)) {
    dos_name(destination, name);
    return;
  }
  size_t i = 0;
  for (; name[i] != '\0'; ++i)
    destination[i] = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
  destination[i] = '\0';
}

void set_translation(char letter) {
  if (letter != 't' && letter != 'b') assertion_stop(kBadTranslation);
  next_translation = letter;
}

namespace {

// Makes one directory, its name committed to the disk with its parent, so
// that what is stored in it later and committed does not go with the
// directory at a power cut. 0, or -1 (also when it was there).
int made_dir(const char* path) {
  if (dos_mkdir(path) != 0) return -1;
  dos_commit_name(path);
  return 0;
}

}  // namespace

int make_dirs(const char* path, char separator) {
  if (!*path) return 0;
  char prefix[kPathRoom];
  if (std::strlen(path) >= sizeof prefix) return -1;  // longer than any path of the node
  for (const char* slash = std::strchr(path, separator); slash; slash = std::strchr(slash + 1, separator)) {
    size_t n = static_cast<size_t>(slash - path);
    std::memcpy(prefix, path, n);
    prefix[n] = '\0';
    made_dir(prefix);  // exists already, or the empty text before a leading separator
  }
  return made_dir(path);
}

void make_parent_dirs(const char* path, char separator) {
  char dirs[kPathRoom];
  if (parent_dirs(path, separator, dirs, sizeof dirs)) make_dirs(dirs, separator);
}

DosFile* open_stream(const char* path, const char* mode, char letter) {
  set_translation(letter);
  DosFile* f = dos_fopen(path, mode, next_translation);
  if (f || mode[0] == 'r') return f;
  make_parent_dirs(path, '/');
  return dos_fopen(path, mode, next_translation);
}

int create_file(const char* path, int permission, char letter) {
  set_translation(letter);
  int handle = dos_creat(path, permission, next_translation);
  if (handle >= 0) return handle;
  make_parent_dirs(path, '/');
  return dos_creat(path, permission, next_translation);
}

int read_line(DosFile* f, char* buf, int size) {
  int length = 0;
  for (int c; length < size - 1 && (c = dos_fgetc(f)) >= 0;) {
    buf[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[length] = '\0';
  return length;
}

int split_words(char* line, char** words, int max_words) {
  int count = 0;
  char* p = line;
  for (;;) {
    while (*p && *p != '\n' && is_white(*p)) ++p;
    if (!*p || *p == '\n' || count == max_words) return count;
    words[count++] = p;
    while (*p && !is_white(*p)) ++p;
    if (!*p) return count;
    *p++ = '\0';
  }
}

Presence presence_of(const char* path) {
  int handle = dos_open(path, DOS_RDONLY, 'b');
  if (handle < 0) return failed_as_absent() ? Presence::absent : Presence::unknown;
  dos_close(handle);
  return Presence::there;
}

bool file_exists(const char* path) { return presence_of(path) != Presence::absent; }

bool failed_as_absent() { return dos_errno() == ENOENT || dos_errno() == ENOTDIR; }

const char* failure_text() { return std::strerror(dos_errno()); }

void path_for_user(char* out, int size, const char* path) {
  char host[kPathRoom];
  if (dos_host_path(path, host, sizeof host) != 0 || std::strcmp(host, path) == 0)
    std::snprintf(out, static_cast<size_t>(size), "%s", path);
  else
    std::snprintf(out, static_cast<size_t>(size), "%s (%s)", path, host);
}

int make_directory(const char* path) {
  char prefix[kPathRoom];
  size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof prefix) return -1;
  for (size_t i = 1; i < length; ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    if (path[i - 1] == ':' || path[i - 1] == '\\' || path[i - 1] == '/') continue;  // "C:\", "\\"
    std::memcpy(prefix, path, i);
    prefix[i] = '\0';
    made_dir(prefix);
  }
  made_dir(path);
  char saved[kPathRoom];
  if (dos_getcwd(saved, sizeof saved) != 0) return -1;
  bool there = dos_chdir(path) == 0;
  dos_chdir(saved);
  return there ? 0 : -1;
}

int user_file(UserFile* file, const char* typed, const char* dos_dir) {
  bool drive_letter =
      ((typed[0] >= 'A' && typed[0] <= 'Z') || (typed[0] >= 'a' && typed[0] <= 'z')) && typed[1] == ':';
  file->on_host = !drive_letter && std::strchr(typed, '\\') == nullptr;
  int size = static_cast<int>(sizeof file->path);
  if (file->on_host) return dos_host_file(typed, file->path, size);
  bool absolute = drive_letter || typed[0] == '\\' || typed[0] == '/';
  size_t d = std::strlen(dos_dir);
  bool separated = d > 0 && (dos_dir[d - 1] == '\\' || dos_dir[d - 1] == '/');
  int n = absolute ? std::snprintf(file->path, sizeof file->path, "%s", typed)
                   : std::snprintf(file->path, sizeof file->path, "%s%s%s", dos_dir, separated ? "" : "\\", typed);
  return n >= 0 && n < size ? 0 : -1;
}

int open_user_file(const UserFile& file, int access, char translation) {
  return file.on_host ? dos_open_host(file.path, access, translation) : dos_open(file.path, access, translation);
}

int create_user_file(const UserFile& file, int permission, char translation) {
  return file.on_host ? dos_creat_host(file.path, permission, translation)
                      : dos_creat(file.path, permission, translation);
}

void user_file_text(char* out, int size, const UserFile& file) {
  if (file.on_host)
    std::snprintf(out, static_cast<size_t>(size), "%s", file.path);
  else
    path_for_user(out, size, file.path);
}

void local_time_text(char* out, int size) {
  DosTime t;
  dos_localtime(&t);
  std::snprintf(out, static_cast<size_t>(size), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
}
