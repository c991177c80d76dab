// Spool naming, work files and the spool scans.
#pragma once

// "%c.%.7s%04ld" into destination (kXferTextSize bytes).
void spool_name(char* destination, char kind, const char* system, long sequence);
// The file a line of a work file sends ("S D.x D.y user - D.x 0666" ->
// "D.x"): the first word from the line's third character on, into source
// (size bytes, cut to fit).
void work_line_source(const char* line, char* source, int size);

char scandir();   // 'S', 'Q', 'Y' or 'A'
bool dscandir();  // true: work_name holds an X. file of remote_name

// True when the file name (no directory part) is a DOS device in every
// directory: CON, NUL, PRN, AUX, CLOCK$, COM1-9, LPT1-9, with any extension.
// A name from a neighbour must not make the node read the console, write to
// a printer or the serial port, or store a file that vanishes.
bool names_a_device(const char* name);
