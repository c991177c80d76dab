// Command-line options shared by the node and its commands.
#include "local/options.h"

#include <cstring>

#include "local/names.h"
#include "local/status.h"
#include "platform/dos.h"

namespace {

// The kind that the list of letters gives a letter, or 0 when the list
// does not have it.
char kind_of(const char* letters, char letter) {
  // The list is pairs of an option letter and its kind, as in "x#s:"; stepping by two keeps a kind
  // from being taken for a letter.
  for (const char* p = letters; p[0] != '\0' && p[1] != '\0'; p += 2)
    if (p[0] == letter) return p[1];
  return 0;
}

// The format must hold exactly one string conversion, for text. The result is constant so that
// next_option can report and return in one statement.
int wrong(OptionScan* scan, const char* format, const char* text) {
  dos_fprintf(dos_stderr(), "%s: ", scan->program);
  dos_fprintf(dos_stderr(), format, text);
  dos_fputs("\n", dos_stderr());
  return kOptionWrong;
}

}  // namespace

OptionScan option_scan(int argc, char** argv, const char* program) { return OptionScan{argc, argv, program, 1, ""}; }

// One sign, then at least one digit and nothing else: "-5" is a number, "-" and "" are not.
bool is_number(const char* text) {
  if (*text == '-' || *text == '+') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

int next_option(OptionScan* scan, const char* letters) {
  // Cleared on each call, so an option without a value never shows the one before it.
  scan->value = "";
  if (scan->index >= scan->argc) return kOptionsEnd;
  const char* arg = scan->argv[scan->index];
  // The index is left on the operand here, while "--" below is stepped over; either way it ends at
  // the first operand.
  if (arg[0] != '-' || arg[1] == '\0') return kOptionsEnd;  // an operand ("-" too)
  ++scan->index;
  if (std::strcmp(arg, "--") == 0) return kOptionsEnd;
  if (std::strcmp(arg, "--help") == 0) return kOptionHelp;
  char letter = arg[1];
  char kind = letter == '-' ? 0 : kind_of(letters, letter);
  // The list is asked first, so a command may give -h a meaning of its own; otherwise it asks for
  // help.
  if (kind == 0) return letter == 'h' ? kOptionHelp : wrong(scan, "unknown option %s", arg);
  const char* attached = arg + 2;
  const char* next = scan->index < scan->argc ? scan->argv[scan->index] : nullptr;
  switch (kind) {
    case '.':
      if (*attached != '\0') return wrong(scan, "option %.2s takes no value", arg);
      return letter;
    case ':':
      // The next argument is taken whatever it begins with: "-s -x" gives -s the value "-x".
      if (*attached == '\0') {
        if (next == nullptr) return wrong(scan, "option %s needs a value", arg);
        attached = next;
        ++scan->index;
      }
      scan->value = attached;
      return letter;
    default:  // '#'
      // The number is optional: "-x 5" takes the 5, but "-x hub" leaves hub for the next call and
      // returns an empty value.
      if (*attached == '\0' && next != nullptr && is_number(next)) {
        attached = next;
        ++scan->index;
      }
      if (*attached != '\0' && !is_number(attached)) return wrong(scan, "option %s takes a number", arg);
      scan->value = attached;
      return letter;
  }
}

void show_usage(const char* text, bool asked) { dos_fputs(text, asked ? dos_stdout() : dos_stderr()); }

// On true the command must end with *status; on false *status is untouched and the letter is the
// caller's to handle.
bool ends_command(int letter, const char* usage, int* status) {
  if (letter != kOptionHelp && letter != kOptionWrong) return false;
  show_usage(usage, letter == kOptionHelp);
  *status = letter == kOptionHelp ? kExitOk : kExitUsage;
  return true;
}

int usage_error(const char* program, const char* problem, const char* usage) {
  dos_fprintf(dos_stderr(), "%s: %s\n", program, problem);
  show_usage(usage, false);
  return kExitUsage;
}

// 0 means the letter is not in the table, so the caller can go on.
int refuse_unsupported(const char* program, int letter, const UnsupportedOption* table, int count) {
  for (int i = 0; i < count; ++i) {
    if (table[i].letter != letter) continue;
    dos_fprintf(dos_stderr(), "%s: -%c is not supported: %s\n", program, table[i].letter, table[i].why);
    return kExitUsage;
  }
  return 0;
}

bool is_one_word(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!is_name_byte(*text)) return false;
  return true;
}
