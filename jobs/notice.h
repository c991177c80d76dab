// Mail the node sends of its own accord, from "uucp": the report of a
// received job it refused, to whoever asked for the job, and the notice of
// a file stored here that its sender asked to be announced.
#pragma once

struct Job;

// Mails the requester of a refused job (its U line, "user system", reached
// through the neighbour it came from) "Execution failed" with the command
// and the reason, unless the job asked for no report (its N line) or its
// requester is unknown or a sender of returned mail.
void report_refused_job(const char* job_name, const Job& job, const char* reason);
// Mails each notice the run's calls noted (transfer/notify.h) to its user.
void send_stored_notices();
