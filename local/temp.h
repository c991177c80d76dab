// Temporary files: every one the node and its commands make is a new file
// (create-new) under a name of its run's own, so two runs never write one
// file, and a run never writes over a file it did not make.
//
// A name is "<letter><process id>.T<count>" ("M0004711.T03"): the letter
// tells what it is for, the process id whose run made it, the count which
// of that run's temporaries in one directory. Its run holds it through the
// handle create_temp opens (local/lock.h, hold_own_file) until it lets go,
// so a later run can tell the temporary of a live run from one a killed
// run left (remove_abandoned_temps).
#pragma once

constexpr int kTempPathSize = 80;

// A temporary this run holds; handle -1: none.
struct TempFile {
  int handle = -1;  // open for writing, and holding the file for this run
  char path[kTempPathSize] = "";
};

// Creates a new temporary in directory dir ("" for the current one), with
// the host permission given (0600 for mail: its owner's alone). The handle
// may be written, or the file opened again by its path. 0, or -1 (nothing
// is left; dos_errno() says why).
int create_temp(TempFile* temp, const char* dir, char letter, int permission, char translation);
// Removes the temporary and lets go of it (none: nothing to do).
void remove_temp(TempFile* temp);
// Lets go of the temporary, which has taken another name or is gone.
void release_temp(TempFile* temp);

// Creates a new temporary in the directory of path (the record it is to
// replace), its path into temp (kTempPathSize bytes). A handle open for
// writing and holding it, or -1.
int create_temp_beside(const char* path, char letter, char translation, char* temp);
// Ends a rewrite: the temporary written through handle is committed,
// closed and takes the place of path in one step (its directory entry
// committed too). On failure the temporary is removed and path is as it
// was. 0 or -1.
int replace_with_temp(int handle, const char* temp, const char* path);

// True when name (a last component, in any case) is a temporary's.
bool is_temp_name(const char* name);
// Removes the temporaries in dir that no live run holds, those of runs
// that were killed, and logs each. Those of runs going on are left alone.
void remove_abandoned_temps(const char* dir);
