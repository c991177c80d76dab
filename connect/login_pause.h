// Failed logins remembered across runs, so that a guesser who redials
// gets no fresh start: a small record of the node's own in the spool
// (uulogins.rec), one entry per line (the serial device) and one for the
// configured login name, each with its failures in a row and the time of
// the last. Before each prompt the slave pauses: 5 seconds after one
// failure, doubling with each further one, at most 300 seconds, counted
// from the last failure. A correct login clears the line's entry and the
// name's; failures older than a day are forgotten. The pause never grows
// past 300 seconds, so no run of failures keeps a neighbour out for good.
#pragma once
#include <cstdint>

// Seconds to wait before the next prompt on the line, and the failures in
// a row that it answers (into *failures): the whole pause right after a
// failure in this run, what is left of it since the last failure at the
// start of a run.
int login_pause(const char* line, const char* name, bool after_failure, int* failures);
// A refused login on the line (name: the configured login name when that
// was given, nullptr otherwise), or a correct one, which clears both
// entries. Written under a lock, through a temporary that takes the
// record's place in one step, so runs at once lose no entry and a killed
// run leaves the record whole. 0 or -1 (the record could not be written).
int note_login(const char* line, const char* name, bool accepted);
