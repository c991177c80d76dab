// uucp: the user's "send a file" command.
//
//   uucp [-t] [-x LEVEL] SOURCE... NEIGHBOUR!DEST
//
// Each source file is copied into the spool as a data file with a work file
// of one line, under fresh spool names, and leaves with the next call to
// the neighbour. DEST is the name it gets over there: "~/name" is in the
// neighbour's public directory, and a DEST that ends in '/' takes each
// source's own name.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/queue.h"
#include "local/names.h"
#include "local/options.h"
#include "local/status.h"

namespace {

constexpr const char kUsage[] =
    "usage: uucp [-t] [-u USER] [-x LEVEL] SOURCE... NEIGHBOUR!DEST\n"
    "  Queues each SOURCE file for NEIGHBOUR (a name of the systems file), to\n"
    "  arrive as DEST: ~/NAME is NAME in the neighbour's public directory, and\n"
    "  a DEST that ends in '/' takes each source's own name. The file leaves\n"
    "  with the next call to the neighbour (uunode -s NEIGHBOUR); uuq shows it.\n"
    "  SOURCE is a host path (relative to this directory, or absolute), or a\n"
    "  DOS path of the node's drive when it holds a '\\' or a drive letter.\n"
    "  -t        SOURCE is a DOS text file: CR LF goes as LF, a Ctrl-Z ends it\n"
    "            (without -t the file goes byte for byte)\n"
    "  -u USER   the user the job is queued for (default: NAME)\n"
    "  -x LEVEL  debug level (default 1)\n"
    "  -C -p -c -d -j -r -W  accepted as Taylor UUCP's uucp takes them; the node\n"
    "            always copies the file now, never calls, and prints the job id\n"
    "  --help    this text\n"
    "Exit status: 0 queued, 64 usage error, 255 a file, setting or directory\n"
    "is wrong or missing (the message says which).\n";

// Options of Taylor UUCP's uucp whose meaning the node already has (the
// file is copied when queued, no call is started, the job id is printed,
// the neighbour makes directories, names are not expanded), and those it
// cannot honour, with the reason.
constexpr const char kOptionLetters[] = "t.x#u:C.p.c.d.j.r.W.f.m.R.g:n:s:I:";
constexpr UnsupportedOption kUnsupported[] = {
    {'f', "the neighbour makes the directories a destination needs"},
    {'m', "the node mails no report when a transfer ends (uuq -s shows the calls)"},
    {'R', "directories are not copied: name the files"},
    {'g', "the node has no grades: jobs leave in the order queued"},
    {'n', "the node does not ask the neighbour to notify its user"},
    {'s', "the node writes no status file (uuq -s shows the calls)"},
    {'I', "the node's settings are environment variables"},
};
constexpr int kUnsupportedCount = static_cast<int>(sizeof kUnsupported / sizeof kUnsupported[0]);

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  char translation = 'b';
  char user[kUserNameSize];
  user_login(user, sizeof user);
  OptionScan scan = option_scan(argc, argv, "uucp");
  for (int letter; (letter = next_option(&scan, kOptionLetters)) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    if ((status = refuse_unsupported("uucp", letter, kUnsupported, kUnsupportedCount)) != 0) return status;
    if (letter == 't') translation = 't';
    if (letter == 'x') session.debuglevel = static_cast<int16_t>(std::atoi(scan.value));
    if (letter == 'u' && !is_one_word(scan.value)) return usage_error("uucp", "-u takes one word", kUsage);
    if (letter == 'u') std::snprintf(user, sizeof user, "%s", scan.value);
  }
  int sources = argc - scan.index - 1;
  if (sources < 1) return usage_error("uucp", "a source and a destination are needed", kUsage);
  char neighbour[kNeighbourNameSize];
  const char* dest = split_address(argv[argc - 1], neighbour);
  if (dest == nullptr) return usage_error("uucp", "the destination must be NEIGHBOUR!NAME", kUsage);
  size_t dest_length = std::strlen(dest);
  bool into_directory = dest_length > 0 && dest[dest_length - 1] == '/';
  if (!is_one_word(dest)) return usage_error("uucp", "the name over there must be one word", kUsage);
  if (sources > 1 && !into_directory)
    return usage_error("uucp", "several sources need a destination that ends in '/'", kUsage);
  char saved[kSavedDirSize];
  int status = enter_spool_for(neighbour, saved, "uucp");
  if (status != kExitOk) return status;
  status = queue_user_files(argv + scan.index, sources, neighbour, dest, translation, user, saved, "uucp");
  dos_chdir(saved);
  return status;
}
