// Where received files are. A received file never replaces a file that is
// there already: when its local name is taken it is stored under a free
// name beside it, and for a spool file the name it came as is noted, so
// that the job that names it finds it. A neighbour's data and job files
// carry its own name, so that its jobs reach only its own files.
#pragma once

// A free local name beside the taken one, into local (kXferTextSize bytes,
// holding the taken name): a data or job file of the spool keeps its first
// eight characters, which the scans go by, and takes an extension of its
// own ("d_taylor.001" -> "d_taylor.$01"); any other file keeps its
// extension ("chapter0.txt" -> "chapte~1.txt"). False when none is free.
bool free_received_name(char* local);
// Notes that the neighbour's spool file spool_name is stored as local, or
// forgets an earlier note when local is its usual name. 0 or -1.
int note_received_name(const char* spool_name, const char* local);
// The local name of a received spool file (kDosNameSize bytes): the noted
// one, or its usual name (dos_name). 0, or -1 when the note is there but
// cannot be read now (local is then the usual name, which may be wrong).
int received_local_name(char* local, const char* spool_name);
void forget_received_name(const char* spool_name);
// The same for a file known by its local name (a job file that is done).
void forget_received_file(const char* local);
// True when there is a note at all (the job pass, removing a batch of jobs,
// asks once: with no note there is nothing of theirs to forget, and a line
// a receiver writes meanwhile is for a file come since).
bool received_names_noted();
// True when a spool name is one the neighbour may use for its files: a data
// or job file ("D.", "X.") must be its own by the rule of whose file is
// whose (transfer/owners.h), as every UUCP names the files it sends with
// its own name; any other name is not one of a neighbour's jobs.
bool neighbour_may_use(const char* spool_name, const char* neighbour);
// True when a line of the note names local as where a received file is
// kept, or when the note cannot be read (it may).
bool is_noted_received_file(const char* local);
// The spool name a file kept under local came as, by the note, into
// spool_name (size bytes). 0, or -1 when no note line names local.
int noted_spool_name(char* spool_name, int size, const char* local);
