// One conversation with a neighbour at a time, in either role: a run that
// calls a neighbour, or answers it, holds the neighbour's lock (the lock
// file locks\NAME.LCK in the spool directory, NAME its first 7 characters)
// until the call ends. The neighbours' locks have that directory to
// themselves, so no neighbour's name, in any case, makes its lock one of
// the node's own (WORK.LCK, uunames.LCK, ...). A run killed in a call
// never keeps the next one from the neighbour (local/lock.h).
#pragma once
#include <cstdint>

#include "local/lock.h"

// Takes the neighbour's lock for this run (a lock held already, for the same
// neighbour, is kept). 0, or -1: with dos_errno() kLockHeld when another run
// holds it (the log says "NAME: another run is talking to it"); otherwise
// the lock cannot be had (its file cannot be made or opened, it is a
// directory, ...), which the log says with the host's error text. There
// is no conversation without the lock.
int take_neighbour(const char* name);
// The path of the neighbour's conversation lock into path (kJoinedPathSize
// bytes). 0, or -1 when it does not fit.
int neighbour_lock_path(char* path, const char* name);
// As take_neighbour, but a lock another run holds is waited for, serving
// the line, up to seconds (or until the line hangs up) before the call is
// left to that run.
int await_neighbour(const char* name, int16_t seconds);
// Lets go of the neighbour's lock, if this run holds one.
void release_neighbour();
// How many conversations this run left to another run: neighbours it did
// not call or answer because another run holds their lock, and calls the
// neighbour refused with RLCK (it is in a conversation with this node).
int conversations_left_busy();
// The neighbour refused the call with RLCK: counted with the others.
void note_refused_busy();
