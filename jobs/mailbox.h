// The mailbox format: how a message is stored in a mailbox of MAILDIR, in
// the one form the host's mail readers (mailx, mutt, Python's mailbox, ...)
// all take apart alike:
// - each message begins with its "From sender date" line, and an empty
//   line stands before every "From " line but the mailbox's first;
// - its header ends with an empty line;
// - a line of it that begins with "From " is written with '>' in front, so
//   no reader takes it for the start of a message;
// - every line ends in one LF, and an empty line follows the message.
// Mail that goes on to a neighbour is never written in this form: it keeps
// its bytes as they came.
#pragma once
#include "platform/dos.h"

// The byte of a mailbox, far past any mailbox's end, that every writer of
// it locks while it appends one copy, so that two copies never mix.
constexpr long kMailboxLockSlot = 1L << 30;

// How many LFs go before a message appended to the mailbox at path, so that
// an empty line separates it from what is there (a mailbox written by an
// older version or another program may end without one): 0 for an empty
// mailbox or one that ends in an empty line. -1 when it cannot be read.
int mailbox_gap(const char* path);

// Tells the lines of a message's header from those of its body, one line
// (or the first piece of a long one) after the other from the start: a
// field ("Name: value") or its continuation (a line that begins with a
// blank) is header; an empty line (LF or CR LF alone) ends the header, and
// so does the first other line, which begins the body.
class HeaderScan {
 public:
  enum class Line { field, end, body };
  Line take(const char* line, int length);

 private:
  bool in_header_ = true, had_field_ = false;
};

// Writes the message (read from `message` to its end) as a mailbox holds it
// after its "From " and "Received:" lines: the header ended by an empty
// line, "From " lines quoted, every line ended, and the empty line after
// it. False when `message` could not be read whole.
bool write_mailbox_text(DosFile* message, DosFile* box);
