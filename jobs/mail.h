// rmail: delivery to mailboxes and forwarding to the mail server.
#pragma once

int deliver_mail(int count, char** words);
int sendone(const char* recipient, int flag);
