// Command-line options the Unix way: "-sNAME" or "-s NAME", "--" ends the
// options, "--help" asks for the usage text, and anything else that begins
// with '-' is a usage error.
#pragma once

struct OptionScan {
  int argc;
  char** argv;
  const char* program;  // named in the messages
  int index;            // the next argument; after kOptionsEnd, the first operand
  const char* value;    // the value of the option just returned ("" when none)
};

enum : int {
  kOptionsEnd = 0,    // no more options: operands (if any) start at index
  kOptionHelp = -1,   // "--help" or "-h"
  kOptionWrong = -2,  // mistyped: the message is written, the caller shows its usage
};

// Starts a scan of argv[1..].
OptionScan option_scan(int argc, char** argv, const char* program);

// The next option letter. `letters` lists the option letters, each followed
// by its kind: ':' a value, attached or the next argument; '#' a number,
// attached or the next argument when that is a number, else none ("-r"
// alone, whose value is then ""); '.' a flag without a value.
int next_option(OptionScan* scan, const char* letters);

// True when the text is a decimal number: an optional sign and digits.
bool is_number(const char* text);

// The usage text on standard output (asked for) or on the error output
// after a mistake.
void show_usage(const char* text, bool asked);
// For the letters that end a command: kOptionHelp shows the usage text
// (status 0), kOptionWrong shows it after the message (the usage status).
// True with *status set for those two, false for any other letter.
bool ends_command(int letter, const char* usage, int* status);
// "<program>: <problem>" and the usage text on the error output; returns the
// usage status.
int usage_error(const char* program, const char* problem, const char* usage);
// An option of another UUCP's command that this node's cannot honour, and
// why: it is refused with the reason rather than ignored.
struct UnsupportedOption {
  char letter;
  const char* why;
};
// For a letter of the table: "<program>: -X is not supported: <why>" on
// the error output and the usage status. 0 for any other letter.
int refuse_unsupported(const char* program, int letter, const UnsupportedOption* table, int count);
// True for one word of name bytes (is_name_byte: no blank, no control
// character; 8-bit letters welcome), as a work file or an execute file can
// carry it.
bool is_one_word(const char* text);
