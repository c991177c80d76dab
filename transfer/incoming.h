// Files on their way in. A file being received is written in a directory
// of the node's own in the spool (kIncomingDir), never beside its final
// name, under a name of its run's own: the run's process id and a count
// ("4711.003"), made with create-new. Its run holds a lock on it through its
// handle until it has its final name, so another run can tell a file still
// being written (locked) from one left by a run that was killed (the host
// dropped the lock with the process).
#pragma once

// The directory, relative to the spool; a neighbour may not send a file of
// this name (it is one of the node's own).
constexpr char kIncomingDir[] = "incoming";

// True when name (a last component, as a listing shows it) is one that
// incoming files take.
bool is_incoming_name(const char* name);

// Creates this run's next incoming file, empty, locked through the handle
// it returns, with its path (relative to the spool) in path (size bytes).
// Handle >= 0 or -1.
int create_incoming(char* path, int size);

// Gives the whole incoming file, still open as handle, its final name: it
// is written to the disk, renamed where no file of that name is (never
// replacing one) and the new directory entry written to the disk too, so
// that the file survives a crash once the neighbour is told it is here.
// 0; -1 with dos_errno() EEXIST when the name is taken (nothing changed),
// or -1 for any other failure, after which no file is under final_name.
int settle_incoming(int handle, const char* path, const char* final_name);

// Removes the incoming files that no live run holds: those of runs that
// were killed or broke off in the middle of a file. Files other runs are
// writing at the same time are left alone.
void remove_abandoned_incoming();
