// uuto: send files to a user of a neighbour.
//
//   uuto [-t] [-x LEVEL] FILE... NEIGHBOUR!USER
//
// Each file is queued as uucp queues it, for the neighbour's public
// directory under receive/USER/THIS-NODE/, where the user there finds it by
// its sender (Taylor UUCP's uupick, or this node's) and under its own
// name. Files sent the same way to this node land in PUBDIR the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/queue.h"
#include "local/names.h"
#include "local/options.h"
#include "local/status.h"

namespace {

constexpr const char kUsage[] =
    "usage: uuto [-t] [-x LEVEL] FILE... NEIGHBOUR!USER\n"
    "  Queues each FILE for USER on NEIGHBOUR (a name of the systems file): it\n"
    "  arrives in the neighbour's public directory as receive/USER/NODENAME/FILE,\n"
    "  where the user's uupick finds it. The files leave with the next call to\n"
    "  the neighbour (uunode -s NEIGHBOUR); uuq shows them.\n"
    "  FILE is a host path (relative to this directory, or absolute), or a DOS\n"
    "  path of the node's drive when it holds a '\\' or a drive letter.\n"
    "  -t        FILE is a DOS text file: CR LF goes as LF, a Ctrl-Z ends it\n"
    "  -x LEVEL  debug level (default 1)\n"
    "  --help    this text\n"
    "Exit status: 0 queued, 64 usage error, 255 a file, setting or directory\n"
    "is wrong or missing (the message says which).\n";

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  char translation = 'b';
  OptionScan scan = option_scan(argc, argv, "uuto");
  for (int letter; (letter = next_option(&scan, "t.x#")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    if (letter == 't') translation = 't';
    if (letter == 'x') session.debuglevel = static_cast<int16_t>(std::atoi(scan.value));
  }
  int files = argc - scan.index - 1;
  if (files < 1) return usage_error("uuto", "a file and a NEIGHBOUR!USER are needed", kUsage);
  char neighbour[kNeighbourNameSize];
  const char* to_user = split_address(argv[argc - 1], neighbour);
  if (to_user == nullptr || !is_one_word(to_user) || std::strpbrk(to_user, "/\\!") != nullptr)
    return usage_error("uuto", "the recipient must be NEIGHBOUR!USER", kUsage);
  char destination[kXferTextSize];
  if (std::snprintf(destination, sizeof destination, "~/receive/%s/%s/", to_user, settings.nodename) >=
      static_cast<int>(sizeof destination))
    return usage_error("uuto", "the user's name is too long", kUsage);
  char saved[kSavedDirSize];
  int status = enter_spool_for(neighbour, saved, "uuto");
  if (status != kExitOk) return status;
  char user[kUserNameSize];
  user_login(user, sizeof user);
  status = queue_user_files(argv + scan.index, files, neighbour, destination, translation, user, saved, "uuto");
  dos_chdir(saved);
  return status;
}
