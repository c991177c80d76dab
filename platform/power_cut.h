// A power cut, for tests: what the disk holds when the power goes off at a
// chosen host call. The host's page cache keeps what a program writes until
// it is committed (host_fsync of the file; of its directory for a name
// made, renamed or removed), and a power cut loses what was not: a file
// keeps its committed length and bytes, and a name keeps the file its
// directory last committed, or is gone again if it was never committed.
//
// Armed, the host-call table keeps a journal of the committed state of the
// files below one host directory (the drive): a copy of each file and each
// directory's names as they were when armed, brought up to date at every
// commit of the file or directory. The cut comes before the nth host call
// of any name: the journal's state is put back on the disk, and from then
// on every host call fails with EIO (or, armed from PC_POWER_CUT, the
// process ends as if killed). Unarmed, the table only asks one flag.
//
// The committed state of a name: a rename is committed in each directory
// when that directory is (a rename between two directories committed in
// only one of them leaves the file under both names, or under none); a file
// committed whose name was not is gone; a name committed whose file was not
// is there with no bytes. A file's times and mode are taken with its bytes.
#pragma once
#include <sys/types.h>

#include <vector>

#include "platform/host_calls.h"

// What a cut leaves of the names made, renamed and removed since their
// directory's last commit. A host writes its directories to the disk on
// its own within seconds (a journalling file system commits them every
// few seconds), and a file's data often later: a sound program holds
// either way.
enum class PowerCut {
  names_lost,  // only what was committed: those names are undone
  names_kept,  // every directory's names as they stand; file data only as committed
};

// Arms the cut for the nth host call from now, over the files below the
// host directory root (nth 0 disarms; the journal is dropped).
void host_power_cut(long nth, const char* root, PowerCut kind = PowerCut::names_lost);
// Cuts it now (the end of a run that made fewer than n calls).
void host_power_cut_now();
// True once the power has gone off.
bool host_power_was_cut();
// The power comes back: host calls work again, the journal is dropped. A
// run started now starts on what the disk held at the cut.
void host_power_on();
// The host calls made since the cut was armed (while it has not come).
long host_power_calls();
// The numbers of those calls that commit (fsync), counted as the cut
// counts: only a commit changes what a cut leaves, so a test that cuts the
// power before and after each of them sees every state the disk can be
// left in.
const std::vector<long>& host_power_marks();

// The program arms the cut at start-up from PC_POWER_CUT=N (the Nth host
// call, over PC_DRIVE_ROOT): at the cut it puts the committed state back
// and ends with SIGKILL, as a machine that loses its power says nothing. A
// program that ends before its Nth call cuts the power as it ends: what it
// left uncommitted is lost as after a power cut right after it.
// PC_POWER_CUT=N:names cuts with the names kept. With PC_POWER_CUT=never it
// keeps the journal and cuts nothing (its commits cost no host flush).

// For the table.
// True when the power is off now or goes off at this call; errno is EIO.
bool host_power_fails(HostCall call);
// Whether the journal is kept at all: the hooks below do nothing otherwise.
bool host_power_journal();
// Before a call that may create path: true when the name is free now.
bool power_name_is_free(const char* path);
// After that call made a new file (fd) or directory (fd -1, path given).
void power_created(int fd, const char* path);
// Before an unlink of path, or a rename of another file onto it (from):
// the file that loses its last name then, or 0 for none.
unsigned long long power_last_name(const char* path, const char* from = nullptr);
// After that call succeeded: the file is gone (its number is free).
void power_name_gone(unsigned long long file);
// After a successful commit of the open file or directory fd.
void power_committed(int fd);
