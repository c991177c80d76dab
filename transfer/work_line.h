// One line of a work file, by its fields. Every part of the node that reads
// or writes a work line (the sender, the queue commands, the rewrite of a
// moved file, uuq) goes through this record, so that none of them picks the
// line apart with a search of its own: a "0666" in a spool name or a
// destination is a name like any other.
#pragma once
#include "local/entry.h"

// "S source destination user options spool-copy mode notify", single
// blanks between the fields (any white space when read).
struct WorkLine {
  char command[kXferTextSize];      // "S": send a file
  char source[kXferTextSize];       // spool name of the file here
  char destination[kXferTextSize];  // the name it gets on the neighbour
  char user[kXferTextSize];         // on whose behalf it travels
  char options[kXferTextSize];      // "-": none
  char spool_copy[kXferTextSize];   // spool name of the copy sent (the source)
  char mode[kXferTextSize];         // octal file mode, "0666"
  char notify[kXferTextSize];       // the user to tell; not sent
  int fields;                       // how many of these the line gave
};

// The fields of a line (its line end and white space around it do not
// count). 0, or -1 when the line names no file to send (fewer than two
// fields) or a field does not fit.
int parse_work_line(const char* line, WorkLine* work);
// A line for a file queued here: options "-", the source as its own spool
// copy, mode "0666", the user also the one to notify.
void queued_work_line(WorkLine* work, const char* source, const char* destination, const char* user);
// The line as the work file holds it, without its line end, into out (size
// bytes). Its length, or -1 when it does not fit.
int format_work_line(char* out, int size, const WorkLine& work);
// The S command sent for the line: its fields up to the mode, without the
// user to notify. Its length, or -1 when it does not fit in size bytes.
int send_command_of(char* out, int size, const WorkLine& work);
