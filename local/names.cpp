// Neighbours of the systems file, the user's login name.
#include "local/names.h"

#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"

// The cast matters where plain char is signed: a byte above 127 would be negative there and fail
// the test against the blank.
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
  // The test of count comes first, so a full array ends the reading before another line is fetched
  // and names[count] stays within max.
  while (count < max && dos_fgets(line, sizeof line, f) != nullptr) {
    bool rest = cut;
    // A piece without a line end, short of the end of the file, means the next read goes on with
    // the same line. A line of 1200 bytes comes in pieces of 511, 511 and 178; only the first
    // raises number, so the numbers match the file's own lines.
    cut = std::strchr(line, '\n') == nullptr && !dos_feof(f);
    if (!rest) ++number;
    char* words[1];
    if (rest || split_words(line, words, 1) < 1) continue;
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i) seen = std::strcmp(names[i], words[0]) == 0;
    if (seen) continue;
    // Written before count goes up, so lines[i] belongs to names[i]; a name repeated further down
    // keeps its first number.
    if (lines != nullptr) lines[count] = number;
    std::snprintf(names[count++], kNeighbourNameSize, "%s", words[0]);
  }
  dos_fclose(f);
  return count;
}

int read_malformed_lines(MalformedLine* lines, int max, const char* name, int* usable) {
  if (usable != nullptr) *usable = 0;
  char path[kJoinedPathSize];
  if (join_path(path, settings.confdir, "systems") != 0) return 0;
  DosFile* f = open_stream(path, "r", 't');
  if (f == nullptr) return 0;
  int count = 0, number = 0;
  char line[512];
  bool cut = false;  // the rest of an overlong line is no line of its own
  while (dos_fgets(line, sizeof line, f) != nullptr) {
    bool rest = cut;
    cut = std::strchr(line, '\n') == nullptr && !dos_feof(f);
    if (rest) continue;
    ++number;
    // One slot more than a line may have, so that a line with too many fields comes out as 61 and
    // can be told from one with exactly 60.
    char* words[kSystemsMaxFields + 1];
    int fields = split_words(line, words, kSystemsMaxFields + 1);
    if (fields == 0) continue;
    bool malformed = fields < kSystemsFixedFields || fields > kSystemsMaxFields;
    // Each usable line of the neighbour counts, repeated ones too, where read_neighbours gives a
    // name once.
    if (!malformed && usable != nullptr && name != nullptr && std::strcmp(words[0], name) == 0) ++*usable;
    if (!malformed) continue;
    if (count < max) {
      lines[count].number = number;
      std::snprintf(lines[count].name, sizeof lines[count].name, "%s", words[0]);
      lines[count].fields = fields;
    }
    // Counts on past max, so the result can be larger than the number of entries filled in; a
    // caller must bound its loop by both.
    ++count;
  }
  dos_fclose(f);
  return count;
}

void describe_malformed_line(char* out, int size, const MalformedLine& line) {
  char path[kJoinedPathSize] = "";
  join_path(path, settings.confdir, "systems");
  char shown[256];
  path_for_user(shown, sizeof shown, path);
  char fields[32];
  // The splitting stops at one field over the limit, so 61 stands for 61 or more and no exact
  // number can be given.
  if (line.fields > kSystemsMaxFields)
    std::snprintf(fields, sizeof fields, "more than %d fields", kSystemsMaxFields);
  else
    std::snprintf(fields, sizeof fields, "%d field%s", line.fields, line.fields == 1 ? "" : "s");
  std::snprintf(out, static_cast<size_t>(size),
                "line %d of the systems file %s, for %s, is malformed: it has %s, a line needs %d to %d (name, "
                "time, device, type, speed, protocol, then the chat)",
                line.number, shown, line.name, fields, kSystemsFixedFields, kSystemsMaxFields);
}

constexpr int kShownMalformed = 16;

int show_malformed_lines(void (*show)(const char* text, const void* context), const void* context) {
  MalformedLine lines[kShownMalformed];
  int count = read_malformed_lines(lines, kShownMalformed);
  for (int i = 0; i < count && i < kShownMalformed; ++i) {
    char text[512];
    describe_malformed_line(text, sizeof text, lines[i]);
    show(text, context);
  }
  return count;
}

int report_malformed_lines(const char* program) {
  // The lambda captures nothing, as it must to be passed as a plain function pointer; the program
  // name reaches it through context.
  int count = show_malformed_lines(
      [](const char* text, const void* context) {
        dos_fprintf(dos_stderr(), "%s: %s\n", static_cast<const char*>(context), text);
      },
      program);
  // With 20 malformed lines, 16 are described and this line speaks of 4 more.
  if (count > kShownMalformed)
    dos_fprintf(dos_stderr(), "%s: and %d more malformed lines\n", program, count - kShownMalformed);
  return count;
}

bool is_neighbour(const char* name) {
  static char names[256][kNeighbourNameSize];
  int count = read_neighbours(names, 256);
  // An unreadable systems file gives a count of -1: the loop does not run and no name is a
  // neighbour.
  for (int i = 0; i < count; ++i)
    if (std::strcmp(names[i], name) == 0) return true;
  return false;
}

void user_login(char* out, int size) {
  const char* name = settings.name[0] != '\0' ? settings.name : "uucp";
  std::snprintf(out, static_cast<size_t>(size), "%.*s", static_cast<int>(std::strcspn(name, " \t")), name);
  // A NAME that begins with a blank is cut to nothing above, and gets the same fallback as an
  // empty one.
  if (out[0] == '\0') std::snprintf(out, static_cast<size_t>(size), "%s", "uucp");
}
