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
    "usage: uucp [-t] [-x LEVEL] SOURCE... NEIGHBOUR!DEST\n"
    "  Queues each SOURCE file for NEIGHBOUR (a name of the systems file), to\n"
    "  arrive as DEST: ~/NAME is NAME in the neighbour's public directory, and\n"
    "  a DEST that ends in '/' takes each source's own name. The file leaves\n"
    "  with the next call to the neighbour (uunode -s NEIGHBOUR); uuq shows it.\n"
    "  -t        SOURCE is a DOS text file: CR LF goes as LF, a Ctrl-Z ends it\n"
    "            (without -t the file goes byte for byte)\n"
    "  -x LEVEL  debug level (default 1)\n"
    "  --help    this text\n"
    "Exit status: 0 queued, 64 usage error, 255 a file, setting or directory\n"
    "is wrong or missing (the message says which).\n";

const char* base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  return base;
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  session.debuglevel = 1;
  char translation = 'b';
  OptionScan scan = option_scan(argc, argv, "uucp");
  for (int letter; (letter = next_option(&scan, "t.x#")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    if (letter == 't') translation = 't';
    if (letter == 'x') session.debuglevel = static_cast<int16_t>(std::atoi(scan.value));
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
  char user[kUserNameSize];
  user_login(user, sizeof user);
  for (int i = scan.index; i < argc - 1 && status == kExitOk; ++i) {
    char source[kXferTextSize], name[kXferTextSize];
    if (user_path(source, sizeof source, saved, argv[i]) != 0 ||
        std::snprintf(name, sizeof name, "%s%s", dest, into_directory ? base_name(argv[i]) : "") >=
            static_cast<int>(sizeof name)) {
      dos_fprintf(dos_stderr(), "uucp: the name %s is too long\n", argv[i]);
      status = kExitUsage;
      break;
    }
    char job[kDosNameSize];
    long bytes = queue_file(neighbour, source, translation, name, user, job, "uucp");
    if (bytes < 0) {
      status = kExitBadSetting;
      break;
    }
    dos_fprintf(dos_stdout(), "uucp: queued %s: %s (%ld bytes) for %s!%s\n", job, argv[i], bytes, neighbour, name);
  }
  dos_chdir(saved);
  return status;
}
