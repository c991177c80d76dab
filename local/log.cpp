// The levelled log. The level test comes first, so filtered calls cost one
// comparison. A line longer than the buffer is cut to what fits, and still
// ends with its line end. Each line reaches LOGFILE as it is logged, so a
// run that is killed (a signal, a hang-up under socat) leaves in the file
// every line it logged (and the file has each line the console showed).
#include "local/log.h"

#include <cstdarg>
#include <cstdio>

#include "local/entry.h"

bool log_wants(int16_t level) { return level < session.debuglevel; }

void logmsg(int16_t level, const char* format, ...) {
  if (session.debuglevel <= level) return;
  char line[kLogLineSize];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line - 1, format, ap);  // room for the line end
  va_end(ap);
  int text = n < 0 ? 0 : n < kLogLineSize - 2 ? n : kLogLineSize - 2;
  line[text] = '\n';
  line[text + 1] = '\0';
  if (session.log_stream) {
    dos_fputs(line, session.log_stream);
    dos_fflush(session.log_stream);
  }
  if (session.role == 1) dos_fputs(line, dos_stdout());
}
