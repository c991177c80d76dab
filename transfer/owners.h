// Whose spool file is this. Every scan of the spool (sending, the answer to
// a hang-up, the job pass, the check of what a neighbour sends, uuq and its
// cancel) asks here, so that a neighbour reaches only its own work.
//
// A work (c_), data (d_) or job (x_) file belongs to the neighbour whose
// name it was made for: its spool name keeps seven characters of the name
// ("D.hubby0012"), its local name six ("d_hubby0.012"), compared in any
// case. A file belongs to the neighbour with the longest name that begins
// it, never to one whose name merely begins that name: "x_hubby0.009" is
// hubby's, not hub's, and "x_hub000.009" is hub's. Two neighbours whose
// spool files cannot be told apart this way are a systems file the node
// refuses (find_indistinct_neighbours).
#pragma once

#include "local/names.h"

// True when the local name (no directory part) is a work, data or job file
// of the neighbour.
bool spool_file_of(const char* local, const char* neighbour);
// True when a neighbour's spool name (a D. or X. name it sends, or names in
// a job) is its own: the spool name carries its name (seven characters)
// and no longer neighbour's, and so does the local name it maps to.
bool spool_name_of(const char* spool_name, const char* neighbour);
// The neighbour of the systems file a work, data or job file belongs to,
// or nullptr when it is none of theirs.
const char* spool_file_owner(const char* local);
// The scans read the systems file's names once per listing: each listing
// starts with this, so that an edited systems file counts from the next.
void reload_spool_owners();

// Two lines of the systems file whose neighbours' files the spool cannot
// tell apart: names that agree in their first six characters, or a name
// of fewer than six that another continues with digits only (the node's
// own work files are the name and the sequence number: "c_hub200.001" is
// hub2's first job and hub's job 2001). Two lines of one name are one
// neighbour's, but to a check of single lines they are such a pair too.
bool neighbours_indistinct(const char* a, const char* b);
// The first such pair of the systems file.
struct IndistinctPair {
  char first[kNeighbourNameSize], second[kNeighbourNameSize];
  int first_line, second_line;  // their lines in the systems file, from 1
};
// 0 with the first such pair in *pair, -1 when there is none (or the
// systems file cannot be read).
int find_indistinct_neighbours(IndistinctPair* pair);
// When the systems file has such a pair: true, with a text naming the file
// and the two lines in out (size bytes, always terminated).
bool describe_indistinct_neighbours(char* out, int size);
