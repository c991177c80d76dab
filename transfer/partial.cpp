// The files cut off in the middle, kept for the next call with their
// neighbour: each as its data and its key, under a name made from the
// neighbour and its temp name; the key's whole text tells whose it is.
#include "transfer/partial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/host.h"
#include "local/log.h"
#include "local/ndir.h"

namespace {

constexpr long kPartialSeconds = kPartialDays * 24L * 60 * 60;

// The partial's two paths for a name without its extension.
void partial_paths(const char* base, char* data, char* key) {
  snprintf(data, kXferTextSize, "%s\\%s.dat", kPartialDir, base);
  snprintf(key, kXferTextSize, "%s\\%s.key", kPartialDir, base);
}

// The names a partial of this neighbour and temp name may have: a hash
// of the two, eight hex digits, and the next ones after it (probe 0 is the
// hash itself, the only name partials had before). A name holding the
// partial of another neighbour or temp name, whose hash is the same, is
// passed over: the key decides, never the hash alone.
void partial_base(char* base, const PartialKey& key, int probe) {
  uint32_t hash = 2166136261u;
  auto mix = [&hash](const char* text) {
    for (const char* p = text; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
    hash = (hash ^ '\n') * 16777619u;
  };
  mix(key.neighbour);
  mix(key.temp);
  snprintf(base, kDosNameSize, "%08x", hash + static_cast<uint32_t>(probe));
}

// The key file: one field a line.
bool write_key(const char* path, const PartialKey& key) {
  DosFile* f = open_stream(path, "w", 't');
  if (f == nullptr) return false;
  dos_fprintf(f, "%s\n%s\n%s\n%s\n%ld\n", key.neighbour, key.temp, key.from, key.to, key.size);
  bool failed = dos_ferror(f);
  return dos_fclose(f) == 0 && !failed;
}

// Reads one line without its line end into field (kXferTextSize bytes).
bool read_field(DosFile* f, char* field) {
  if (dos_fgets(field, kXferTextSize, f) == nullptr) return false;
  field[strcspn(field, "\n")] = '\0';
  return true;
}

struct StoredKey {
  char neighbour[kXferTextSize], temp[kXferTextSize], from[kXferTextSize], to[kXferTextSize];
  long size = -1;
};

// False also when the key is not whole (a run killed while writing it);
// *opened says whether it could be opened at all.
bool read_key(const char* path, StoredKey* stored, bool* opened = nullptr) {
  DosFile* f = open_stream(path, "r", 't');
  if (opened != nullptr) *opened = f != nullptr;
  if (f == nullptr) return false;
  char size[kXferTextSize];
  bool whole = read_field(f, stored->neighbour) && read_field(f, stored->temp) && read_field(f, stored->from) &&
               read_field(f, stored->to) && read_field(f, size) && sscanf(size, "%ld", &stored->size) == 1;
  dos_fclose(f);
  return whole;
}

bool same_offer(const StoredKey& stored, const PartialKey& key) {
  return strcmp(stored.neighbour, key.neighbour) == 0 && strcmp(stored.temp, key.temp) == 0;
}

bool same_file(const StoredKey& stored, const PartialKey& key) {
  return same_offer(stored, key) && strcmp(stored.from, key.from) == 0 && strcmp(stored.to, key.to) == 0 &&
         stored.size == key.size;
}

// The bytes held in the data file of the same file, or 0 when there is
// none to go on with (another file under this temp name, nothing held, or
// all of it held: a whole file would have been named). Bytes past at_most
// (when not -1) are cut off first.
long held_for(const char* data, const StoredKey& stored, const PartialKey& key, int* handle, long at_most) {
  if (!same_file(stored, key)) return 0;
  *handle = dos_open(data, DOS_RDWR, 'b');
  if (*handle < 0) return 0;
  long held = dos_filelength(*handle);
  if (at_most >= 0 && held > at_most) held = dos_chsize(*handle, at_most) == 0 ? at_most : 0;
  if (held > 0 && held < key.size && dos_seek(*handle, held) == held) return held;
  dos_close(*handle);
  *handle = -1;
  return 0;
}

void remove_partial_files(const char* data, const char* key) {
  dos_unlink(data);
  dos_unlink(key);
}

}  // namespace

namespace {

enum class Slot { free, ours, others };

// Whose the partial under a name is: nobody's (no key there, or one a run
// left cut), this offer's (neighbour and temp name), or another's (also
// when its key cannot be read for another reason than its absence: it is
// left alone).
Slot slot_of(const char* key_path, const PartialKey& key, StoredKey* stored) {
  bool opened = false;
  if (read_key(key_path, stored, &opened)) return same_offer(*stored, key) ? Slot::ours : Slot::others;
  return opened || dos_errno() == ENOENT ? Slot::free : Slot::others;
}

// The name of this offer's partial (Slot::ours, in stored its key), or the
// first free one; false when every name is another's.
bool find_slot(const PartialKey& key, char* data, char* key_path, StoredKey* stored, Slot* slot) {
  char free_data[kXferTextSize] = "", free_key[kXferTextSize] = "";
  for (int probe = 0; probe < kPartialProbes; ++probe) {
    char base[kDosNameSize];
    partial_base(base, key, probe);
    partial_paths(base, data, key_path);
    *slot = slot_of(key_path, key, stored);
    if (*slot == Slot::ours) return true;
    if (*slot == Slot::free && free_data[0] == '\0') {
      snprintf(free_data, sizeof free_data, "%s", data);
      snprintf(free_key, sizeof free_key, "%s", key_path);
    }
  }
  snprintf(data, kXferTextSize, "%s", free_data);
  snprintf(key_path, kXferTextSize, "%s", free_key);
  *slot = Slot::free;
  return free_data[0] != '\0';
}

}  // namespace

long open_partial(const PartialKey& key, int* handle, char* data, long at_most) {
  char key_path[kXferTextSize];
  StoredKey stored;
  Slot slot;
  *handle = -1;
  if (!find_slot(key, data, key_path, &stored, &slot)) {
    logmsg(kLogCall, "cannot keep a partial of %s: the %d names it may have are other files'", key.temp,
           kPartialProbes);
    return -1;
  }
  long held = slot == Slot::ours ? held_for(data, stored, key, handle, at_most) : 0;
  if (held > 0) return held;
  // Starting over: the key first, so that data without its key is never
  // taken for another file's.
  remove_partial_files(data, key_path);
  if (make_directory(kPartialDir) != 0 || !write_key(key_path, key)) {
    logmsg(kLogCall, "cannot keep a partial %s: %s", data, strerror(dos_errno()));
    dos_unlink(key_path);
    return -1;
  }
  *handle = create_file(data, 0664, 'b');
  if (*handle >= 0) return 0;
  dos_unlink(key_path);
  return -1;
}

long open_partial_span(const PartialKey& key, int* handle, char* data, long from, long upto) {
  char key_path[kXferTextSize];
  StoredKey stored;
  Slot slot;
  *handle = -1;
  if (!find_slot(key, data, key_path, &stored, &slot) || slot != Slot::ours || !same_file(stored, key)) return -1;
  *handle = dos_open(data, DOS_RDWR, 'b');
  if (*handle < 0) return -1;
  if (dos_filelength(*handle) >= upto && dos_seek(*handle, from) == from) return from;
  dos_close(*handle);
  *handle = -1;
  return -1;
}

void drop_partial(const char* data) {
  char key[kXferTextSize];
  snprintf(key, sizeof key, "%.*s.key", static_cast<int>(strlen(data) > 4 ? strlen(data) - 4 : 0), data);
  remove_partial_files(data, key);
}

namespace {

// Each partial's data and key, with its age; a key whose data is gone
// (a run killed between the two) is removed.
template <typename Visit>
int each_partial(Visit visit) {
  DirHandle* dir = open_dir(kPartialDir);
  if (dir == nullptr) return 0;
  int count = 0;
  for (DirEntry* entry; (entry = read_dir(dir)) != nullptr;) {
    size_t length = strlen(entry->name);
    if (length < 4 || strcmp(entry->name + length - 4, ".key") != 0) continue;
    char base[kDosNameSize], data[kXferTextSize], key[kXferTextSize];
    snprintf(base, sizeof base, "%.*s", static_cast<int>(length - 4), entry->name);
    partial_paths(base, data, key);
    int handle = dos_open(data, DOS_RDONLY, 'b');
    if (handle < 0) {
      if (dos_errno() == ENOENT) dos_unlink(key);
      continue;
    }
    long held = dos_filelength(handle), age = dos_file_age(handle);
    dos_close(handle);
    ++count;
    visit(data, key, held, age);
  }
  close_dir(dir);
  return count;
}

}  // namespace

void expire_partials() {
  each_partial([](const char* data, const char* key, long, long age) {
    if (age < kPartialSeconds) return;
    logmsg(kLogCall, "partial %s expired after %d days", data, kPartialDays);
    remove_partial_files(data, key);
  });
}

int walk_partials(void (*show)(const PartialInfo& partial)) {
  return each_partial([show](const char*, const char* key, long held, long age) {
    StoredKey stored;
    if (!read_key(key, &stored)) return;
    PartialInfo info;
    snprintf(info.neighbour, sizeof info.neighbour, "%s", stored.neighbour);
    snprintf(info.temp, sizeof info.temp, "%s", stored.temp);
    snprintf(info.to, sizeof info.to, "%s", stored.to);
    info.size = stored.size;
    info.held = held;
    info.age = age;
    show(info);
  });
}
