// The pass over received jobs.
#pragma once

#include <cstdio>
#include <cstring>

#include "jobs/mail.h"
#include "transfer/message.h"
#include "platform/dos.h"

// Room for each value of a job file: the longest command a neighbour's E
// command brings (mail for many recipients in one job, as Taylor sends
// it), which is more than any batch this node's mail forwarder writes.
constexpr int kJobTextSize = kCommandSize;

// One value of a job file. A value longer than its room is not cut (a cut
// name is another file, a cut recipient another mailbox): the job is
// refused instead.
struct JobText {
  char text[kJobTextSize] = "";
  bool too_long = false;

  void set(const char* value) {
    too_long = std::strlen(value) >= sizeof text;
    std::snprintf(text, sizeof text, "%s", too_long ? "" : value);
  }
};

struct Job {
  JobText command, input, output;
  JobText user;             // "user node": whom the job runs for (only told on, never run)
  bool cut = false;         // the file ends inside a line
  bool unreadable = false;  // a read of the file failed: the job is not known whole
  bool no_report = false;   // an N line: its requester wants no report of it
  bool mail = false;        // its command is rmail, also when its C line is cut or too long

  JobText* of_kind(char kind) {
    switch (kind) {
      case 'C': return &command;
      case 'I': return &input;
      case 'O': return &output;
      case 'U': return &user;
      default: return nullptr;
    }
  }
  bool too_long() const { return command.too_long || input.too_long || output.too_long; }
};

// Reads the C, I, O and U lines of a job file (a later line of a kind replaces
// an earlier one). Every writer of job files ends each line with a line
// feed, so a file that ends inside a line was cut short (its receiver was
// killed part-way) and is marked cut: "C rmail jo" would mail another user.
void read_job(DosFile* f, Job* job);
// Why the job is not run, or nullptr when it may run.
const char* job_refusal(const Job& job);

int run_jobs();
// How a job's command went: run (the handler reports success), failed (the
// handler reports a failure), or not run now because its input file is
// there but cannot be read (the job stays for the next pass).
enum class Ran { done, failed, later };
// Runs one job's command (split in place).
Ran run_command(char* command, const char* input, const char* output);
int not_implemented(int count, char** words);
