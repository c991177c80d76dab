// uupick: the files neighbours sent to this user with uuto.
//
//   uupick [-s SENDER]                          list them, by sender
//   uupick -m DIR [-s SENDER] [SENDER/FILE...]  move them into DIR
//   uupick -k [-s SENDER] [SENDER/FILE...]      delete them
//
// They wait in PUBDIR\receive\USER\SENDER (USER: NAME up to its first
// blank), where uuto sends put them. Nothing is replaced: a file of that
// name in DIR stays, and the received one waits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/names.h"
#include "local/ndir.h"
#include "local/options.h"
#include "local/status.h"

namespace {

// The DOS attribute bit of a directory. pick_all hands it to open_dir and tests it on each entry,
// so plain files lying beside the sender directories are passed over.
constexpr uint16_t kDirectoryBit = 0x10;
constexpr int kPathSize = 256;

constexpr const char kUsage[] =
    "usage: uupick [-s SENDER] [-m DIR | -k] [SENDER/FILE...]\n"
    "  The files neighbours sent you with uuto (they wait in\n"
    "  PUBDIR\\receive\\USER\\SENDER).\n"
    "  (none)    list them: sender, name, size\n"
    "  -s SENDER only the files of that neighbour (FILE may then be a name alone)\n"
    "  -m DIR    move the files named, or all, into DIR (a host path, or a DOS\n"
    "            path of the node's drive with a '\\'); a file there is not replaced\n"
    "  -k        delete the files named, or all of SENDER's\n"
    "  --help    this text\n"
    "Exit status: 0 done, 64 usage error, 255 a file could not be moved or\n"
    "deleted, or is not there (the message says which).\n";

enum class Pick { list, move, remove };

// Compares the text at the start of each element, so it serves both the rows of plain names in
// pick_all and the Entry records in pick_sender.
int by_name(const void* a, const void* b) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// What the command line asks for, filled in by main and passed through each step. receive_dir must
// be set before the first pick, as every path is built from it.
struct Request {
  Pick pick = Pick::list;
  // At first the -s text as typed; main then points it at the local form, which pick_all compares
  // with directory names.
  const char* sender = nullptr;  // all senders when null
  // Set by -m, and read only when pick is move.
  UserFile into{};
  char receive_dir[kPathSize];
  // Counted instead of ending the run, so one bad file does not hold up the others; main turns a
  // count above 0 into the exit status.
  int failures = 0;
};

// One component: no separator, no drive, no step up.
bool is_plain_name(const char* name) {
  // These names become parts of a path under the receive directory, and a separator or ".." would
  // lead out of it. The empty name is refused too: pick_named relies on that when no sender is
  // known.
  return name[0] != '\0' && std::strpbrk(name, "/\\:") == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

// A short write counts as a failure: with 4096 bytes read and 1000 written the result is -1. Both
// handles stay open for the caller to close.
int copy_bytes(int in, int out) {
  char block[4096];
  for (int n; (n = dos_read(in, block, sizeof block)) != 0;)
    if (n < 0 || dos_write(out, block, static_cast<unsigned>(n)) != n) return -1;
  return 0;
}

// The cause is taken from dos_errno(), so call this straight after the call that failed.
void fail(Request* request, const char* what, const char* path) {
  char shown[kPathSize + 80];
  path_for_user(shown, sizeof shown, path);
  dos_fprintf(dos_stderr(), "uupick: %s %s: %s\n", what, shown, std::strerror(dos_errno()));
  ++request->failures;
}

// Copies the received file into DIR under its name, then removes it. A
// file of that name in DIR is kept and the received one stays.
void move_file(Request* request, const char* path, const char* name) {
  // A copy, because the file's name is appended to the path below; request->into must stay the
  // bare directory for the next file.
  UserFile target = request->into;
  size_t length = std::strlen(target.path);
  // The name goes over the ending null: C:\IN and a.txt give C:\IN\a.txt, while a host directory
  // /tmp gives /tmp/a.txt.
  std::snprintf(target.path + length, sizeof target.path - length, "%s%s", target.on_host ? "/" : "\\", name);
  char shown[kPathSize + 80];
  user_file_text(shown, sizeof shown, target);
  int existing = open_user_file(target, DOS_RDONLY, 'b');
  if (existing >= 0) {
    dos_close(existing);
    dos_fprintf(dos_stderr(), "uupick: %s is there already; %s stays\n", shown, name);
    ++request->failures;
    return;
  }
  // The source is opened before the target is created, so one that cannot be read leaves no empty
  // file in DIR.
  int in = dos_open(path, DOS_RDONLY, 'b');
  if (in < 0) return fail(request, "can't read", path);
  int out = create_user_file(target, 0644, 'b');
  bool copied = out >= 0 && copy_bytes(in, out) == 0;
  dos_close(in);
  // A failed close also makes the copy a failed one, since the received file is deleted on the
  // strength of it.
  if (out >= 0 && dos_close(out) != 0) copied = false;
  if (!copied) {
    dos_fprintf(dos_stderr(), "uupick: can't write %s: %s\n", shown, std::strerror(dos_errno()));
    if (out >= 0) dos_unlink(target.path);
    ++request->failures;
    return;
  }
  // The removal comes last, so a failure before it leaves the received file in place. If the
  // removal itself fails, the file is in both places and a second move reports it as there
  // already.
  if (dos_unlink(path) != 0) return fail(request, "copied, but can't remove", path);
  dos_fprintf(dos_stdout(), "uupick: moved %s to %s\n", name, shown);
}

void pick_file(Request* request, const char* sender, const char* name, long size) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s\\%s\\%s", request->receive_dir, sender, name);
  switch (request->pick) {
    case Pick::list:
      dos_fprintf(dos_stdout(), "%s/%s  %ld byte%s\n", sender, name, size, size == 1 ? "" : "s");
      break;
    case Pick::move: move_file(request, path, name); break;
    case Pick::remove:
      if (dos_unlink(path) != 0) return fail(request, "can't delete", path);
      dos_fprintf(dos_stdout(), "uupick: deleted %s/%s\n", sender, name);
      break;
  }
}

// Every file of one sender's directory. The names are taken first: moving
// or deleting changes the directory being listed.
void pick_sender(Request* request, const char* sender) {
  constexpr int kMaxFiles = 512;
  struct Entry {
    char name[kDosNameSize];  // first: the entries sort by it
    long size;
  };
  // One table for all calls, refilled from the start each time; pick_file is done with it before
  // the next sender is read.
  static Entry entries[kMaxFiles];
  char dir_path[kPathSize];
  std::snprintf(dir_path, sizeof dir_path, "%s\\%s", request->receive_dir, sender);
  DirHandle* dir = open_dir(dir_path);
  // A directory that cannot be opened is passed over without a message or a counted failure.
  if (dir == nullptr) return;
  int count = 0;
  // The count is tested before read_dir, so no entry is read without a slot for it.
  for (DirEntry* e; count < kMaxFiles && (e = read_dir(dir)) != nullptr; ++count) {
    std::snprintf(entries[count].name, kDosNameSize, "%s", e->name);
    // The find buffer describes the entry just read, so the size must be taken before the next
    // read_dir.
    entries[count].size = static_cast<long>(dir->find_buffer.size);
  }
  close_dir(dir);
  std::qsort(entries, static_cast<size_t>(count), sizeof entries[0], by_name);
  for (int i = 0; i < count; ++i) pick_file(request, sender, entries[i].name, entries[i].size);
}

void pick_all(Request* request) {
  constexpr int kMaxSenders = 256;
  static char senders[kMaxSenders][kDosNameSize];
  int count = 0;
  DirHandle* dir = open_dir(request->receive_dir, kDirectoryBit);
  if (dir == nullptr) return;
  // is_plain_name drops "." and "..", which DOS lists as directories as well.
  for (DirEntry* e; count < kMaxSenders && (e = read_dir(dir)) != nullptr;)
    if ((dir->find_buffer.attribute & kDirectoryBit) != 0 && is_plain_name(e->name))
      std::snprintf(senders[count++], kDosNameSize, "%s", e->name);
  close_dir(dir);
  std::qsort(senders, static_cast<size_t>(count), sizeof senders[0], by_name);
  for (int i = 0; i < count; ++i)
    if (request->sender == nullptr || std::strcmp(senders[i], request->sender) == 0) pick_sender(request, senders[i]);
}

// A file named on the command line: SENDER/FILE, or FILE with -s.
int pick_named(Request* request, const char* operand) {
  char sender[kDosNameSize * 2], name[kDosNameSize * 2];
  // Split at the first slash: bob/a.txt is a.txt from bob, even when -s names another sender.
  // bob/x/y leaves x/y as the name, which is refused below.
  const char* slash = std::strchr(operand, '/');
  if (slash != nullptr)
    std::snprintf(sender, sizeof sender, "%.*s", static_cast<int>(slash - operand), operand);
  else
    std::snprintf(sender, sizeof sender, "%s", request->sender != nullptr ? request->sender : "");
  std::snprintf(name, sizeof name, "%s", slash != nullptr ? slash + 1 : operand);
  if (!is_plain_name(sender) || !is_plain_name(name))
    return usage_error("uupick", "name a file as SENDER/FILE (or FILE with -s SENDER)", kUsage);
  char local_sender[kDosNameSize], local_name[kDosNameSize], path[kPathSize];
  public_name(local_sender, sender);
  public_name(local_name, name);
  std::snprintf(path, sizeof path, "%s\\%s\\%s", request->receive_dir, local_sender, local_name);
  // The open shows that the file is there and gives its size for the listing. It is closed again
  // before pick_file moves or deletes the file.
  int handle = dos_open(path, DOS_RDONLY, 'b');
  if (handle < 0) {
    fail(request, "no file", path);
    // A missing file is only counted, so main goes on to the next operand; a malformed one returns
    // a usage error and ends the run.
    return kExitOk;
  }
  long size = dos_filelength(handle);
  dos_close(handle);
  pick_file(request, local_sender, local_name, size);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();
  static Request request;
  OptionScan scan = option_scan(argc, argv, "uupick");
  char saved[kSavedDirSize] = "C:\\";
  dos_getcwd(saved, sizeof saved);
  for (int letter; (letter = next_option(&scan, "s:m:k.")) != kOptionsEnd;) {
    int status = kExitOk;
    if (ends_command(letter, kUsage, &status)) return status;
    if (letter == 's') request.sender = scan.value;
    if (letter == 'k') request.pick = Pick::remove;
    if (letter == 'm') {
      request.pick = Pick::move;
      if (user_file(&request.into, scan.value, saved) != 0)
        return usage_error("uupick", "the directory's name is too long", kUsage);
    }
  }
  if (request.sender != nullptr && !is_plain_name(request.sender))
    return usage_error("uupick", "-s takes a neighbour's name", kUsage);
  // Without this check a bare -k would reach pick_all and delete the files of all senders.
  if (request.pick == Pick::remove && request.sender == nullptr && scan.index == argc)
    return usage_error("uupick", "-k needs the files, or -s SENDER for all of theirs", kUsage);
  char user[kUserNameSize], local_user[kDosNameSize];
  user_login(user, sizeof user);
  public_name(local_user, user);
  std::snprintf(request.receive_dir, sizeof request.receive_dir, "%s\\receive\\%s", settings.pubdir, local_user);
  char local_sender[kDosNameSize];
  if (request.sender != nullptr) {
    // Converted only after the check of the typed name above; local_sender lives until main
    // returns, so request.sender can point to it.
    public_name(local_sender, request.sender);
    request.sender = local_sender;
  }
  if (scan.index == argc) pick_all(&request);
  for (int i = scan.index; i < argc; ++i) {
    int status = pick_named(&request, argv[i]);
    if (status != kExitOk) return status;
  }
  return request.failures == 0 ? kExitOk : kExitBadSetting;
}
