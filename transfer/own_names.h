// The spool files only this node makes, in one table (a work file received
// from a neighbour would make this node send spool files on its behalf; the
// logs, records and locks are the node's own account of its calls): each
// kind with the test that tells its local name, whether a neighbour is refused a file of
// that name, and what start-up does with one a killed run left. Every name
// of these kinds holds a mark no neighbour's spool name gives (a '~', a '$',
// a second character that is no '_'), or is a fixed
// name of the node's own, so a file a neighbour sent is never taken for
// one of them: "D.gatewayq12" (d_gatewa.q12) is the neighbour's data.
#pragma once

// Leftovers of a rewrite or a move younger than this may belong to a run
// going on now, and are left alone: 1 hour.
constexpr long kLeftoverAge = 3600;
// The directory of the neighbours' conversation locks, in the spool.
constexpr char kNeighbourLockDir[] = "locks";
// A file kept under a free name that no note line names (its job ran and
// it could not be removed, or a later file of the same spool name took its
// note line) is removed once it is this old: 7 days, time for uuq to show it.
constexpr long kOrphanAge = 7L * 86400;

// A moved copy of a queued file: the spool name of its nth free place,
// "D.gatewa.~00" (local name d_gatewa.~00), into out (size bytes).
void moved_copy_spool_name(char* out, int size, const char* source, int n);
bool is_moved_copy_name(const char* local);
// A received data or job file whose name was taken: its nth free name,
// "d_taylor.$01", from the local name it asked for (base: its length
// before the extension), into out (size bytes).
void free_spool_name(char* out, int size, const char* local, int base, int n);
bool is_free_spool_name(const char* local);

// True when the local name (in the spool directory) is one of the node's
// own: a neighbour's file of that name is refused.
bool is_own_spool_name(const char* local);
// Puts right what killed runs left of the node's own files, kind by kind,
// and logs each file it puts in place or removes. Run at start-up.
void repair_own_names();
