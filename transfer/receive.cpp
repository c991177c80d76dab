// Receiving files and switching roles: the neighbour's commands one at a
// time, its data written as received, "SY"/"CY" replies, and the hang-up
// exchange "H", "HN", "HY".
#include "transfer/receive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "proto/protocols.h"
#include "local/entry.h"
#include "local/calls.h"
#include "local/features.h"
#include "local/host.h"
#include "local/log.h"
#include "local/names.h"
#include "local/shown.h"
#include "transfer/incoming.h"
#include "transfer/command.h"
#include "transfer/file_check.h"
#include "transfer/message.h"
#include "transfer/notify.h"
#include "transfer/partial.h"
#include "transfer/progress.h"
#include "transfer/queued.h"
#include "transfer/own_names.h"
#include "transfer/received.h"
#include "transfer/send.h"
#include "transfer/spool.h"

namespace {

// An E command's nine fields, the check's three (crc32c=, good=, upto=) and
// the first words of its command: the rest of the command is taken from the
// command's text.
constexpr int kMaxWords = 14;
// Names tried for a whole file: each is one that was free a moment ago,
// so only other runs storing files at the same moment take them first.
constexpr int kMaxNamings = 10;

// What the receiving side holds of the file being received. It is begun
// afresh for each command the neighbour gives and at the start of each
// call, so nothing of a file cut off, refused or of an earlier call (an E
// command's job above all) reaches the next file.
struct Receiving {
  // The host's error when a block could not be written whole (0 while
  // every block was): the file is then refused at its end instead of
  // confirmed.
  int write_error = 0;
  // The file is written in the spool's directory for incoming files and
  // takes its name only once it is whole: a run killed in the middle of a
  // file leaves no cut file where the job pass or the user looks, and two
  // runs receiving at once never write one file.
  char path[kXferTextSize] = "";
  // True while the file is a partial kept for the next call (path is then
  // its data file): a call cut off leaves it.
  bool partial = false;
  // The command and user of an E command whose data this is (empty for an
  // S command).
  char job_command[kCommandSize] = "";
  char job_user[kXferTextSize] = "";
  // The spool name the file came as (empty for a file of the public
  // directory, which no job looks up).
  char spool_name[kXferTextSize] = "";
  // The user to tell once the file is stored, when the S command asks for
  // a notice (empty: none), with its sender and the name it was sent to.
  char notify[kXferTextSize] = "";
  char sender[kXferTextSize] = "";
  char asked[kXferTextSize] = "";
  // The size the file was offered with (-1: none), and the bytes it holds
  // so far, those of a partial it goes on from included. Data past the size
  // is not written, and the file is refused at its end.
  long offered = -1;
  long bytes = 0;
  // From a neighbour that checks whole files: the check its command
  // carried (checked), and the one of the bytes stored, from the first.
  bool checked = false;
  uint32_t expected = 0;
  FileCheck check;
  bool held_unread = false;  // the bytes held from an earlier call could not be read back
  // The bytes of a file refused as damaged that its sender proved good
  // (-1: it says nothing of them), and the end of what it sends again when
  // the bytes after it are good too (-1: none; span: they are kept and
  // this is written over the partial in between).
  long good = -1;
  long upto = -1;
  bool span = false;
};

Receiving receiving;

// The destination as the neighbour gave it, "~/" and a trailing '/'
// expanded, LF removed (the traces are those of the receive steps).
void expand_destination(char* path, const char* source, const char* destination) {
  logmsg(kLogSteps, "rfile: receive file \"%s\"", destination);
  if (strncmp(destination, "~/", 2) == 0)
    snprintf(path, kCommandSize, "%s%s", settings.pubdir, destination + 1);
  else
    snprintf(path, kCommandSize, "%s", destination);
  logmsg(kLogSteps, "rfile: receive file \"%s\"", path);
  size_t length = strlen(path);
  if (length > 0 && path[length - 1] == '\n') path[--length] = '\0';
  if (length > 0 && path[length - 1] == '/') {
    // Traces of the receive steps, on the error output only when those
    // steps are logged: a caller's console is no place for them.
    if (log_wants(kLogSteps)) dos_fprintf(dos_stderr(), "rfile: fromfile %s\n", Shown(source).text);
    const char* slash = strrchr(source, '/');
    const char* component = slash != nullptr ? slash + 1 : source;
    if (log_wants(kLogSteps)) dos_fprintf(dos_stderr(), "rfile: dironly add   %s\n", Shown(component).text);
    snprintf(path + length, static_cast<size_t>(kCommandSize) - length, "%s", component);
  }
  logmsg(kLogSteps, "rfile: receive file \"%s\"", path);
}

// The last component of a path, after its last '/' or '\\'.
const char* last_component(const char* path) {
  const char* last = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

bool has_parent_step(const char* name) {
  for (const char* p = name; (p = strstr(p, "..")) != nullptr; p += 2) {
    bool starts = p == name || p[-1] == '/' || p[-1] == '\\';
    bool ends = p[2] == '\0' || p[2] == '/' || p[2] == '\\';
    if (starts && ends) return true;
  }
  return false;
}

// The answer to a command this node does not carry out: a request for a
// file of this node ("R"), an execute command with a file ("E"), a remote
// execution request ("X"); any other letter gets its own letter and "N".
// Each is a lasting refusal, so the neighbour drops that command and goes
// on with its other work in the same call.
void refusal_for(const char* letter, char* reply) {
  static const char* const kRefusals[][2] = {{"R", "RN2"}, {"E", "EN2"}, {"X", "XN"}};
  for (const auto& refusal : kRefusals) {
    if (strcmp(letter, refusal[0]) == 0) {
      snprintf(reply, 8, "%s", refusal[1]);
      return;
    }
  }
  snprintf(reply, 8, "%.1sN", letter);
}

// The local path of a file the neighbour puts into the public directory:
// each component of what it asked for ("receive/user/taylor/bin.dat", as
// uuto sends) becomes a directory or file name of its own below PUBDIR,
// kept when it is already 8.3 and mapped otherwise. Empty and "."
// components add nothing. False when a component names a device or the
// path does not fit.
bool public_receive_path(const char* asked) {
  int used = snprintf(session.recv_local, sizeof session.recv_local, "%s", settings.pubdir);
  bool named = false;
  for (const char* p = asked; *p != '\0';) {
    size_t length = strcspn(p, "/\\");
    char component[kXferTextSize], local[kDosNameSize];
    snprintf(component, sizeof component, "%.*s", static_cast<int>(length), p);
    p += length + strspn(p + length, "/\\");
    if (component[0] == '\0' || strcmp(component, ".") == 0) continue;
    public_name(local, component);
    if (local[0] == '\0' || names_a_device(local)) return false;
    used += snprintf(session.recv_local + used, sizeof session.recv_local - static_cast<size_t>(used), "\\%s", local);
    if (used >= static_cast<int>(sizeof session.recv_local)) return false;
    named = true;
  }
  return named;
}

// The local name of a received file. The neighbour names it, so it must
// never reach outside the spool directory (or, for "~/", the public
// directory): an absolute name, a drive letter or a ".." step is refused
// (false). In the spool only the last component of the path counts: it is
// mapped with dos_name and stored flat. In the public directory the
// directories it names are kept (public_receive_path).
bool local_receive_name(const char* destination, const char* path) {
  bool is_public = strncmp(destination, "~/", 2) == 0;
  size_t prefix = is_public ? strlen(settings.pubdir) : 0;
  const char* asked = path + (prefix < strlen(path) ? prefix : strlen(path));
  if (is_public) asked += strspn(asked, "/");
  if (asked[0] == '/' || asked[0] == '\\' || strchr(asked, ':') != nullptr || has_parent_step(asked)) {
    snprintf(session.recv_local, sizeof session.recv_local, "%s", path);
    return false;
  }
  if (is_public) return public_receive_path(asked);
  char local[kDosNameSize];
  dos_name(local, last_component(asked));
  int written = snprintf(session.recv_local, sizeof session.recv_local, "%s", local);
  bool fits = written < static_cast<int>(sizeof session.recv_local);
  return fits && local[0] != '\0' && !names_a_device(local) && !is_own_spool_name(local);
}

// The directories of a file for the public directory made as needed (the
// path is confined to PUBDIR by local_receive_name), and the file's place
// tried: 0 when the file can be stored there (it is not there yet, or is a
// file), else the host's error: a symbolic link in the way (ELOOP, the
// node follows none below its directories), a file where a directory is
// needed (ENOTDIR), a full disk (ENOSPC), ...
int reach_destination(bool in_spool) {
  int made = 0;  // the first directory that could not be made, and why
  size_t first = in_spool ? strlen(session.recv_local) : strlen(settings.pubdir) + 1;
  for (size_t i = first; session.recv_local[i] != '\0'; ++i) {
    if (session.recv_local[i] != '\\') continue;
    char dir[kXferTextSize];
    snprintf(dir, sizeof dir, "%.*s", static_cast<int>(i), session.recv_local);
    if (dos_mkdir(dir) != 0 && dos_errno() != EEXIST && made == 0) made = dos_errno();
  }
  int handle = dos_open(session.recv_local, DOS_RDONLY, 'b');
  if (handle >= 0) {
    dos_close(handle);
    return 0;
  }
  // A directory under the file's name: the file takes a free name beside it.
  if (dos_errno() == EACCES) return 0;
  return dos_errno() == ENOENT ? made : dos_errno();
}

// Errors of a destination that no later call will make either: the
// neighbour is told so at once, and goes on with its other files.
bool is_lasting(int error) { return error == ELOOP || error == ENOTDIR || error == ENAMETOOLONG; }

const char* lasting_reason(int error) {
  return error == ELOOP ? "a symbolic link is in the way" : strerror(error);
}

// Closes and removes the file being received when it cannot be finished:
// the sender keeps its copy without "CY" and sends it again, while a cut
// file left in the spool would be taken for a whole one (a cut execute file
// runs its command with cut words).
// A partial of a neighbour that can go on with it stays for the next
// call, unless a block of it could not be written.
void drop_received_file() {
  progress_end();
  if (!receiving.partial)
    dos_unlink(receiving.path);
  else if (receiving.write_error != 0)
    drop_partial(receiving.path);
  dos_close(session.xfer_handle);
  session.xfer_handle = -1;
}

// True when the two files hold the same bytes.
bool same_content(const char* a, const char* b) {
  int fa = dos_open(a, DOS_RDONLY, 'b'), fb = dos_open(b, DOS_RDONLY, 'b');
  bool same = fa >= 0 && fb >= 0;
  char block_a[256], block_b[256];
  while (same) {
    int na = dos_read(fa, block_a, sizeof block_a), nb = dos_read(fb, block_b, sizeof block_b);
    same = na == nb && na >= 0 && memcmp(block_a, block_b, static_cast<size_t>(na > 0 ? na : 0)) == 0;
    if (na <= 0) break;
  }
  if (fa >= 0) dos_close(fa);
  if (fb >= 0) dos_close(fb);
  return same;
}

// The whole file takes its name, which it never replaces, not even when
// another run stores a file under it at the same moment: when the name is
// taken by a file with other bytes (two names that meet in the 8.3
// mapping, "D.tayloraN0001" and "D.tayloraN1001"), it takes a free name,
// and a spool file is noted so that its job finds it. A file with the same
// bytes is the same file sent again (its "CY" was lost with a broken call):
// the one there stays. 0 or -1.
int name_received_file() {
  // A spool file sent again may have been stored under a free name.
  char noted[kDosNameSize] = "";
  if (receiving.spool_name[0] != '\0') received_local_name(noted, receiving.spool_name);
  if (noted[0] != '\0' && strcmp(noted, session.recv_local) != 0 && file_exists(noted) &&
      same_content(receiving.path, noted))
    snprintf(session.recv_local, sizeof session.recv_local, "%s", noted);
  char asked[kXferTextSize];
  snprintf(asked, sizeof asked, "%s", session.recv_local);
  bool settled = false;  // stored under its name by this run
  int tries = 0;
  for (;; ++tries) {
    if (tries == kMaxNamings) return -1;
    if (file_exists(session.recv_local) && same_content(receiving.path, session.recv_local)) {
      dos_unlink(receiving.path);
      break;
    }
    settled = settle_incoming(session.xfer_handle, receiving.path, session.recv_local) == 0;
    if (settled) break;
    // Free names are sought beside the name asked for, never beside one
    // tried already: another run's file under "same~1.dat" makes the next
    // try "same~2.dat", not "same~1~1.dat".
    if (dos_errno() != EEXIST) return -1;
    snprintf(session.recv_local, sizeof session.recv_local, "%s", asked);
    if (!free_received_name(session.recv_local)) return -1;
  }
  if (strcmp(asked, session.recv_local) != 0)
    logmsg(kLogCall, "%s is taken: the file is stored as %s", asked, session.recv_local);
  if (receiving.spool_name[0] == '\0' || note_received_name(receiving.spool_name, session.recv_local) == 0) return 0;
  // A file under a free name that its note does not tell of would never
  // find its job: it is not confirmed, and the sender sends it again.
  if (settled) dos_rename(session.recv_local, receiving.path);
  return -1;
}

// Ends the file being received: written whole, under its final name, and
// on the disk. 0, or -1 with the host's error in error (the file is then
// gone, but for a copy that had its final name and could not be closed).
int finish_received_file(int* error) {
  bool stored = receiving.write_error == 0 && name_received_file() == 0;
  *error = receiving.write_error != 0 ? receiving.write_error : dos_errno();
  if (!stored && receiving.partial)
    drop_partial(receiving.path);
  else if (!stored)
    dos_unlink(receiving.path);
  bool closed = dos_close(session.xfer_handle) == 0;
  if (stored && !closed) *error = dos_errno();
  session.xfer_handle = -1;
  return stored && closed ? 0 : -1;
}

}  // namespace

void begin_transfers() {
  receiving = Receiving{};
  begin_sending();
  release_held_files();
  expire_partials();
}

char start_slave_link() {
  begin_transfers();
  return protocol.pktopen() == 0 ? 'F' : 0;
}

namespace {

enum class Taken { file, refused, cannot_create, failed };

// Refuses a command it does not carry out; refused, or failed when the
// refusal cannot be sent.
Taken refuse(const char* reply, const char* what, const char* name) {
  logmsg(kLogCall, "%s %s refused (%s)", what, name, reply);
  return send_message(reply, session.recv_buffer) == 0 ? Taken::refused : Taken::failed;
}

Taken cannot_create() {
  char shown[kXferTextSize + 128];
  path_for_user(shown, sizeof shown, session.recv_local);
  logmsg(kLogCall, "cannot create %s: %s", shown, failure_text());
  return Taken::cannot_create;
}

// A file offered with its size must fit in what its directory's drive has
// free, or it is refused before any byte comes, with the answer a sender
// takes as "not now" (it keeps the file queued and offers it again on a
// later call). A size not given, or free space not known, is no refusal.
bool room_for(long size, const char* directory) {
  if (size < 0) return true;
  long long free_bytes = dos_disk_free(directory);
  if (free_bytes < 0 || size <= free_bytes) return true;
  logmsg(kLogCall, "no room for %s: %ld bytes offered, %lld free; the neighbour is to try later",
         session.recv_local, size, free_bytes);
  return false;
}

// The fields after the size's: the check of the file from a neighbour
// that checks whole files, then, for a file sent again after a damaged
// reply, the bytes proven good before what comes again and the end of it
// when the rest is good too. The number of fields these take.
int check_fields(char* const* words, int count) {
  uint32_t check = 0;
  if ((session.peer_features & kFeatureWholeCheck) == 0 || !offered_check(words, count, &check)) return 0;
  if (count <= kFieldCheck + 1 || read_good(words[kFieldCheck + 1]) < 0) return 1;
  return count > kFieldCheck + 2 && read_upto(words[kFieldCheck + 2]) >= 0 ? 3 : 2;
}

// The bytes proven good the command gives, or -1; and the end of what
// comes again, or -1.
long good_of(char* const* words, int count) {
  return check_fields(words, count) >= 2 ? read_good(words[kFieldCheck + 1]) : -1;
}
long upto_of(char* const* words, int count) {
  return check_fields(words, count) == 3 ? read_upto(words[kFieldCheck + 2]) : -1;
}

// The field an E command's command line begins at: after the size and the
// fields of the check.
int job_field(char* const* words, int count) { return kFieldSize + 1 + check_fields(words, count); }

// The file being received is written to a temporary of its own (or, from a
// neighbour that can go on with a file cut off, to its partial, resumed
// when it is the same file): the handle in xfer_handle, the path in
// receiving.path. The bytes already held, or -1 when it cannot be created.
long open_receiving_file(char** words, int count, long size) {
  receiving.partial = false;
  if ((session.peer_features & kFeatureRestart) != 0 && size >= 0 && count > kFieldTemp) {
    PartialKey key{session.remote_name, words[kFieldTemp], words[kFieldFrom], words[kFieldTo], size};
    int handle = -1;
    // A partial refused as damaged has the span its sender did not prove
    // good written again, or goes on from the bytes it proved good, the
    // rest cut off.
    long held = -1;
    if (receiving.good >= 0 && receiving.upto > receiving.good)
      held = open_partial_span(key, &handle, receiving.path, receiving.good, receiving.upto);
    receiving.span = held >= 0;
    if (!receiving.span) held = open_partial(key, &handle, receiving.path, receiving.good);
    if (held >= 0) {
      receiving.partial = true;
      session.xfer_handle = static_cast<int16_t>(handle);
      return held;
    }
  }
  session.xfer_handle =
      static_cast<int16_t>(create_incoming(receiving.path, static_cast<int>(sizeof receiving.path)));
  return session.xfer_handle == -1 ? -1 : 0;
}

// The check a neighbour that checks whole files gave in its command. The
// bytes held from a call cut off count from the first: they are read back
// (a file whose held bytes cannot be read does not pass its check, and is
// sent again from its start).
void take_check(char** words, int count, long held) {
  if ((session.peer_features & kFeatureWholeCheck) == 0 || !offered_check(words, count, &receiving.expected)) return;
  receiving.checked = true;
  if (held <= 0 || receiving.span) return;
  int reading = dos_open(receiving.path, DOS_RDONLY, 'b');
  receiving.held_unread = reading < 0 || check_add_file(receiving.check, reading, held) != 0;
  if (reading >= 0) dos_close(reading);
}

// True when the file can be stored: its name is free, or a free name
// beside it is.
bool has_free_name(const char* local) {
  if (presence_of(local) == Presence::absent) return true;
  char probe[kXferTextSize];
  snprintf(probe, sizeof probe, "%s", local);
  return free_received_name(probe);
}

// An S command: the file is created under a temporary name and "SY" sent.
// A name the node will not store (outside its directories, a device, a
// file of its own) is refused for good with "SN2": the neighbour passes
// that file over and sends the rest. A file that cannot be created gets no
// answer (cannot_create): the transfers end and the neighbour keeps it.
Taken take_file(char** words, int count) {
  // The refusals and the acceptance carry the command's letter ("SN2",
  // "EY").
  char letter = words[0][0];
  char lasting[4] = {letter, 'N', '2', '\0'}, busy[4] = {letter, 'N', '4', '\0'}, not_now[4] = {letter, 'N', '6', '\0'};
  if (count < 3) return refuse(lasting, "File", count == 2 ? words[1] : "(no name)");
  const char* source = words[1];
  char path[kCommandSize];
  expand_destination(path, source, words[2]);
  bool safe = local_receive_name(words[2], path);
  logmsg(kLogSteps, "rfile: receive file \"%s\"", session.recv_local);
  bool in_spool = strncmp(words[2], "~/", 2) != 0;
  snprintf(receiving.spool_name, sizeof receiving.spool_name, "%s", in_spool ? last_component(path) : "");
  if (!safe || !neighbour_may_use(receiving.spool_name, session.remote_name))
    return refuse(lasting, "File", words[2]);
  int unreachable = reach_destination(in_spool);
  if (is_lasting(unreachable)) {
    char shown[kXferTextSize + 128];
    path_for_user(shown, sizeof shown, session.recv_local);
    logmsg(kLogCall, "cannot create %s: %s", shown, lasting_reason(unreachable));
    return refuse(lasting, "File", words[2]);
  }
  if (unreachable != 0) {
    logmsg(kLogCall, "cannot create %s: %s", session.recv_local, strerror(unreachable));
    return Taken::cannot_create;
  }
  // Every free name beside a taken one in use (a neighbour sending file
  // after file under one spool name): "SN4", which a neighbour takes for
  // "not now", keeps the file there for a later call and goes on with the
  // others, while an unanswered command would end the call for good.
  if (!has_free_name(session.recv_local)) {
    logmsg(kLogCall, "%s and every free name beside it are taken", session.recv_local);
    return refuse(busy, "File", words[2]);
  }
  // A neighbour that writes sizes (its start-up bits say so) means its
  // ninth field as one; another's extra fields are no size.
  long size = -1;
  if (offered_size(words, count, &size) != 0 && (session.peer_features & kFeatureSize) != 0) {
    logmsg(kLogCall, "%s is offered with a size that is no number of bytes: %s", words[2], words[kFieldSize]);
    return refuse(lasting, "File", words[2]);
  }
  if (!room_for(size, in_spool ? "." : settings.pubdir)) return refuse(not_now, "File", words[2]);
  if (keep_queued_file(session.recv_local) != 0) return cannot_create();
  receiving.good = good_of(words, count);
  receiving.upto = upto_of(words, count);
  long held = open_receiving_file(words, count, size);
  if (held < 0) return cannot_create();
  take_check(words, count, held);
  receiving.write_error = 0;
  if (letter == 'S' && count > kFieldNotify && asks_for_notice(words[kFieldOptions])) {
    snprintf(receiving.notify, sizeof receiving.notify, "%s", words[kFieldNotify]);
    snprintf(receiving.sender, sizeof receiving.sender, "%s", words[kFieldUser]);
    snprintf(receiving.asked, sizeof receiving.asked, "%s", words[2]);
  }
  receiving.offered = size;
  receiving.bytes = held;
  logmsg(kLogCall, "Receiving %s as %s", source, session.recv_local);
  if (receiving.span)
    logmsg(kLogCall, "bytes %ld to %ld of %ld come again", held, receiving.upto, size);
  else if (held > 0)
    logmsg(kLogCall, "going on from byte %ld of %ld", held, size);
  progress_start(source, size);
  if (held > 0) progress_add(held);
  char reply[24];
  resume_reply(reply, sizeof reply, letter, held);
  if (send_message(reply, session.recv_buffer) == 0) return Taken::file;
  drop_received_file();
  return Taken::failed;
}

// The text of a command from its nth field on (fields counted from 0),
// or "" when it has fewer.
const char* text_after_fields(const char* line, int n) {
  const char* p = line + strspn(line, " \t");
  for (int i = 0; i < n && *p != '\0'; ++i) {
    p += strcspn(p, " \t");
    p += strspn(p, " \t");
  }
  return p;
}

// A command line that stays one line of the execute file written for it:
// a line end or another control character in it would add lines of the
// neighbour's choosing (an input file, an output file), and DEL or a
// terminal's controls would reach whoever reads the job. A tab is a blank
// between words, as the job pass reads it.
bool is_one_line(const char* command) {
  for (const char* p = command; *p != '\0'; ++p) {
    auto byte = static_cast<unsigned char>(*p);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return false;
  }
  return true;
}

// A word of an E command that goes into the execute file written for it:
// a name and nothing more, no control byte.
bool is_plain_name(const char* word) {
  for (const char* p = word; *p != '\0'; ++p)
    if (!is_name_byte(*p)) return false;
  return word[0] != '\0';
}

// A data file of the spool ("D.taylorN0001"): the only file an execute
// command brings, which its job reads as its input, named in the execute
// file's F and I lines (whose it is, the receiving of the file checks as
// for S); no directory of any kind, DOS's backslash and drive included.
bool is_spool_data_name(const char* name) {
  return strncmp(name, "D.", 2) == 0 && strpbrk(name, "/\\:") == nullptr && is_plain_name(name);
}

// An E command: a data file that comes with the command to run on it, as
// the two files of a job would (the data, then an execute file naming it
// as its input). The data is received as for S; once it is whole, the
// execute file is written as the neighbour would have sent it, under the
// name it would have had ("X." for "D."), and the job pass runs it with
// the same checks as any job of the neighbour's.
Taken take_job(char** words, int count, const char* command) {
  snprintf(receiving.job_command, sizeof receiving.job_command, "%s", command);
  snprintf(receiving.job_user, sizeof receiving.job_user, "%s", words[kFieldUser]);
  return take_file(words, count);
}

// Writes the execute file of an E command's job, once its data is stored
// under receiving.spool_name, through an incoming file of its own. 0 or -1.
int store_job_file() {
  char data[kXferTextSize];
  snprintf(data, sizeof data, "%s", receiving.spool_name);
  snprintf(receiving.spool_name, sizeof receiving.spool_name, "X.%s", data + 2);
  dos_name(session.recv_local, receiving.spool_name);
  receiving.partial = false;
  session.xfer_handle =
      static_cast<int16_t>(create_incoming(receiving.path, static_cast<int>(sizeof receiving.path)));
  if (session.xfer_handle == -1) return -1;
  char text[kCommandSize + 2 * kXferTextSize + 32];
  int n = snprintf(text, sizeof text, "U %s %s\nF %s\nI %s\nC %s\n", receiving.job_user, session.remote_name, data,
                   data, receiving.job_command);
  receiving.write_error = 0;
  if (n < 0 || n >= static_cast<int>(sizeof text) ||
      dos_write(session.xfer_handle, text, static_cast<unsigned>(n)) != n)
    receiving.write_error = dos_errno() != 0 ? dos_errno() : EIO;
  int error = 0;
  return finish_received_file(&error);
}

// True when the data has run past the size the file was offered with.
bool runs_past_offer() { return receiving.offered >= 0 && receiving.bytes > receiving.offered; }

// A file whose data ran past its offer is not the file offered (a sender
// that went on from byte 0 after "SY 0xc80", a file that grew as it was
// sent): nothing of it is kept, a partial included, and it is refused with
// "CN5", which a sender takes as this file's failure; the call goes on.
char refuse_past_offer() {
  logmsg(kLogCall, "%s: %ld bytes came of the %ld offered: refused (CN5)", session.recv_local, receiving.bytes,
         receiving.offered);
  if (receiving.partial) drop_partial(receiving.path);
  else dos_unlink(receiving.path);
  dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  receiving = Receiving{};
  return send_message("CN5", session.recv_buffer) == 0 ? 'F' : 0;
}

// A span written again into a partial: the check is of the whole file as
// it now stands, read back, and the span must have come whole.
void check_written_span() {
  receiving.check = FileCheck{};
  int reading = dos_open(receiving.path, DOS_RDONLY, 'b');
  receiving.held_unread = reading < 0 || check_add_file(receiving.check, reading, -1) != 0 ||
                          receiving.bytes != receiving.upto;
  if (reading >= 0) dos_close(reading);
}

// A file whose bytes do not give the check its sender gave: damaged on the
// way (the 'g' checksum misses most changes of a block's first byte).
bool arrived_damaged() {
  if (!receiving.checked) return false;
  if (receiving.span) check_written_span();
  uint32_t got = check_value(receiving.check);
  if (got == receiving.expected && !receiving.held_unread) return false;
  logmsg(kLogCall, "%s arrived damaged (its check %08x, the sender's %08x): asked for it again", session.recv_local,
         static_cast<unsigned>(got), static_cast<unsigned>(receiving.expected));
  return true;
}

// A damaged file is refused with the checks of its pieces, and its partial
// (from a neighbour that goes on with files cut off) is kept: its sender
// tells which first pieces agree and sends it again from there, in this
// call, and the partial is cut back to them. A file that is no partial is
// not kept: it comes again from its first byte.
char refuse_damaged() {
  dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  char reply[kCommandSize];
  snprintf(reply, sizeof reply, "%s", kDamagedReply);
  int reading = receiving.partial ? dos_open(receiving.path, DOS_RDONLY, 'b') : -1;
  if (reading >= 0) {
    damaged_reply(reply, sizeof reply, reading);
    dos_close(reading);
  } else {
    if (receiving.partial) drop_partial(receiving.path);
    dos_unlink(receiving.path);
  }
  ++call_tally.files_damaged;
  return send_message(reply, session.recv_buffer) == 0 ? 'F' : 0;
}

// A command longer than the node takes is refused before anything of it
// is taken, for good ("SN2", "EN2"; another letter's own refusal): it would
// be as long on the next call. 0, or -1 when the link is gone.
int refuse_too_long(const char* command) {
  char letter[2] = {command[0], '\0'}, reply[8];
  if (letter[0] == 'S' || letter[0] == 'E')
    snprintf(reply, sizeof reply, "%cN2", letter[0]);
  else
    refusal_for(letter, reply);
  logmsg(kLogCall, "Command of more than %d characters refused (%s): %.64s...", kCommandSize - 1, reply, command);
  return send_message(reply, session.recv_buffer);
}

}  // namespace

char rfile() {
  logmsg(kLogSteps, "rfile entered");
  for (;;) {
    char command[kCommandSize];
    char* words[kMaxWords];
    bool too_long = false;
    int last_length = get_message(command, session.recv_buffer, &too_long);
    if (last_length < 0) return 0;
    // Each command begins its file afresh: nothing of one cut off or
    // refused before it, above all no E command's job, carries over.
    receiving = Receiving{};
    if ((command[0] & 0x7f) == 'H') return 'C';
    if (too_long) {
      if (refuse_too_long(command) != 0) return 0;
      continue;
    }
    logmsg(kLogSteps, "rfile: buf %d \"%s\"", last_length, command);
    char original[kCommandSize];
    snprintf(original, sizeof original, "%s", command);
    int count = split_words(command, words, kMaxWords);
    if (count == 0) {
      logmsg(kLogCall, "cannot create (no name)");
      return 'A';
    }
    Taken taken;
    if (strcmp(words[0], "S") == 0) {
      taken = take_file(words, count);
    } else if (strcmp(words[0], "E") == 0 && count > job_field(words, count) && is_spool_data_name(words[kFieldTo]) &&
               is_plain_name(words[kFieldUser]) &&
               is_one_line(text_after_fields(original, job_field(words, count)))) {
      taken = take_job(words, count, text_after_fields(original, job_field(words, count)));
    } else {
      char reply[8];
      refusal_for(words[0], reply);
      bool request = strcmp(words[0], "R") == 0;
      taken = refuse(reply, request ? "Request for" : "Command", request && count > 1 ? words[1] : words[0]);
    }
    if (taken == Taken::file) return 'D';
    if (taken == Taken::cannot_create) return 'A';
    if (taken == Taken::failed) return 0;
  }
}

char receive_blocks() {
  int length = 0;
  if (protocol.pktget(session.recv_buffer, &length) != 0) {
    drop_received_file();
    return 0;
  }
  if (length > 0) {
    receiving.bytes += length;
    if (receiving.write_error == 0 && !runs_past_offer() &&
        dos_write(session.xfer_handle, session.recv_buffer, static_cast<unsigned>(length)) != length)
      receiving.write_error = dos_errno() != 0 ? dos_errno() : EIO;
    check_add(receiving.check, session.recv_buffer, length);
    call_tally.bytes_received += length;
    progress_add(length);
    return 'D';
  }
  progress_end();
  if (runs_past_offer()) return refuse_past_offer();
  if (arrived_damaged()) return refuse_damaged();
  int error = 0;
  if (finish_received_file(&error) != 0) {
    // "CY" would make the sender delete its only copy, and a refusal ("CN")
    // makes a Unix sender give the file up for good: the partial file is
    // removed and the transfers end unanswered (the hang-up follows), so the
    // sender keeps its file for the next call.
    logmsg(kLogCall, "cannot write %s: %s", session.recv_local, strerror(error));
    return 0;
  }
  if (receiving.partial) drop_partial(receiving.path);
  receiving.partial = false;
  if (receiving.job_command[0] != '\0' && store_job_file() != 0) {
    logmsg(kLogCall, "cannot write the job of %s", session.recv_local);
    return 0;
  }
  if (send_message("CY", session.recv_buffer) != 0) return 0;
  ++call_tally.files_received;
  logmsg(kLogCall, "transfer complete");
  if (receiving.notify[0] != '\0')
    note_stored_notice(receiving.notify, receiving.sender, receiving.asked, session.recv_local);
  return 'F';
}

char switch_modes() {
  if (send_message("H", session.send_buffer) != 0) return 0;
  char answer[kCommandSize];
  if (get_message(answer, session.send_buffer) < 0) return 0;
  logmsg(kLogDialogue, "Switch modes");
  return answer[0] != '\0' && answer[1] == 'N' ? 'G' : 'Y';
}

char answer_hangup() {
  char found = scandir();
  if (found == 'Q') return 'Y';
  if (found != 'S') return 'B';
  return send_message("HN", session.recv_buffer) == 0 ? 'B' : 0;
}

char close_link() {
  // A file still open here was not finished (a failed or refused transfer):
  // its handle is released; the file itself stays as it is.
  if (session.xfer_handle != -1) {
    dos_close(session.xfer_handle);
    session.xfer_handle = -1;
  }
  send_message("HY", session.recv_buffer, 2);
  protocol.pktclose();
  return 'P';
}
