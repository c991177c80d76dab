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
// The user's login name for envelopes and work lines: NAME up to its first
// blank, "uucp" when NAME is empty.
void user_login(char* out, int size);
