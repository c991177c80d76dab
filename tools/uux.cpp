// uux: the user's "run a command on a neighbour" command, for news and mail.
//
//   uux [-] [-x LEVEL] NEIGHBOUR!COMMAND [ARGUMENT...] < INPUT
//   uux [-] [-x LEVEL] 'NEIGHBOUR!COMMAND ARGUMENT...' < INPUT
//
// Standard input becomes the job's data file, and an execute file asks the
// neighbour to run the command with it as its input; a work file sends
// both with the next call. So a user posts an article to the news feed
// with "uux hub!rnews < article" and mails a neighbour's user with
// "uux taylor!rmail tuser < message".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jobs/queue.h"
#include "local/names.h"
#include "local/options.h"
#include "local/status.h"

namespace {

constexpr const char kUsage[] =
    "usage: uux [-] [-p] [-x LEVEL] [-rjCc] NEIGHBOUR!COMMAND [ARGUMENT...] < INPUT\n"
    "       uux [OPTION...] 'NEIGHBOUR!COMMAND ARGUMENT...' < INPUT\n"
    "  Queues a job for NEIGHBOUR (a name of the systems file): it runs COMMAND\n"
    "  with the ARGUMENTs and this command's standard input as its input.\n"
    "  The job leaves with the next call to the neighbour; uuq shows it.\n"
    "    uux hub!rnews < article        post a news article or batch\n"
    "    uux taylor!rmail tuser < mail  mail to a user of the neighbour\n"
    "  -, -p     the input is standard input (the default)\n"
    "  -x LEVEL  debug level (default 1)\n"
    "  -r -j -C -c  accepted as Taylor UUCP's uux takes them: the node never\n"
    "            calls, always prints the job id, and copies the input\n"
    "  --help    this text\n"
    "Exit status: 0 queued, 64 usage error, 255 a file, setting or directory\n"
    "is wrong or missing (the message says which).\n";

// Taylor UUCP's options whose meaning the node has (-p: the input is
// standard input; no call is started; the job id is printed; the input is
// copied into the spool), and those it cannot honour.
constexpr const char kOptionLetters[] = "x#p.r.j.C.c.z.n.a:b.g:s:I:";
constexpr UnsupportedOption kUnsupported[] = {
    {'z', "the node asks the neighbour for no report of the job"},
    {'n', "the node asks the neighbour for no report of the job"},
    {'a', "the job runs on behalf of NAME"},
    {'b', "the node asks the neighbour for no report of the job"},
    {'g', "the node has no grades: jobs leave in the order queued"},
    {'s', "the node writes no status file (uuq -s shows the calls)"},
    {'I', "the node's settings are environment variables"},
};
constexpr int kUnsupportedCount = static_cast<int>(sizeof kUnsupported / sizeof kUnsupported[0]);
constexpr int kMaxWords = kXferTextSize / 2 + 1;  // of a command given as one argument: all it can hold

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  OptionScan scan = option_scan(argc, argv, "uux");
  if (argc > 1 && std::strcmp(argv[1], "-") == 0) ++scan.index;
  for (int letter; (letter = next_option(&scan, kOptionLetters)) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    if ((status = refuse_unsupported("uux", letter, kUnsupported, kUnsupportedCount)) != 0) return status;
    if (letter == 'x') session.debuglevel = static_cast<int16_t>(std::atoi(scan.value));
  }
  if (scan.index < argc && std::strcmp(argv[scan.index], "-") == 0) ++scan.index;
  if (scan.index >= argc) return usage_error("uux", "a neighbour and a command are needed", kUsage);
  char** operands = argv + scan.index;
  int count = argc - scan.index;
  // The whole command as one argument, as Taylor UUCP's users write it
  // ('taylor!rmail root'): its words are the command's.
  char whole[kXferTextSize];
  char* words[kMaxWords];
  if (count == 1 && std::strpbrk(operands[0], " \t") != nullptr) {
    if (std::snprintf(whole, sizeof whole, "%s", operands[0]) >= static_cast<int>(sizeof whole))
      return usage_error("uux", "the command is too long", kUsage);
    count = split_words(whole, words, kMaxWords);
    operands = words;
  }
  char neighbour[kNeighbourNameSize];
  const char* name = split_address(operands[0], neighbour);
  if (name == nullptr || !is_one_word(name))
    return usage_error("uux", "the command must be NEIGHBOUR!COMMAND", kUsage);
  char command[kXferTextSize];
  int used = std::snprintf(command, sizeof command, "%s", name);
  for (int i = 1; i < count; ++i) {
    if (!is_one_word(operands[i])) return usage_error("uux", "an argument must be one word without blanks", kUsage);
    used += std::snprintf(command + used, sizeof command - static_cast<size_t>(used), " %s", operands[i]);
    if (used >= static_cast<int>(sizeof command)) return usage_error("uux", "the command is too long", kUsage);
  }
  char saved[kSavedDirSize];
  int status = enter_spool_for(neighbour, saved, "uux");
  if (status != kExitOk) return status;
  char user[kUserNameSize];
  user_login(user, sizeof user);
  char job[kDosNameSize];
  long bytes = queue_command(neighbour, dos_stdin(), command, user, job, "uux");
  dos_chdir(saved);
  if (bytes < 0) return kExitBadSetting;
  dos_fprintf(dos_stdout(), "uux: queued %s: %s!%s (%ld bytes of input)\n", job, neighbour, command, bytes);
  return kExitOk;
}
