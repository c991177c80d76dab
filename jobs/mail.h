// rmail: delivery to mailboxes and forwarding to the mail server.
#pragma once

// The longest list of remote recipients queued as one forwarding job.
constexpr int kBatchSize = 128;

// Mail that could not be delivered nor returned to its sender is kept in
// this mailbox of the spool directory, each message with a field of this
// name that tells whom it missed and why; uuq shows them.
constexpr const char* kDeadLetters = "dead.ltr";
constexpr const char* kNotDeliveredField = "X-Not-Delivered:";

// The rmail job: words[1..] are the recipients, the message is on standard
// input. 0 when every recipient was served; -1 when one was refused for
// good or could not be served this time. A refused recipient (a name that
// can be no mailbox here) is reported in the log, and the message goes back
// to its sender as returned mail for the neighbour that sent the job, or,
// where it cannot go back, is kept in dead.ltr.
int deliver_mail(int count, char** words);
// The job pass's input file of the rmail job it runs next (a spool file,
// the spool directory current), read by deliver_mail in place of standard
// input; the empty text: the message is on standard input.
void set_mail_input(const char* path);
// A received mail job refused whole (its command line cut, or longer than
// the job pass takes, so its recipients are not known): its message (the
// job's input, set_mail_input) goes back to its sender with the reason
// ("has a line too long"), or is kept in dead.ltr, as the mail of refused
// recipients is. 0, or -1 when neither could be done.
int return_job_mail(const char* reason);
// After deliver_mail: the recipients whose copy could not be written this
// time (a full disk, a mailbox directory missing), each after a blank, or
// the empty text. Their mailboxes are as they were: the job must stay in
// the spool for them.
const char* mail_kept_recipients();
// After deliver_mail: the jobs it queued for neighbours, one line each
// ("c_taylor.005 for taylor: rmail tuser"), or the empty text.
const char* mail_queued_jobs();
// One recipient (flag 0: a mailbox of MAILDIR) or one batch of remote
// recipients (flag 1). 0 delivered or queued; -1 a file could not be
// written this time (the message says which and why, and nothing of the
// copy is left); 1 a mailbox path too long, refused for good.
int sendone(const char* recipient, int flag);
// The sender of mail sent from here (the user's mail command): the "From "
// lines of its copies and the U line of its jobs name the user. A message
// that brings its own envelope ("From ... remote from ...") is sent on with
// that sender.
void set_mail_sender(const char* user);
// The user a received job runs for (its U line, "user node"): where its
// mail goes back to when the message brings no envelope of its own.
void set_mail_requester(const char* user_line);
