// The job pass's batches: mail delivered in groups, each touched mailbox
// committed once, then the batch's jobs removed and the spool directory
// committed once; and the record that makes a kill or a power cut at any
// point deliver no mail twice.
//
// Each copy a job makes carries the job's identity (its name and a digest
// of its lines) in its "Received:" line. Before a batch writes to a
// mailbox, the pass's record (SPOOLDIR\JOBPASSn.REC, n the pass's slot,
// held by the lock JOBPASSn.LCK) says which mailbox and how long it was,
// and is on the disk. A pass that finds the record of a pass that did not
// end (its slot's lock free) reads the mailboxes from those lengths on:
// a job whose copy is there already is not delivered to that mailbox
// again, only removed. Records of passes going on are read too, and their
// slot locks watched, so that a pass killed beside this one is known when
// its jobs come free. What a record says is carried into the next
// records of the pass that read it, until the pass ends.
//
// Articles of a news job and the jobs queued for a neighbour are named in
// the record before they are made: a job run again after a kill finds
// the articles it stored before (they are removed and stored again, once)
// and the forwarding jobs it queued whole (not queued again).
#pragma once
#include "platform/dos.h"
#include "local/entry.h"
#include "local/lock.h"

// A batch ends after this many jobs, or when its first job is this old.
constexpr int kBatchJobs = 200;  // a claim holds a handle: the rest stay free
constexpr long kBatchMillis = 50;

// The pass begins (its slot, the other passes' records) and ends (its
// last batch committed, its record removed).
void begin_batches();
void end_batches();

// Claims the job for the batch until the batch is committed.
Claim claim_for_batch(const char* job_name);
// The job whose copies are made now, by its name and lines; end_job says
// whether it goes with the batch (its data files given by remove_with_job)
// or stays in the spool for another pass.
void begin_job(const char* job_name, const char* job_text);
void remove_with_job(const char* local, const char* spool_name);
void end_job(bool removed);
// The identity of the job being run ("x_nodea0.001.3f09a1c2"), or nullptr
// outside a job pass.
const char* job_identity();
// True when the batch is full (count, age, files held): it is committed
// before the next job.
bool batch_full();
// Commits the batch: the record, every mailbox and article, then the
// jobs go and the spool directory is committed. 0, or -1 (the jobs stay).
int commit_batch();

// A mailbox written by the batch: its length before the batch is in the
// record, on the disk; it is open for appending (stream) and for its
// length (handle) until the batch is committed. Each copy is appended
// under the mailbox's lock, as every writer of it does.
struct BatchBox {
  char path[kJoinedPathSize] = "";
  int handle = -1;
  DosFile* stream = nullptr;
  long end = -1;  // where this batch's last copy ended; -1: none yet
  bool made = false;  // the batch made it
};
// True when the current job's copy is in the mailbox already.
bool has_copy(const char* target);
// The mailbox the batch holds already, or nullptr.
BatchBox* held_box(const char* target);
// True when the batch holds as many mailboxes as it may (a job for many
// recipients writes the others one copy at a time, each committed).
bool boxes_full();
// Holds the mailbox for the batch; nullptr with dos_errno() on failure.
BatchBox* batch_box(const char* target);
// Notes the mailbox's length in the record, on the disk, before a copy
// the batch does not hold it for. 0 or -1.
int note_mailbox(const char* target);
// A mailbox whose copy failed: let go of (its stream may hold part of the
// copy, which must not reach the file after it is cut back).
void drop_box(BatchBox* box);

// A forwarding job of the current job for system and list: true when a
// run before queued it whole already.
bool forward_done(const char* system, const char* list);
// Notes the forwarding job in the record, on the disk, before its files are
// made. 0 or -1.
int note_forward(const char* system, const char* list, const char* work_local);

// Removes the articles a run before stored for the current job (it is run
// again). 0, or -1 when one cannot be removed (the job waits).
int remove_earlier_articles();
// Notes the name an article is about to take (before the create-new that
// takes it), so that a pass killed between taking the name and noting the
// article leaves a file the next pass knows: an empty one, which it
// removes. 0 or -1.
int note_article_name(const char* path);
// Notes an article path in the record, once its name is taken and before a
// byte is written to it, and commits it with the batch. 0 or -1.
int note_article(const char* path);
