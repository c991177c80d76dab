// The general DOS call (interrupt 21h). Directory search is served here:
// 1Ah sets the disk transfer address, 4Eh finds the first name matching a
// pattern, 4Fh the next one. The interrupt-vector services go to the PC.
//
// Names are those DOS would store: upper case 8.3. A host entry whose name
// is no valid 8.3 name (too long, several dots, a leading dot, characters
// DOS does not allow) is skipped: a DOS program could not name it anyway,
// and the node lists only its own spool, whose files it created with 8.3
// names. "." and ".." are never returned. Names found differing only in
// case on the host are each returned.
#include <dirent.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/dos.h"
#include "platform/dos_internal.h"
#include "platform/pc.h"

namespace dosemu {

namespace {

enum : uint16_t { kFileNotFound = 2, kPathNotFound = 3, kNoMoreFiles = 18, kInvalidFunction = 1 };
// Hidden and system files do not occur: the host has no such marks, and
// dot-files, hidden on DOS, are no valid 8.3 names.
enum : uint8_t { kReadOnly = 0x01, kDirectory = 0x10, kArchive = 0x20 };

// Name and extension fields, blank-padded, as DOS compares them.
struct Fields {
  char c[11];
};

// One search in progress. The find record's reserved bytes name its slot.
struct Search {
  DIR* dir = nullptr;
  std::string host_dir;
  Fields pattern;
  uint8_t attribute = 0;
  uint32_t id = 0;
  uint32_t last_use = 0;
};

struct SearchKey {
  uint32_t magic;
  uint32_t id;
  uint8_t slot;
} __attribute__((packed));

constexpr uint32_t kSearchMagic = 0x46534f44;  // "DOSF"
constexpr int kSearches = 8;
Search searches[kSearches];
uint32_t next_id = 1, use_counter = 0;
DosFindRecord default_area;
DosFindRecord* transfer_area = &default_area;

bool valid_name_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr || c >= 0x80;
}

// A host name as 8.3 fields; false when it is no valid DOS name.
bool to_fields(const char* name, Fields* f) {
  std::memset(f->c, ' ', sizeof f->c);
  const char* dot = std::strchr(name, '.');
  size_t base = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  size_t ext = dot ? std::strlen(dot + 1) : 0;
  if (base == 0 || base > 8 || ext > 3 || (dot && ext == 0) || (dot && std::strchr(dot + 1, '.')))
    return false;
  for (size_t i = 0; i < base; ++i) {
    if (!valid_name_char(static_cast<unsigned char>(name[i]))) return false;
    f->c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  for (size_t i = 0; i < ext; ++i) {
    if (!valid_name_char(static_cast<unsigned char>(dot[1 + i]))) return false;
    f->c[8 + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(dot[1 + i])));
  }
  return true;
}

// Fills one field of a pattern: '*' makes the rest of the field '?'.
void pattern_field(const char* text, size_t len, char* field, size_t width) {
  for (size_t i = 0, j = 0; i < len && j < width; ++i) {
    if (text[i] == '*') {
      while (j < width) field[j++] = '?';
    } else {
      field[j++] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    }
  }
}

Fields to_pattern(const char* name) {
  Fields f;
  std::memset(f.c, ' ', sizeof f.c);
  const char* dot = std::strchr(name, '.');
  size_t base = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  pattern_field(name, base, f.c, 8);
  if (dot) pattern_field(dot + 1, std::strlen(dot + 1), f.c + 8, 3);
  return f;
}

bool matches(const Fields& pattern, const Fields& name) {
  for (size_t i = 0; i < sizeof name.c; ++i)
    if (pattern.c[i] != '?' && pattern.c[i] != name.c[i]) return false;
  return true;
}

void end_search(Search* s) {
  if (s->dir) host_closedir(s->dir);
  s->dir = nullptr;
  s->id = 0;
}

void fill_record(DosFindRecord* r, const Fields& f, const struct stat& st, uint8_t attribute) {
  r->attribute = attribute;
  std::tm t{};
  ::localtime_r(&st.st_mtime, &t);
  int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
  r->time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  r->date = static_cast<uint16_t>(year << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  r->size = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  int n = 0;
  for (int i = 0; i < 8 && f.c[i] != ' '; ++i) r->name[n++] = f.c[i];
  if (f.c[8] != ' ') r->name[n++] = '.';
  for (int i = 8; i < 11 && f.c[i] != ' '; ++i) r->name[n++] = f.c[i];
  r->name[n] = '\0';
}

// The attribute DOS would show for a host entry, or false for entries the
// search does not show (devices, sockets, pipes; directories unless asked).
bool entry_attribute(const struct stat& st, uint8_t wanted, uint8_t* attribute) {
  if (S_ISDIR(st.st_mode)) {
    *attribute = kDirectory;
    return wanted & kDirectory;
  }
  if (!S_ISREG(st.st_mode)) return false;
  *attribute = static_cast<uint8_t>(kArchive | (st.st_mode & S_IWUSR ? 0 : kReadOnly));
  return true;
}

// Advances the search to its next matching entry and fills the record.
bool next_match(Search* s, DosFindRecord* r) {
  while (const dirent* e = host_readdir(s->dir)) {
    Fields f;
    if (!to_fields(e->d_name, &f) || !matches(s->pattern, f)) continue;
    struct stat st;
    std::string path = s->host_dir + (s->host_dir == "/" ? "" : "/") + e->d_name;
    uint8_t attribute;
    if (host_stat(path.c_str(), &st) != 0 || !entry_attribute(st, s->attribute, &attribute)) continue;
    fill_record(r, f, st, attribute);
    return true;
  }
  end_search(s);
  return false;
}

Search* take_slot(uint8_t* index) {
  int pick = 0;
  for (int i = 0; i < kSearches; ++i) {
    if (!searches[i].dir) {
      pick = i;
      break;
    }
    if (searches[i].last_use < searches[pick].last_use) pick = i;
  }
  end_search(&searches[pick]);
  *index = static_cast<uint8_t>(pick);
  return &searches[pick];
}

void set_key(DosFindRecord* r, const Search& s, uint8_t slot) {
  SearchKey key{kSearchMagic, s.id, slot};
  std::memset(r->reserved, 0, sizeof r->reserved);
  std::memcpy(r->reserved, &key, sizeof key);
}

uint16_t find_first(const char* pattern, uint8_t attribute) {
  // The directory part ends at the last separator, or after a drive prefix.
  const char* name = pattern[0] && pattern[1] == ':' ? pattern + 2 : pattern;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  std::string dir_part(pattern, static_cast<size_t>(name - pattern));
  MappedPath m;
  struct stat st;
  if (!map_path(dir_part.c_str(), &m) || m.device != Device::none ||
      host_stat(m.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kPathNotFound;
  uint8_t slot;
  Search* s = take_slot(&slot);
  s->dir = host_opendir(m.host.c_str());
  if (!s->dir) return kPathNotFound;
  s->host_dir = m.host;
  s->pattern = to_pattern(name);
  s->attribute = attribute;
  s->id = next_id++;
  s->last_use = ++use_counter;
  if (!next_match(s, transfer_area)) return std::strpbrk(name, "*?") ? kNoMoreFiles : kFileNotFound;
  set_key(transfer_area, *s, slot);
  return 0;
}

uint16_t find_next() {
  SearchKey key;
  std::memcpy(&key, transfer_area->reserved, sizeof key);
  if (key.magic != kSearchMagic || key.slot >= kSearches) return kNoMoreFiles;
  Search* s = &searches[key.slot];
  if (!s->dir || s->id != key.id) return kNoMoreFiles;
  s->last_use = ++use_counter;
  if (!next_match(s, transfer_area)) return kNoMoreFiles;
  return 0;
}

void set_result(DosRegs* regs, uint16_t error) {
  regs->carry = error != 0;
  regs->ax = error;
}

}  // namespace

}  // namespace dosemu

using namespace dosemu;

void dos_intdos(DosRegs* regs) {
  switch (regs->ax >> 8) {
    case 0x1A:
      transfer_area = static_cast<DosFindRecord*>(const_cast<void*>(regs->buf));
      break;
    case 0x4E:
      set_result(regs, find_first(static_cast<const char*>(regs->buf), static_cast<uint8_t>(regs->cx)));
      break;
    case 0x4F:
      set_result(regs, find_next());
      break;
    case 0x25:
    case 0x35:
    case 0x30:
      pc_vector_services(regs);
      break;
    default:
      set_result(regs, kInvalidFunction);
  }
}
