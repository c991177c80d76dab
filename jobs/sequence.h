// The mail sequence number. CONFDIR\SEQF holds the next number to use; each
// forwarded batch and each rmail job takes one.
#pragma once
#include <cstdint>

// True when files named after the number exist already (the number is then
// skipped, so that no job overwrites another one's files).
using NumberTaken = bool (*)(int32_t number);

// Takes the next number and writes its successor back before returning it.
// The number never goes back and is never handed out twice, also when a run
// was killed while the file was written: the successor goes first to
// CONFDIR\SEQF.NEW and then to SEQF, and the larger of the two is read;
// SEQF.NEW is removed again once SEQF is written.
// Within a run the numbers also keep growing when neither file can be
// written. -1 when no free number is left or a sequence file cannot be
// read (a number that cannot be read is not taken to be 1).
int32_t take_sequence_number(NumberTaken taken);
