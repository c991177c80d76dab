// Notices asked for with a file: a neighbour's user who sends a file with
// a notify request (uuto, uucp -n: the S command's option 'n' and its
// notify field) wants the user it names told by mail once the file is
// stored here. Receiving notes each file as it is stored; the mail goes at
// the end of the run (jobs/notice.h), when the call is over.
#pragma once

#include "local/entry.h"

struct StoredNotice {
  char user[32];                 // who is told: a name of this node
  char sender[kXferTextSize];    // the neighbour's user who sent it ("root")
  char neighbour[kRemoteNameSize];
  char asked[kXferTextSize];     // the name it was sent to ("~/receive/joe/taylor/f")
  char stored[kXferTextSize];    // where it is now (a DOS path)
};

// True when the S command's options ask for a notice (they hold 'n').
bool asks_for_notice(const char* options);
// Notes the notice for the file stored now; one with a user that is no
// plain name of this node (an address, a path) is not noted: a neighbour
// may not have mail sent on from here. Past the run's room the notice is
// dropped, and the log says so.
void note_stored_notice(const char* user, const char* sender, const char* asked, const char* stored);
// The notices noted since the last take, and their number; taking them
// empties the list.
int take_stored_notices(StoredNotice* out, int max);
