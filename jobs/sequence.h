// The mail sequence number. CONFDIR\SEQF holds the next number to use; each
// job queued and each rmail job takes one.
#pragma once
#include <cstdint>

// True when files named after the number exist already (the number is then
// skipped, so that no job overwrites another one's files).
using NumberTaken = bool (*)(int32_t number);
// Makes the first file the number names, with create-new, so that the
// names are the caller's from then on: 0, or -1 (dos_errno() EEXIST: the
// name is taken, and the next number is tried).
using NumberClaim = int (*)(int32_t number);

// Takes the next number and writes its successor back before returning it,
// and, with claim, makes the first of the number's files: one step under
// the lock of CONFDIR\SEQF.LCK, so that runs and commands at once never get
// one number, nor names of one job. The number never goes back and is
// never handed out twice, also when a run is killed at any point: SEQF is
// rewritten through a temporary that takes its place in one rename, so it
// holds the old number or the new one, committed to the disk before the
// number is used. Within a run the numbers also keep growing when the file
// cannot be written. -1 when no free number is left, a claim fails for
// another reason than a name taken, or SEQF cannot be read (a number that
// cannot be read is not taken to be 1).
int32_t take_sequence_number(NumberTaken taken, NumberClaim claim = nullptr);
