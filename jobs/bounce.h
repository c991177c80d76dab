// Returned mail: the message that goes back to the sender of mail some of
// whose recipients were refused here, with the reasons and the header of
// the message it returns.
#pragma once
#include "platform/dos.h"

// The sender of returned mail, who gets none back itself.
constexpr const char* kMailerDaemon = "MAILER-DAEMON";

// True when the address is that of a sender of returned mail (its last
// part MAILER-DAEMON, in any case): returning its mail could go round for
// ever.
bool is_mailer_daemon(const char* address);

// Writes the returned mail to `out`: a header from MAILER-DAEMON of
// `domain` to `to`, its subject naming the recipients refused (`names`,
// each after a blank), the reasons (`reasons`, one line each) and the
// header of the message read from `message`. False when it could not be
// read whole.
bool write_bounce(DosFile* out, DosFile* message, const char* to, const char* names, const char* reasons);
