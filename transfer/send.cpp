// Sending the files of the open work file, one line after another: S
// command, the neighbour's "SY", the data, the empty end message, "CY", and
// only then the local copy is removed.
#include "transfer/send.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "proto/protocols.h"
#include "local/entry.h"
#include "local/calls.h"
#include "local/features.h"
#include "local/host.h"
#include "local/log.h"
#include "transfer/command.h"
#include "transfer/file_check.h"
#include "transfer/message.h"
#include "transfer/partial.h"
#include "transfer/progress.h"
#include "transfer/receive.h"
#include "transfer/spool.h"
#include "transfer/work_line.h"

namespace {

constexpr int kWorkLineSize = kXferTextSize;  // 131 characters and a terminator
constexpr int kMaxCommand = 127;              // two 64-byte packets: room in any peer's command buffer
// A file that arrives damaged goes again at once this many times at most;
// after that it waits for the next call (the line is too bad for it now).
constexpr int kDamageResends = 3;

// True when the line in the buffer is whole: it holds its line end, or the
// buffer is full and the line end (or the end of the file) comes next.
bool line_is_whole(const char* line) {
  if (strchr(line, '\n') != nullptr || dos_feof(session.work_stream)) return true;
  int next = dos_fgetc(session.work_stream);
  return next == '\n' || next == -1;
}

// Reads what is left of an overlong line, up to and including its line end.
void skip_rest_of_line() {
  for (int c = 0; c != '\n' && c != -1;) c = dos_fgetc(session.work_stream);
}

// What the sending side holds of the file being sent and of the work file
// it comes from, begun afresh at the start of each call (begin_sending).
struct Sending {
  // A line read ahead and given back (the line after a data file's, which
  // was not its execute file): the next read takes it first.
  char pending_line[kWorkLineSize] = "";
  bool line_pending = false;
  // The line of the file being sent.
  WorkLine current{};
  // A job of one data file goes to a neighbour that takes E commands as
  // one: the data with its command line. The line of its execute file,
  // which comes right after the data's, is then taken with it (partner), and
  // the execute file is removed with the data once the neighbour has both.
  bool carries_job = false;
  WorkLine partner{};
  char job_command[kXferTextSize] = "";
  // The neighbour found the file damaged on the way (its whole-file check
  // did not agree) this many times; again: the next file to send is this
  // one once more.
  int damaged = 0;
  bool again = false;
  // What the neighbour's damaged reply proved good: the bytes before good
  // (-1: none), and those from upto on (-1: not proven), which are not sent
  // again. Position: the next byte the file is read from.
  long good = -1, upto = -1;
  long position = 0;
};

Sending sending;

// The next line of the work file that fits the line buffer: 0, or -1 at the
// end of the file.
// A line longer than the buffer cannot be sent as written and is skipped, so
// that it does not hold up the lines after it.
int read_work_line(char* line) {
  if (sending.line_pending) {
    sending.line_pending = false;
    snprintf(line, kWorkLineSize, "%s", sending.pending_line);
    return 0;
  }
  for (;;) {
    if (dos_fgets(line, kWorkLineSize, session.work_stream) == nullptr) return -1;
    if (line_is_whole(line)) return 0;
    logmsg(kLogCall, "work line too long, skipped: %.40s...", line);
    skip_rest_of_line();
  }
}

// True when the open file is the data of a plain job whose execute file is
// the next line of the work file, and the neighbour takes E commands; the
// next line is otherwise given back.
bool job_in_one_command() {
  if ((session.peer_features & (kFeatureExecute | kFeatureSize)) != (kFeatureExecute | kFeatureSize) ||
      strncmp(sending.current.destination, "D.", 2) != 0 || read_work_line(sending.pending_line) != 0)
    return false;
  sending.line_pending = true;
  char execute_local[kDosNameSize];
  if (parse_work_line(sending.pending_line, &sending.partner) != 0 ||
      strncmp(sending.partner.destination, "X.", 2) != 0)
    return false;
  dos_name(execute_local, sending.partner.source);
  const char* data = sending.current.destination;
  if (job_command_of(execute_local, data, sending.job_command, sizeof sending.job_command) != 0) return false;
  sending.line_pending = false;
  return true;
}

// Sets send_source and send_command from a work line: -1 for a line that
// names no file to send.
int take_work_line(const char* line) {
  session.send_source[0] = session.send_command[0] = '\0';
  if (parse_work_line(line, &sending.current) != 0) return -1;
  snprintf(session.send_source, sizeof session.send_source, "%s", sending.current.source);
  // A cut command is too long for any neighbour anyway.
  send_command_of(session.send_command, sizeof session.send_command, sending.current);
  return 0;
}

// A reply whose second character is 'Y' ("SY", "CY", ...). A neighbour that
// cannot take a file may answer with its hang-up "HY" instead: that is no
// acceptance, whatever its second letter.
bool accepted(const char* reply) { return reply[0] != '\0' && (reply[0] & 0x7f) != 'H' && reply[1] == 'Y'; }

// No line of the work file is held read ahead, and no job goes with the
// file.
void forget_read_ahead() { sending.line_pending = sending.carries_job = false; }

}  // namespace

void begin_sending() { sending = Sending{}; }

char start_master_link() {
  begin_transfers();
  return protocol.pktopen() == 0 ? 'B' : 'A';
}

int getfile() {
  char line[kWorkLineSize];
  for (;;) {
    if (read_work_line(line) != 0) return -1;
    if (take_work_line(line) != 0) {
      line[strcspn(line, "\r\n")] = '\0';
      logmsg(kLogCall, "work line names no file to send, skipped: %.40s", line);
      continue;
    }
    logmsg(kLogSteps, "   getfile: fromfile=%s, tofile=%s.", session.send_source, session.send_command);
    if (strlen(session.send_command) <= kMaxCommand) return 0;
    // A command longer than a neighbour's command buffer may take is
    // skipped; its file stays in the spool.
    logmsg(kLogCall, "Command for %s too long, skipped.", session.send_source);
  }
}

int read_block() {
  long want = session.block_size;
  // A file sent again after a damaged reply ends where the rest is proven
  // good.
  if (sending.upto >= 0 && sending.upto - sending.position < want) want = sending.upto - sending.position;
  int count = want > 0 ? dos_read(session.xfer_handle, session.send_buffer, static_cast<unsigned>(want)) : 0;
  if (count > 0) sending.position += count;
  return count;  // -1 when the read failed: the file must not be confirmed
}

namespace {

enum class Opened { file, end_of_work, failed };

// Opens the file of the next line that can be sent. A line whose file is
// gone (its transfer was confirmed in an earlier session that ended before
// the work file was finished) is skipped with the log line, so that the rest of the queue still goes. A file that
// is there but cannot be opened now ends the sending (failed): its line
// must not be passed over, or the work file would be removed with the file
// never sent.
Opened open_next_file() {
  for (;;) {
    if (getfile() != 0) {
      if (!dos_ferror(session.work_stream)) return Opened::end_of_work;
      // A read that fails is no end: the work file stays for the next call.
      logmsg(kLogCall, "can't read work file %s: %s", session.work_name, failure_text());
      return Opened::failed;
    }
    dos_name(session.send_local, session.send_source);
    logmsg(kLogSteps, "Opening %s (%s) for sending.", session.send_source, session.send_local);
    // Byte for byte: a queued file goes as it is stored (a Ctrl-Z or a CR
    // in a binary file is data). The spool's own files already have LF
    // line ends; a DOS text file is converted when it is queued.
    session.xfer_handle = static_cast<int16_t>(dos_open(session.send_local, DOS_RDONLY, 'b'));
    if (session.xfer_handle != -1) return Opened::file;
    bool gone = failed_as_absent();
    logmsg(kLogCall, "Cannot open file %s (%s).", session.send_source, session.send_local);
    if (gone) continue;
    // A file that is there but cannot be read now stays, with its line,
    // for the next call; the log says why.
    char shown[kXferTextSize + 128];
    path_for_user(shown, sizeof shown, session.send_local);
    logmsg(kLogCall, "%s: %s; the sending ends, the file stays", shown, failure_text());
    return Opened::failed;
  }
}

enum class Answer { accepted, refused, hangs_up, failed };

// The name the neighbour keeps a cut-off copy of this file under (its
// temp name): the same from call to call while the file waits unchanged,
// and a new one once the file is written again (its size or its bytes
// changed), so that no neighbour can go on with a copy of another version.
// The spool name, which no two waiting files share, and the moment the
// file was last written.
void temp_name(char* temp, int size) {
  long long written = static_cast<long long>(dos_file_written(session.xfer_handle));
  snprintf(temp, static_cast<size_t>(size), "%s.%llx", session.send_source, written > 0 ? written : 0);
}

// The S command of the open file as the neighbour takes it (command,
// kCommandSize bytes). One that would be too long for the neighbour's
// command buffer goes without its size; its temp name stays, since a
// neighbour keeps its partials by it.
void command_for_file(char* command) {
  char temp[kXferTextSize];
  temp_name(temp, sizeof temp);
  long size = dos_filelength(session.xfer_handle);
  int16_t features = session.peer_features;
  // The check of the whole file, for a neighbour that checks it: read from
  // the file as it is now, which is what goes.
  uint32_t check = 0;
  bool checked = (features & kFeatureWholeCheck) != 0 && check_of_file(session.xfer_handle, &check) == 0;
  int n =
      command_for_neighbour(command, kCommandSize, sending.current, temp, size, features, checked ? &check : nullptr);
  // Sent again after a damaged reply: the bytes proven good, which the
  // neighbour keeps.
  if (checked && sending.good >= 0 && n >= 0 && n < kCommandSize) {
    char good[32], upto[32] = "";
    format_good(good, sizeof good, sending.good);
    if (sending.upto > sending.good) {
      upto[0] = ' ';
      format_upto(upto + 1, sizeof upto - 1, sending.upto);
    }
    int more = snprintf(command + n, static_cast<size_t>(kCommandSize - n), " %s%s", good, upto);
    n = more >= 0 && n + more < kCommandSize ? n + more : -1;
  }
  if (sending.carries_job) {
    // "E" and the S fields, then the command line; one too long for the
    // neighbour goes as the two files after all.
    if (n >= 0 && n + 1 + static_cast<int>(strlen(sending.job_command)) <= kMaxCommand) {
      command[0] = 'E';
      snprintf(command + n, static_cast<size_t>(kCommandSize - n), " %s", sending.job_command);
      return;
    }
    sending.carries_job = false;
    sending.line_pending = true;
  }
  if (n > kMaxCommand)
    n = command_for_neighbour(command, kCommandSize, sending.current, temp, size, features & ~kFeatureSize);
  if (n < 0) snprintf(command, kCommandSize, "%s", session.send_command);
}

// Sends the S command of the open file and reads the neighbour's answer
// into reply (kCommandSize bytes).
Answer announce(char* reply) {
  char command[kCommandSize];
  command_for_file(command);
  logmsg(kLogCall, "Sending %s (%s) as %s", session.send_source, session.send_local, command);
  if (send_message(command, session.send_buffer) != 0) return Answer::failed;
  if (get_message(reply, session.send_buffer) < 0) return Answer::failed;
  if (accepted(reply)) return Answer::accepted;
  return (reply[0] & 0x7f) == 'H' ? Answer::hangs_up : Answer::refused;
}

// A job's files travel together: when the neighbour refuses one ("SN2":
// it may not receive there), the job's later files are not sent (an
// execute file must not arrive without its data), and the work file and
// every file it names stay queued, with the refusal recorded for uuq. The
// sending goes on with the next work file, so that one refused job holds up
// neither the rest of the queue nor the neighbour's own work.
char hold_job(const char* answer) {
  forget_read_ahead();
  dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  dos_fclose(session.work_stream);
  session.work_stream = nullptr;
  const char* destination = sending.current.destination[0] != '\0' ? sending.current.destination : "?";
  if (hold_work_file(session.work_name, answer, session.send_source, destination) == 0) return 'B';
  logmsg(kLogCall, "Too many refused jobs in one call; the sending ends.");
  return 'A';
}

char hold_refused_job(const char* reply) {
  char answer[8];
  snprintf(answer, sizeof answer, "%.*s", static_cast<int>(strcspn(reply, " \t\r\n")), reply);
  logmsg(kLogCall, "Refused by the neighbour (%s): %s (%s); work %s stays queued with all its files.", answer,
         session.send_source, session.send_local, session.work_name);
  return hold_job(answer);
}

// A neighbour that holds the first bytes of the file from a call cut off
// asks for the rest ("SY 0x26100"): the file goes on from that byte. An
// offset this file cannot have (at or past its end, or unreadable) is no
// copy of this version: nothing is sent, so nothing wrong can be
// confirmed; the link is closed, and the file is marked as written anew so
// that the next call offers it under a new temp name. 0 or -1.
int go_on_from(long offset, long size) {
  if (offset == 0) return 0;
  if (offset > 0 && offset < size && dos_seek(session.xfer_handle, offset) == offset) {
    logmsg(kLogCall, "going on from byte %ld of %ld", offset, size);
    progress_add(offset);
    return 0;
  }
  logmsg(kLogCall, "%s cannot go on from byte %ld of %ld: the call ends, the file is offered anew next time",
         session.send_source, offset, size);
  progress_end();
  dos_touch(session.xfer_handle);
  protocol.pktclose();
  return -1;
}

// The next file: the one the neighbour found damaged once more (still
// open, with its job if it carries one), or the file of the next line.
// 'D' (a file to announce), or the state a work file's end or a failure
// leads to.
char take_next_file() {
  if (sending.again) {
    sending.again = false;
    return dos_seek(session.xfer_handle, 0) == 0 ? 'D' : 'A';
  }
  sending.damaged = 0;
  sending.good = sending.upto = -1;
  if (session.xfer_handle != -1) return 'A';
  logmsg(kLogSteps, "looking for next file...");
  Opened opened = open_next_file();
  if (opened == Opened::failed) return 'A';
  if (opened == Opened::end_of_work) {
    dos_fclose(session.work_stream);
    session.work_stream = nullptr;
    dos_unlink(session.work_name);
    drop_refusal_record(session.work_name);
    return 'B';
  }
  sending.carries_job = job_in_one_command();
  return 'D';
}

}  // namespace

char send_next_file() {
  char next = take_next_file();
  if (next != 'D') return next;
  char reply[kCommandSize];
  Answer answer = announce(reply);
  if (answer == Answer::failed) return 0;
  if (answer == Answer::hangs_up) return 'A';
  if (answer == Answer::refused) return hold_refused_job(reply);
  long size = dos_filelength(session.xfer_handle);
  progress_start(sending.current.destination, size);
  long offset = resume_offset(reply);
  if (go_on_from(offset, size) != 0) return 0;
  sending.position = offset;
  // A neighbour that goes on from elsewhere than the bytes proven good
  // kept no copy to write the span into: it gets the rest whole.
  if (offset != sending.good) sending.upto = -1;
  session.block_len = static_cast<int16_t>(read_block());
  return 'D';
}

char send_blocks() {
  while (session.block_len > 0) {
    if (protocol.pktsend(session.send_buffer, session.block_len, 0) != 0) {
      progress_end();
      return 0;
    }
    call_tally.bytes_sent += session.block_len;
    progress_add(session.block_len);
    session.block_len = static_cast<int16_t>(read_block());
  }
  return session.block_len == 0 ? 'Z' : 0;
}

namespace {

// The execute file of a job that went as one E command: the neighbour has
// it in the E, so its own copy goes as a sent file's does.
void remove_carried_job() {
  sending.carries_job = false;
  char execute_local[kDosNameSize];
  dos_name(execute_local, sending.partner.source);
  if (dos_unlink(execute_local) != 0 && !failed_as_absent())
    logmsg(kLogCall, "can't remove %s after its transfer: %s", execute_local, failure_text());
  logmsg(kLogCall, "Transfer of %s (%s) completed with it as its command.", sending.partner.source, execute_local);
}

}  // namespace

namespace {

// The neighbour's whole-file check found the file damaged on the way: it
// goes again at once, from its first byte, a few times; then its job
// waits for the next call with all its files, and the sending goes on
// with the next work file.
char send_again(const char* reply) {
  ++sending.damaged;
  if (sending.damaged <= kDamageResends) {
    ++call_tally.files_resent;
    damaged_span(reply, session.xfer_handle, &sending.good, &sending.upto);
    char span[48] = "";
    if (sending.upto > sending.good) snprintf(span, sizeof span, " to %ld", sending.upto);
    logmsg(kLogCall, "%s (%s) arrived damaged at %s; sending it again from byte %ld%s (%d of %d)", session.send_source,
           session.send_local, session.remote_name, sending.good, span, sending.damaged, kDamageResends);
    sending.again = true;
    return 'F';
  }
  logmsg(kLogCall, "%s (%s) arrived damaged at %s %d times; work %s stays queued for the next call",
         session.send_source, session.send_local, session.remote_name, sending.damaged, session.work_name);
  return hold_job(kDamagedReply);
}

bool is_damaged_reply(const char* reply) {
  size_t letters = strlen(kDamagedReply);
  return (session.peer_features & kFeatureWholeCheck) != 0 && strncmp(reply, kDamagedReply, letters) == 0 &&
         (reply[letters] == '\0' || reply[letters] == ' ');
}

}  // namespace

char finish_sending() {
  progress_end();
  if (protocol.pktsend(session.send_buffer, 0, 0) != 0) return 0;
  char reply[kCommandSize];
  if (get_message(reply, session.send_buffer) < 0) return 0;
  if (is_damaged_reply(reply)) return send_again(reply);
  if (strncmp(reply, "CY", 2) != 0) return 0;
  dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  dos_name(session.send_local, session.send_source);
  // A copy that cannot be removed stays behind, its transfer done: the log
  // names it (the work line is done with all the same, or the file would
  // go twice).
  if (dos_unlink(session.send_local) != 0 && !failed_as_absent())
    logmsg(kLogCall, "can't remove %s after its transfer: %s", session.send_local, failure_text());
  ++call_tally.files_sent;
  logmsg(kLogCall, "Transfer of %s (%s) completed.  fp=%d", session.send_source, session.send_local,
         session.xfer_handle);
  if (sending.carries_job) remove_carried_job();
  return 'F';
}
