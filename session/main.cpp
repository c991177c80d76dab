// Program entry: settings, the spool directory as the current directory for
// the whole run, the run itself, and the saved directory made current again,
// whose failure makes the exit status 255; otherwise the run's own status.
#include "local/entry.h"
#include "local/status.h"
#include "session/commands.h"
#include "session/driver.h"

int main(int argc, char** argv) {
  if (run_named_command(argc, argv) != 0) dos_exit(kExitBadSetting);
  read_settings();
  // A current directory longer than the 79 characters kept for it is not
  // saved; the run goes on, and as the directory cannot be made current
  // again the status is 255.
  char saved[kSavedDirSize];
  bool saved_ok = dos_getcwd(saved, sizeof saved) == 0;
  dos_chdir(settings.spooldir);  // a failure here is silent
  int status = run_session(argc, argv);
  dos_exit(saved_ok && dos_chdir(saved) == 0 ? status : kExitBadSetting);
}
