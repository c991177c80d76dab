// rmail: delivery to mailboxes and forwarding to the mail server.
#pragma once

// The longest list of remote recipients queued as one forwarding job.
constexpr int kBatchSize = 128;

// The rmail job: words[1..] are the recipients, the message is on standard
// input. 0, or -1 when the message could not be copied (nobody got it).
int deliver_mail(int count, char** words);
// One recipient (flag 0: a local name) or one batch of remote recipients
// (flag 1). 0 delivered or queued, -1 a file could not be written (the
// message says which).
int sendone(const char* recipient, int flag);
// The sender of mail sent from here (the user's mail command): the "From "
// lines of its copies and the U line of its jobs name the user. A message
// that brings its own envelope ("From ... remote from ...") is sent on with
// that sender.
void set_mail_sender(const char* user);
