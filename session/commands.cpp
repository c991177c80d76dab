// The node's commands under its own name. An installed node has its
// commands in UUNODE_COMMANDS_DIR (relative to the directory of the node's
// program: bin/../libexec/uunode); in a build tree, which a CMakeCache.txt
// beside the program marks, they are built next to it.
#include "session/commands.h"

#include <cstdio>
#include <cstring>

#include "local/status.h"
#include "platform/dos.h"

#ifndef UUNODE_COMMANDS_DIR
#define UUNODE_COMMANDS_DIR "../libexec/uunode"
#endif

namespace {

constexpr int kPathSize = 4096;

// A command's name is a word of lower-case letters: never a path.
bool is_command_name(const char* word) {
  if (word == nullptr || word[0] == '\0' || std::strlen(word) > 16) return false;
  for (const char* p = word; *p; ++p)
    if (*p < 'a' || *p > 'z') return false;
  return true;
}

// The directory the commands are in, into dir (kPathSize bytes): 0 or -1.
int commands_dir(char* dir) {
  char program[kPathSize];
  if (dos_program_path(program, sizeof program) != 0) return -1;
  char* slash = std::strrchr(program, '/');
  if (slash == nullptr) return -1;
  *slash = '\0';
  char marker[kPathSize];
  std::snprintf(marker, sizeof marker, "%s/CMakeCache.txt", program);
  bool build_tree = dos_host_path_kind(marker) == HostPathKind::file;
  int n = std::snprintf(dir, kPathSize, build_tree ? "%s" : "%s/" UUNODE_COMMANDS_DIR, program);
  return n < kPathSize ? 0 : -1;
}

// Taylor UUCP's commands that the node has under other names: a user who
// types one is told which, instead of being given a usage error for an
// argument. (uucp, uux, uuto and uupick have the same names here.)
struct TaylorName {
  const char* taylor;
  const char* node;
};
constexpr TaylorName kTaylorNames[] = {
    {"uustat", "uunode uuq (-k JOB to cancel, -r JOB to rejuvenate)"},
    {"uulog", "uunode uuq -l [NEIGHBOUR]"},
    {"uuname", "uunode uuq -n"},
    {"uuchk", "uunode uucheck"},
    {"cu", "uunode uuterm"},
    {"uucico", "uunode -s NEIGHBOUR (or -r0 to answer)"},
    {"uuxqt", "the job pass at the end of every uunode run"},
};

void refuse_taylor_name(const char* word) {
  for (const TaylorName& name : kTaylorNames) {
    if (std::strcmp(word, name.taylor) != 0) continue;
    dos_fprintf(dos_stderr(), "uunode: %s is Taylor UUCP's command; the node's is %s\n", word, name.node);
    dos_exit(kExitUsage);
  }
}

}  // namespace

int run_named_command(int argc, char** argv) {
  if (argc < 2 || !is_command_name(argv[1]) || std::strcmp(argv[1], "uunode") == 0) return 0;
  refuse_taylor_name(argv[1]);
  char dir[kPathSize];
  char path[kPathSize];
  if (commands_dir(dir) != 0) return 0;
  if (std::snprintf(path, sizeof path, "%s/%s", dir, argv[1]) >= kPathSize || dos_host_path_kind(path) != HostPathKind::file) return 0;
  dos_exec(path, argv + 1);
  dos_fprintf(dos_stderr(), "uunode: can't run %s (%s): %s\n", argv[1], path, std::strerror(dos_errno()));
  return -1;
}
