// Spool naming, work files and the spool scans.
#pragma once

// "%c.%.7s%04ld" into destination (kXferTextSize bytes).
void spool_name(char* destination, char kind, const char* system, long sequence);

char scandir();   // 'S', 'Q', 'Y' or 'A'; passes over the held work files

// A job travels whole: when the neighbour refuses one of its files, the
// job's later files are not sent and the work file stays in the spool with
// a record of the refusal beside it (its name with '!' for '_',
// "c!gatewa.012"), which uuq shows. The scans pass a held work file over
// for the rest of the call; the next call offers it again. 0, or -1 when no
// more work files can be held in this call.
int hold_work_file(const char* work, const char* reply, const char* source, const char* destination);
// A job of the pass that stays in the spool (its mail could not be
// delivered this time): the scan passes it over for the rest of the run.
void pass_over_job(const char* job);
// A spool file is rewritten whole under its name with '~' for its second
// character ("c_gatewa.012" -> "c~gatewa.012", matched by no scan), and
// only then replaces the old one, in one step; a run killed before that
// leaves the old one whole and the rewrite, which the next start removes.
void rewrite_name(char* rewrite, const char* name);
int put_rewrite_in_place(const char* rewrite, const char* name);  // 0 or -1
// Each call and each job pass start with nothing held.
void release_held_files();
// The name of the refusal record of a work file (kDosNameSize bytes).
void refusal_record_name(char* record, const char* work);
// Removes the refusal record of a work file that is done.
void drop_refusal_record(const char* work);
// The next X. file waiting in the spool, in directory order, whichever
// neighbour sent it: true with its name in work_name and the neighbour it
// belongs to in owner (size bytes): a neighbour of the systems file, or
// remote_name for a file of its (a caller's) that no line claims. A job of
// no neighbour is passed over. Successive calls read on in one listing of
// the spool, opened by the first call and closed when it ends (false), so
// a pass over the jobs lists the spool once and meets each job once.
bool dscandir(char* owner, int size);
// Closes the listing of a pass that stops before its end; the next
// dscandir starts a new one.
void end_dscandir();
// For a walk over the systems file that calls "any": false when
// remote_name certainly has no work file, true when scandir must look. The
// first call lists the spool once for the whole walk; work queued after it
// waits for the next run. forget_work_owners ends the walk.
bool may_have_work();
void forget_work_owners();

// True when the file name (no directory part) is a DOS device in every
// directory: CON, NUL, PRN, AUX, CLOCK$, COM1-9, LPT1-9, with any extension.
// A name from a neighbour must not make the node read the console, write to
// a printer or the serial port, or store a file that vanishes.
bool names_a_device(const char* name);
