// The systems file: one neighbour per line, taken over line by line into
// the session, and the choice of whether to call it now.
#include "connect/systems.h"

#include <cstdio>
#include <cstring>

#include "connect/chat.h"
#include "local/entry.h"
#include "local/host.h"
#include "platform/dos.h"
#include "local/log.h"
#include "transfer/spool.h"

SysLine sysline;

namespace {


bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A chat field masked in place as the traces show it (same length).
void mask_chat_field(char* begin, char* end, bool send_field) {
  char word[kSysLineSize];
  char shown[kSysLineSize];
  size_t length = static_cast<size_t>(end - begin);
  memcpy(word, begin, length);
  word[length] = '\0';
  if (send_field) mask_text(shown, sizeof shown, word);
  else mask_expect_field(shown, sizeof shown, word);
  memcpy(begin, shown, length);
}

// The line as the trace shows it: send fields (7, 9, ...) and the alternate
// sends of expect fields (6, 8, ...) masked. Returns the number of fields,
// also beyond the 60 that are kept.
int mask_line(char* out, int size, const char* line) {
  snprintf(out, static_cast<size_t>(size), "%s", line);
  int field = 0;
  for (char* p = out; *p;) {
    if (is_blank(*p)) {
      ++p;
      continue;
    }
    char* end = p;
    while (*end && !is_blank(*end)) ++end;
    if (field >= kSysFixedFields) mask_chat_field(p, end, field % 2 == 1);
    ++field;
    p = end;
  }
  return field;
}

// A last expect field without a send field is shown with an empty one.
void show_chat_fields() {
  char expect[kSysLineSize];
  char send[kSysLineSize];
  for (int i = kSysFixedFields; i < sysline.count; i += 2) {
    mask_expect_field(expect, sizeof expect, sysline.fields[i]);
    mask_text(send, sizeof send, i + 1 < sysline.count ? sysline.fields[i + 1] : "");
    dos_fprintf(dos_stderr(), "expect[%02d]:\t%s\nsend  [%02d]:\t%s\n", i, expect, i + 1, send);
  }
}

// Names longer than their buffers are cut to what the buffers hold: the
// neighbour's name to 19 characters (calls compare it on 7), the protocol
// field to 5 (only its first letter is used).
void take_values() {
  snprintf(session.remote_name, sizeof session.remote_name, "%s", sysline.fields[0]);
  sysline.call_time = sysline.fields[1];
  take_call_line();
  snprintf(session.proto_field, sizeof session.proto_field, "%s", sysline.fields[5]);
}

char choose() {
  if (strcmp(session.wanted_system, "all") == 0) return 'S';
  if (strcmp(session.wanted_system, session.remote_name) == 0) return 'S';
  if (strcmp(session.wanted_system, "any") != 0) return 'G';
  if (!may_have_work() || scandir() != 'S') return 'G';
  if (session.work_stream) dos_fclose(session.work_stream);
  session.work_stream = nullptr;
  return 'S';
}

// Whether the last piece read from systems_stream ended without its line end.
bool cut_line = false;

// The trace's form of a piece (into shown) and its number of fields. The
// rest of an overlong line is shown masked in full and is never taken for a
// neighbour of its own (its field count is given as 0).
int show_piece(SysPiece piece, const char* line, char* shown) {
  if (piece == SysPiece::line) return mask_line(shown, kSysLineSize, line);
  snprintf(shown, kSysLineSize, "%s", line);
  for (char* p = shown; *p; ++p)
    if (!is_blank(*p)) *p = '*';
  return 0;
}

}  // namespace

void take_call_line() {
  session.call.device = sysline.fields[2];
  if (strcmp(sysline.fields[3], "DIR") == 0)
    session.call.speed = sysline.fields[4];
  else
    session.call.dial_string = sysline.fields[4];
}

SysPiece read_systems_piece(DosFile* file, char* line, bool* cut) {
  bool rest = *cut;
  *cut = false;
  if (dos_fgets(line, kSysLineSize, file) == nullptr) return SysPiece::end;
  size_t length = strlen(line);
  *cut = length == kSysLineSize - 1 && line[length - 1] != '\n';
  return rest ? SysPiece::rest : SysPiece::line;
}

// A line needs its six fixed fields; one with fewer (an empty line, a line
// of blanks, the rest of an overlong line) or with more than the 60 fields
// that are kept is passed over with 'G' (the run names the malformed ones
// at its end: read_malformed_lines). It is read apart from sysline, so the
// values of the last line taken over stay valid.
char next_system() {
  char line[kSysLineSize];
  char shown[kSysLineSize];
  SysPiece piece = read_systems_piece(session.systems_stream, line, &cut_line);
  if (piece == SysPiece::end) {
    forget_work_owners();
    return 'A';
  }
  int fields = show_piece(piece, line, shown);
  logmsg(kLogDialogue, "%s", shown);
  if (fields < kSysFixedFields || fields > kSysMaxFields) return 'G';
  snprintf(sysline.text, sizeof sysline.text, "%s", line);
  sysline.count = static_cast<int16_t>(split_words(sysline.text, sysline.fields, kSysMaxFields));
  take_values();
  if (log_wants(kLogSteps)) show_chat_fields();
  logmsg(kLogDialogue, "rmt= %s ctm= %s", session.remote_name, sysline.call_time);
  logmsg(kLogDialogue, "dev= %s ", session.call.device);
  logmsg(kLogDialogue, "spd= %s pro= %s", sysline.fields[4], session.proto_field);
  session.work_stream = nullptr;
  return choose();
}
