// Work queued here for a neighbour: a file to send (a data file and a work
// file of one line), or a job for the neighbour to run (data, execute and
// work files). The mail forwarder and the user's commands (uucp, uux)
// queue through these, so that every queued job has the same spool names
// and formats.
#pragma once
#include <cstdint>

#include "local/entry.h"
#include "local/host.h"

// The spool names of one job for neighbour S, this node being L, number N.
struct JobNames {
  char data[kXferTextSize];          // D.S+N: the data, queued here
  char sent_data[kXferTextSize];     // D.L+N: its name on the neighbour
  char execute[kXferTextSize];       // D.L+N: the execute file, queued here
  char sent_execute[kXferTextSize];  // X.L+N: its name on the neighbour
  char work[kXferTextSize];          // C.S+N
  char data_local[kDosNameSize], execute_local[kDosNameSize], work_local[kDosNameSize];
};

// The longest S command a work line may give (the sender's limit: two
// 64-byte packets, which every neighbour's command buffer takes).
constexpr int kMaxSendCommand = 127;

void name_job(JobNames* names, const char* system, int32_t number);
// True when one of the job's local names is in use (numbers that end in the
// same three digits share local names).
bool job_names_taken(const char* system, int32_t number);
// A fresh sequence number whose local names are free for the system (and,
// when `also` is given, for which it says false), its data file made
// (empty) in the same step: no other run or command gets the number or the
// names. -1 when none is left.
int32_t take_job_number(const char* system, bool (*also)(int32_t number) = nullptr);
// Makes the (empty) data file of the job's names with create-new, so that
// the names are the caller's: 0, or -1 (dos_errno() EEXIST: taken).
int claim_job_number(const char* system, int32_t number);

// The execute file ("U user node", "F", "I" naming the data as it arrives,
// "C command") and the work file of its two lines (data, then execute
// file, on behalf of user); the data file must be written first, as the
// work file must be last. 0, or -1 with the message written to the
// standard output as "<program>: cannot append to <file>" and the job's
// data and execute files removed (a job not queued whole is not queued).
int queue_job_files(JobNames* names, const char* system, const char* sender, const char* work_user,
                    const char* command, const char* program);


// Queues a file for the neighbour, run in the spool directory: `source` (a
// file of the host or of the drive, user_file) is copied into the data
// file, byte for byte with translation 'b', or read as DOS text with
// 't' (CR LF becomes LF, a Ctrl-Z ends it); the work file's S command names
// `destination` on the neighbour. job_id (kDosNameSize bytes) gets the work
// file's local name. The bytes queued, or -1 with the cause written to the
// error output after "<program>: ".
long queue_file(const char* system, const UserFile& source, char translation, const char* destination,
                const char* user, char* job_id, const char* program);
// Queues the files a user named (as typed: user_file; dos_dir the
// directory current when the command started) for neighbour!destination,
// each with its own job and a line "<program>: queued <job>: ..." on the
// standard output; a destination that ends in '/' gives each its own name.
// Run in the spool directory. kExitOk, or the exit status with the cause
// written (the jobs queued before it stay).
int queue_user_files(char* const* sources, int count, const char* neighbour, const char* destination,
                     char translation, const char* user, const char* dos_dir, const char* program);
// Queues a job for the neighbour to run: `input` copied byte for byte into
// the data file, its execute file with `command` (the words of its C line)
// on behalf of user, and the work file. As queue_file.
long queue_command(const char* system, DosFile* input, const char* command, const char* user, char* job_id,
                   const char* program);

// The parts of a user's "NEIGHBOUR!NAME": the neighbour (kNeighbourNameSize
// bytes) and the text after the '!', or nullptr when there is no '!', no
// neighbour before it, or a neighbour name too long.
const char* split_address(const char* address, char* neighbour);

// The checks before a user's command queues work for a neighbour: NODENAME
// set, the neighbour on a line of the systems file, the spool directory
// made current (the directory current before goes into saved, kSavedDirSize
// bytes). kExitOk, or the exit status with the cause written.
int enter_spool_for(const char* neighbour, char* saved, const char* program);
