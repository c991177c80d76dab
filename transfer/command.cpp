// The S command of a queued file, as the neighbour's start-up bits ask for
// it, and the numbers this node reads from the neighbour's commands.
#include "transfer/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/features.h"
#include "local/host.h"
#include "transfer/file_check.h"

namespace {

// A size field: "0x" and hex digits, or decimal digits; -1 otherwise.
long read_size(const char* text) {
  bool hex = strncmp(text, "0x", 2) == 0 || strncmp(text, "0X", 2) == 0;
  const char* digits = hex ? text + 2 : text;
  // strtol would take a sign by itself, so one is turned away here, after any "0x": "0x-5" fails
  // as "-5" does. A bare "0x" leaves no digits and fails too.
  if (*digits == '\0' || *digits == '-' || *digits == '+') return -1;
  errno = 0;
  char* end = nullptr;
  long value = strtol(digits, &end, hex ? 16 : 10);
  // A number too large for a long shows only in errno, which is why it is cleared before the call;
  // a trailing letter, as in "12k", shows in end.
  if (errno != 0 || *end != '\0' || value < 0) return -1;
  return value;
}

}  // namespace

void format_size(char* text, int size, long bytes, int16_t features) {
  snprintf(text, static_cast<size_t>(size), (features & kFeatureDecimal) != 0 ? "%ld" : "0x%lx", bytes);
}

int command_for_neighbour(char* command, int size, const WorkLine& work, const char* temp, long file_size,
                          int16_t features, const uint32_t* check) {
  if ((features & (kFeatureSize | kFeatureRestart)) == 0) return send_command_of(command, size, work);
  char tail[64] = "";
  if ((features & kFeatureSize) != 0) {
    char bytes[24], checked[32] = "";
    format_size(bytes, sizeof bytes, file_size, features);
    if ((features & kFeatureWholeCheck) != 0 && check != nullptr) {
      // The blank that parts the check from the size is kept with the check, so without a check
      // nothing follows the size.
      checked[0] = ' ';
      format_check(checked + 1, sizeof checked - 1, *check);
    }
    // For 307200 bytes and a neighbour that reads hex this gives ' "" 0x4b000', or ' "" dummy
    // 0x4b000' with the dummy field. With restart alone the tail stays empty and the command ends
    // at the mode.
    snprintf(tail, sizeof tail, " \"\"%s %s%s", (features & kFeatureSvr4) != 0 ? " dummy" : "", bytes, checked);
  }
  int n = snprintf(command, static_cast<size_t>(size), "%s %s %s %s %s %s %s%s", work.command, work.source,
                   work.destination, work.user, work.options, temp, work.mode, tail);
  // snprintf returns the length the whole command needed, so a cut command is seen here and not
  // passed on as a shorter valid one.
  return n >= 0 && n < size ? n : -1;
}

int offered_size(char* const* words, int count, long* size) {
  *size = count > kFieldSize ? read_size(words[kFieldSize]) : -1;
  // *size is -1 both for a missing field and for a bad one; only the result tells the two apart.
  return count > kFieldSize && *size < 0 ? -1 : 0;
}

bool offered_check(char* const* words, int count, uint32_t* value) {
  return count > kFieldCheck && read_check(words[kFieldCheck], value) == 0;
}

long resume_offset(const char* reply) {
  // The first two characters are skipped unread, so the caller must pass a reply of at least two.
  // "SY 0x26100" gives 155904.
  const char* rest = reply + 2;
  rest += strspn(rest, " ");
  if (*rest == '\0') return 0;
  char field[24];
  // read_size wants the number to end its text, so the first word is copied out and anything after
  // a blank is ignored.
  snprintf(field, sizeof field, "%.*s", static_cast<int>(strcspn(rest, " ")), rest);
  return read_size(field);
}

void resume_reply(char* reply, int size, char letter, long held) {
  if (held > 0)
    snprintf(reply, static_cast<size_t>(size), "%cY 0x%lx", letter, held);
  else
    snprintf(reply, static_cast<size_t>(size), "%cY", letter);
}

int job_command_of(const char* execute_local, const char* data_name, char* command, int size) {
  DosFile* f = open_stream(execute_local, "r", 'b');
  if (f == nullptr) return -1;
  command[0] = '\0';
  bool plain = true, has_input = false;
  char line[kXferTextSize];
  while (plain && dos_fgets(line, sizeof line, f) != nullptr) {
    size_t length = strcspn(line, "\n");
    // A line must be a letter, a blank and a value, ended by a newline. A line too long for the
    // buffer arrives without its newline, so it makes the job not plain instead of being read as
    // two lines.
    plain = line[length] == '\n' && length >= 2 && line[1] == ' ';
    line[length] = '\0';
    if (!plain) break;
    const char* value = line + 2;
    if (line[0] == 'F' || line[0] == 'I')
      plain = strcmp(value, data_name) == 0, has_input = has_input || line[0] == 'I';
    else if (line[0] == 'C')
      plain = command[0] == '\0' && snprintf(command, static_cast<size_t>(size), "%s", value) < size;
    else
      plain = line[0] == 'U';
  }
  // dos_fgets gives nullptr at the end and on a read error alike, so the stream is asked before it
  // is closed; otherwise half a file could pass for a whole one.
  bool read_whole = !dos_ferror(f);
  dos_fclose(f);
  return plain && read_whole && has_input && command[0] != '\0' ? 0 : -1;
}
