// Failed logins remembered across runs, against where they came from: the
// caller's address when the line knows it (a TCP caller; an IPv6 caller by
// its /64 network, which one host has whole), otherwise the line (its
// serial device). A small record of the node's own in the spool
// (uulogins.rec) holds, for each such source, its failures in a row and the
// time of the last. After each refused answer the line waits: 5 seconds
// after one failure, doubling with each further one, at most 300 seconds.
// A source whose pause is not over when its next answer comes (its run
// ended early, or another run answers it at once) has that answer
// weighed only once the pause is over. A correct login clears the source;
// failures older than a day are forgotten. A caller from elsewhere is never
// slowed by them, whatever login name the guesser gave.
#pragma once
#include <cstddef>

constexpr int kLoginKeySize = 40;

struct LoginSource {
  char kind;                 // 'A' a caller's address (or its network), 'L' a line
  char key[kLoginKeySize];   // what the record counts against
  char shown[64];            // as the log names it: the address, or the line
};

// The source of a login on line (the serial device), where address is the
// caller's address the line knows, or nullptr.
LoginSource login_source(const char* line, const char* address);

// Seconds the line waits after a refused answer that made failures in a
// row.
int login_pause_for(int failures);

// Seconds left of the pause after the source's last failure, when the run
// that noted it did not wait it out (it was cut short, or runs now): an
// answer from there is weighed once they have passed. 0: weigh it now.
int login_pause_left(const LoginSource& source);
// The verdict on an answer from source, noted: a refused one counts one
// more failure in a row (into *failures), a right one clears the source.
// Written under a lock, through a temporary that takes the record's place
// in one step, so runs at once lose no failure and a killed run leaves the
// record whole; a right login from a source with nothing on record
// touches nothing. 0, or -1 (the record could not be written: the failure
// still counts for this run's pause).
int note_login(const LoginSource& source, bool accepted, int* failures);
// The pause after the source's failures in a row (as note_login counted
// them) was waited out in full: the next answer from there is weighed at
// once, whatever another run's clock says. A later failure meanwhile is
// left as it is. 0 or -1, as note_login.
int note_pause_over(const LoginSource& source, int failures);
