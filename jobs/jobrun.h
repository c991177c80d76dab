// The pass over received jobs.
#pragma once

#include "jobs/mail.h"

// Room for each value of a job file: the longest command line this node's
// mail forwarder writes ("rmail", a space and a batch of recipients), so a
// mail server of this kind runs every batch it is sent whole.
constexpr int kJobTextSize = 6 + kBatchSize + 1;

int run_jobs();
// Runs one job's command (split in place); the handler's result.
int run_command(char* command, const char* input, const char* output);
int not_implemented(int count, char** words);
