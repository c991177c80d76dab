// One conversation with a neighbour at a time, in either role: a run that
// calls a neighbour, or answers it, holds the neighbour's lock (the lock
// file NAME.LCK in the spool directory, NAME its first 7 characters) until
// the call ends. The host drops the lock with the run, however it ends, so
// a run killed in a call never keeps the next one from the neighbour.
#pragma once

// Takes the neighbour's lock for this run (a lock held already, for the same
// neighbour, is kept). 0, or -1 when another run holds it: the log then says
// "NAME: another run is talking to it". A lock file that cannot be made is
// logged with the host's error text and the call goes on without it.
int take_neighbour(const char* name);
// Lets go of the neighbour's lock, if this run holds one.
void release_neighbour();
// How many conversations this run left to another run: neighbours it did
// not call or answer because another run holds their lock, and calls the
// neighbour refused with RLCK (it is in a conversation with this node).
int conversations_left_busy();
// The neighbour refused the call with RLCK: counted with the others.
void note_refused_busy();
