// Received files and the files this node has queued for sending.
#pragma once
#include "local/host.h"

// A received file is about to be created under local_name. When that name
// belongs to a file queued for sending (the source of a line of a work
// file), the queued file is moved to a free name first and its work-file
// lines are rewritten to name it, so that the received file does not
// replace it. Returns 0, or -1 when the queued file could not be moved (the
// received file must then be refused).
int keep_queued_file(const char* local_name);
// Whether a line of a work file here names local_name as the file to send
// (the file is this node's own queued work, not a neighbour's data): there,
// absent, or unknown when a work file or the spool could not be read.
Presence queued_presence(const char* local_name);
// True when the file is queued, or may be: only a name that certainly is
// not may be taken for a neighbour's.
bool is_queued_for_sending(const char* local_name);
// Between these two, is_queued_for_sending answers most names without
// reading the work files again: they are read once, at the beginning. Work
// files written meanwhile must name their sources with note_queued.
void begin_queued_checks();
void end_queued_checks();
// A line of a new work file sends this spool name.
void note_queued(const char* spool_name);
// A rewritten work file (or job file) left by a killed run: when the old
// one is gone the rewrite is whole and takes its name; when the old one is
// there it still holds, and the rewrite (which may be cut) goes.
void finish_rewrite(const char* rewrite);
