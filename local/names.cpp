// Neighbours of the systems file, the user's login name.
#include "local/names.h"

#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"

bool is_name_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > ' ' && u != 0x7f;
}

int read_neighbours(char names[][kNeighbourNameSize], int max, int* lines) {
  char path[kJoinedPathSize];
  if (join_path(path, settings.confdir, "systems") != 0) return -1;
  DosFile* f = open_stream(path, "r", 't');
  if (f == nullptr) return -1;
  int count = 0, number = 0;
  char line[512];
  bool cut = false;  // the rest of an overlong line is no line of its own
  while (count < max && dos_fgets(line, sizeof line, f) != nullptr) {
    bool rest = cut;
    cut = std::strchr(line, '\n') == nullptr && !dos_feof(f);
    if (!rest) ++number;
    char* words[1];
    if (rest || split_words(line, words, 1) < 1) continue;
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i) seen = std::strcmp(names[i], words[0]) == 0;
    if (seen) continue;
    if (lines != nullptr) lines[count] = number;
    std::snprintf(names[count++], kNeighbourNameSize, "%s", words[0]);
  }
  dos_fclose(f);
  return count;
}

bool is_neighbour(const char* name) {
  static char names[256][kNeighbourNameSize];
  int count = read_neighbours(names, 256);
  for (int i = 0; i < count; ++i)
    if (std::strcmp(names[i], name) == 0) return true;
  return false;
}

void user_login(char* out, int size) {
  const char* name = settings.name[0] != '\0' ? settings.name : "uucp";
  std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(std::strcspn(name, " \t")), name);
  if (out[0] == '\0') std::snprintf(out, static_cast<size_t>(size), "%s", "uucp");
}
