// The session driver: six nested state machines over the phases.
#pragma once

void master_loop();
void slave_loop();
char master_transfer();
char slave_transfer();
char send_files();
char receive_files();
// start_session, the role loops, the job pass and the closing of the logs.
// Returns the run's exit status: kExitOk when every call ended in order (or
// none was made), kExitLoginFailed when the caller of a slave run did not
// log in, kExitCallFailed when a call failed, kExitBadSetting when
// the neighbour named with -s has no line in the systems file.
int run_session(int argc, char** argv);
// After the top level: job pass, logs closed. Returns 0.
int finish_run();
