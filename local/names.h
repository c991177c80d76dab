// The names a user's command and the mail code need: the neighbours of the
// systems file and the user's own login name.
#pragma once

constexpr int kNeighbourNameSize = 20;  // 19 characters, as remote_name
constexpr int kUserNameSize = 32;

// A byte a name may hold (a user's, a mailbox's, a file's over there): any
// but the blanks and the control characters. Bytes above 127 are letters
// of the user's code page (or of UTF-8) and are names like any other.
bool is_name_byte(char c);

// The first words of the lines of CONFDIR\systems, each once, in file order;
// their number, or -1 when the file cannot be read. With lines, each
// name's line number (from 1, where it first appears) goes there too.
int read_neighbours(char names[][kNeighbourNameSize], int max, int* lines = nullptr);
// True when a line of the systems file names the neighbour.
bool is_neighbour(const char* name);

// A systems line holds a neighbour's six fixed fields (name, time, device,
// dialler, speed, protocol), then its chat; the node keeps 60 fields.
constexpr int kSystemsFixedFields = 6;
constexpr int kSystemsMaxFields = 60;
// A line of the systems file that no call can use: it has a first word (the
// neighbour it was meant for) but fewer fields than the fixed ones, or more
// than are kept. Blank lines are none.
struct MalformedLine {
  int number;  // from 1
  char name[kNeighbourNameSize];
  int fields;
};
// The malformed lines of CONFDIR\systems, at most max of them into lines, in
// file order; how many there are (0 when the file cannot be read). With
// usable, the number of lines that name `name` and can be used goes there.
int read_malformed_lines(MalformedLine* lines, int max, const char* name = nullptr, int* usable = nullptr);
// The one text that names such a line: "line 3 of the systems file
// \usr\lib\uucp\systems (HOST PATH), for hub, is malformed: it has 4
// fields, ...", into out (size bytes).
void describe_malformed_line(char* out, int size, const MalformedLine& line);
// Every malformed line on the error output, each after "PROGRAM: "; how many.
int report_malformed_lines(const char* program);
// Each malformed line's description (the first 16) handed to show, with
// context; how many lines are malformed.
int show_malformed_lines(void (*show)(const char* text, const void* context), const void* context);
// The user's login name for envelopes and work lines: NAME up to its first
// blank, "uucp" when NAME is empty.
void user_login(char* out, int size);
