// Spool naming, work files and the spool scans.
#pragma once

// "%c.%.7s%04ld" into destination (kXferTextSize bytes).
void spool_name(char* destination, char kind, const char* system, long sequence);
// The file a line of a work file sends ("S D.x D.y user - D.x 0666" ->
// "D.x"): the first word from the line's third character on, into source
// (size bytes, cut to fit).
void work_line_source(const char* line, char* source, int size);

char scandir();   // 'S', 'Q', 'Y' or 'A'; passes over the held work files

// A job travels whole: when the neighbour refuses one of its files, the
// job's later files are not sent and the work file stays in the spool with
// a record of the refusal beside it (its name with '!' for '_',
// "c!gatewa.012"), which uuq shows. The scans pass a held work file over
// for the rest of the call; the next call offers it again. 0, or -1 when no
// more work files can be held in this call.
int hold_work_file(const char* work, const char* reply, const char* source, const char* destination);
// Each call starts with no work file held.
void release_held_work_files();
// The name of the refusal record of a work file (kDosNameSize bytes).
void refusal_record_name(char* record, const char* work);
// Removes the refusal record of a work file that is done.
void drop_refusal_record(const char* work);
// The next X. file of remote_name, in directory order: true with its name in
// work_name. Successive calls read on in one listing of the spool, opened by
// the first call and closed when it ends (false), so a pass over the jobs
// lists the spool once and meets each job once.
bool dscandir();
// Closes the listing of a pass that stops before its end; the next
// dscandir starts a new one.
void end_dscandir();

// True when the file name (no directory part) is a DOS device in every
// directory: CON, NUL, PRN, AUX, CLOCK$, COM1-9, LPT1-9, with any extension.
// A name from a neighbour must not make the node read the console, write to
// a printer or the serial port, or store a file that vanishes.
bool names_a_device(const char* name);
