// The pass over received jobs.
#pragma once

constexpr int kJobTextSize = 60;  // 59 characters

int run_jobs();
void run_command(char* command, const char* input, const char* output);
int not_implemented(int count, char** words);
