// rmail: delivery to mailboxes and forwarding to the mail server.
#pragma once

// The longest list of remote recipients queued as one forwarding job.
constexpr int kBatchSize = 128;

int deliver_mail(int count, char** words);
int sendone(const char* recipient, int flag);
