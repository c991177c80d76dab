// Spool names and files of the jobs this node queues for its neighbours.
#include "jobs/queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jobs/sequence.h"
#include "local/names.h"
#include "local/status.h"
#include "local/temp.h"
#include "transfer/queued.h"
#include "transfer/spool.h"
#include "transfer/work_line.h"

namespace {

// take_sequence_number asks about one number at a time: the system and the
// caller's own check it asks for.
const char* numbered_system = "";
// The caller's extra check, or nullptr for none. It stays set after take_job_number returns,
// because separate_execute_file passes it on when it needs a second number.
bool (*numbered_also)(int32_t) = nullptr;

bool number_taken(int32_t number) {
  return job_names_taken(numbered_system, number) || (numbered_also != nullptr && numbered_also(number));
}

bool close_written(DosFile* f) {
  // The error flag is read first, as the stream is gone after the close; the close itself can
  // still fail while writing the last buffered bytes.
  bool failed = dos_ferror(f);
  return dos_fclose(f) == 0 && !failed;
}

bool write_execute_file(const JobNames& names, const char* sender, const char* command) {
  DosFile* f = open_stream(names.execute_local, "w", 'b');
  if (f == nullptr) return false;
  dos_fprintf(f, "U %s %s\n", sender, settings.nodename);
  dos_fprintf(f, "F %s\n", names.sent_data);
  dos_fprintf(f, "I %s\n", names.sent_data);
  dos_fprintf(f, "C %s\n", command);
  bool committed = dos_fcommit(f) == 0;
  return close_written(f) && committed;
}

// Makes the job's data file, new, while the sequence file is locked.
int claim_data_file(int32_t number) { return claim_job_number(numbered_system, number); }

// The work file of the job's lines, written last. It is written under a
// temporary name and committed, and takes its name in one rename, so that
// a scan of another run never finds half of it: true when it is whole in
// its place, on the disk with the spool directory's entries of the job.
// One that cannot be written whole is not left: a work file without its
// lines, or with lines whose data is gone, is no job.
bool write_work_file(const char* work_local, const WorkLine* lines, int count) {
  char temp[kTempPathSize];
  int handle = create_temp_beside(work_local, 'W', 't', temp);
  if (handle < 0) return false;
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    char text[kXferTextSize + 1];
    int n = format_work_line(text, kXferTextSize, lines[i]);
    if (n >= 0) text[n++] = '\n';
    ok = n >= 0 && dos_write(handle, text, static_cast<unsigned>(n)) == n;
  }
  ok = dos_commit(handle) == 0 && ok;
  ok = dos_close(handle) == 0 && ok;
  if (ok && dos_rename(temp, work_local) == 0) {
    if (dos_commit_name(work_local) == 0) {
      for (int i = 0; i < count; ++i) note_queued(lines[i].source);
      return true;
    }
    dos_unlink(work_local);  // a removal that works leaves the commit's error to tell
    return false;
  }
  dos_unlink(temp);
  return false;
}

// When the neighbour's name and NODENAME give the same local names, the
// execute file is queued under a name of its own (D.L with another number,
// taken after the data file exists so that the two cannot meet); it still
// arrives as X.L+N.
bool separate_execute_file(JobNames* names, const char* system) {
  if (strcmp(names->data_local, names->execute_local) != 0) return true;
  int32_t number = take_job_number(system, numbered_also);
  if (number < 0) return false;
  spool_name(names->execute, 'D', settings.nodename, number);
  dos_name(names->execute_local, names->execute);
  return true;
}

}  // namespace

// The local names carry the neighbour's name, except for the execute file, which waits here as a D
// file under NODENAME and becomes an X file only through its S line. The sent names carry
// NODENAME, telling the neighbour whose job it is.
void name_job(JobNames* names, const char* system, int32_t number) {
  spool_name(names->data, 'D', system, number);
  spool_name(names->sent_data, 'D', settings.nodename, number);
  spool_name(names->execute, 'D', settings.nodename, number);
  spool_name(names->sent_execute, 'X', settings.nodename, number);
  spool_name(names->work, 'C', system, number);
  dos_name(names->data_local, names->data);
  dos_name(names->execute_local, names->execute);
  dos_name(names->work_local, names->work);
}

// One existing file is enough to refuse the number, since writing the job would replace it. The
// sent names aren't looked at: they belong to the neighbour's spool.
bool job_names_taken(const char* system, int32_t number) {
  JobNames names;
  name_job(&names, system, number);
  return file_exists(names.data_local) || file_exists(names.execute_local) || file_exists(names.work_local);
}

int claim_job_number(const char* system, int32_t number) {
  JobNames names;
  name_job(&names, system, number);
  int handle = dos_creatnew(names.data_local, 0644, 'b');
  if (handle < 0) return -1;
  if (dos_close(handle) == 0) return 0;
  dos_unlink(names.data_local);
  return -1;
}

int32_t take_job_number(const char* system, bool (*also)(int32_t number)) {
  numbered_system = system;
  numbered_also = also;
  return take_sequence_number(number_taken, claim_data_file);
}

int queue_job_files(JobNames* names, const char* system, const char* sender, const char* work_user,
                    const char* command, const char* program) {
  const char* failed = nullptr;
  if (!separate_execute_file(names, system) || !write_execute_file(*names, sender, command))
    failed = names->execute_local;
  WorkLine lines[2];
  queued_work_line(&lines[0], names->data, names->sent_data, work_user);
  queued_work_line(&lines[1], names->execute, names->sent_execute, work_user);
  if (failed == nullptr && !write_work_file(names->work_local, lines, 2)) failed = names->work_local;
  if (failed == nullptr) return 0;
  dos_fprintf(dos_stdout(), "%s: cannot append to %s\n", program, failed);
  // A job not queued whole is not queued at all: its files go.
  dos_unlink(names->data_local);
  dos_unlink(names->execute_local);
  return -1;
}

namespace {

// A destination travels as one field of the S command, and the command as
// one message.
bool fits_one_command(const WorkLine& line, const char* destination, const char* program) {
  char command[kXferTextSize];
  if (destination[strcspn(destination, " \t\r\n\v\f")] != '\0') {
    dos_fprintf(dos_stderr(), "%s: the name %s holds a blank, which a send command cannot carry\n", program,
                destination);
    return false;
  }
  int n = send_command_of(command, sizeof command, line);
  if (n >= 0 && n <= kMaxSendCommand) return true;
  dos_fprintf(dos_stderr(), "%s: the name %s is too long: the send command must fit in %d characters\n", program,
              destination, kMaxSendCommand);
  return false;
}

// "<program>: <what> <path> (<host path>): <the host's error text>".
void fail_queueing(const char* program, const char* what, const char* path) {
  char shown[256];
  path_for_user(shown, sizeof shown, path);
  dos_fprintf(dos_stderr(), "%s: %s %s: %s\n", program, what, shown, failure_text());
}

// Copies everything `read` gives into the data file. Bytes, or -1 (the data
// file is then removed). What comes may have no end the spool could hold
// (a file that grows while it is copied, input that never ends): the copy
// stops once it would take more than the spool's drive had free when it
// began (dos_errno ENOSPC), before the drive is full for every other run.
template <typename Reader>
long copy_into(const char* data_local, Reader read) {
  long long room = dos_disk_free(".");
  int out = dos_creat(data_local, 0644, 'b');
  if (out < 0) {
    dos_unlink(data_local);  // made empty when the number was taken
    return -1;
  }
  char chunk[4096];
  long total = 0;
  int got;
  bool ok = true;
  while (ok && (got = read(chunk, static_cast<int>(sizeof chunk))) > 0) {
    if (room >= 0 && total + got > room) {
      dos_failure(ENOSPC);
      ok = false;
      break;
    }
    ok = dos_write(out, chunk, static_cast<unsigned>(got)) == got;
    total += got;
  }
  ok = ok && got == 0 && dos_commit(out) == 0;
  if (dos_close(out) != 0 || !ok) {
    dos_unlink(data_local);
    return -1;
  }
  return total;
}

// A number for a new job, or -1 with the cause told.
int32_t number_for_job(const char* system, const char* program) {
  int32_t number = take_job_number(system);
  if (number >= 0) return number;
  char seq[kJoinedPathSize] = "";
  join_path(seq, settings.confdir, "SEQF");
  fail_queueing(program, "can't take a sequence number from", seq);
  return -1;
}

}  // namespace

void fail_reading(const char* program, const char* what, const UserFile& source) {
  char shown[256];
  user_file_text(shown, sizeof shown, source);
  dos_fprintf(dos_stderr(), "%s: %s %s: %s\n", program, what, shown, std::strerror(dos_errno()));
}

namespace {

// A copy into the spool that failed: for want of room, or the host's error.
void fail_copying(const char* program, const UserFile& source) {
  if (dos_errno() != ENOSPC) {
    fail_reading(program, "can't copy into the spool:", source);
    return;
  }
  char shown[256];
  user_file_text(shown, sizeof shown, source);
  dos_fprintf(dos_stderr(), "%s: no room in the spool for %s: %s (%lld bytes free); not queued\n", program, shown,
              std::strerror(ENOSPC), dos_disk_free("."));
}

}  // namespace

long queue_file(const char* system, const UserFile& source, char translation, const char* destination,
                const char* user, char* job_id, const char* program) {
  DosFileKind kind;
  int in = dos_open_regular(source.path, source.on_host, translation, &kind);
  if (in < 0 && kind != DosFileKind::regular) {
    char shown[256];
    user_file_text(shown, sizeof shown, source);
    dos_fprintf(dos_stderr(), "%s: can't queue %s: it is %s, not a regular file\n", program, shown,
                dos_file_kind_text(kind));
    return -1;
  }
  if (in < 0) {
    fail_reading(program, "can't read", source);
    return -1;
  }
  int32_t number = number_for_job(system, program);
  JobNames names;
  WorkLine line;
  if (number >= 0) {
    name_job(&names, system, number);
    queued_work_line(&line, names.data, destination, user);
  }
  if (number < 0 || !fits_one_command(line, destination, program)) {
    if (number >= 0) dos_unlink(names.data_local);  // made when the number was taken
    dos_close(in);
    return -1;
  }
  long bytes = copy_into(names.data_local,
                         [in](char* chunk, int size) { return dos_read(in, chunk, static_cast<unsigned>(size)); });
  dos_close(in);
  if (bytes < 0) {
    fail_copying(program, source);
    return -1;
  }
  if (!write_work_file(names.work_local, &line, 1)) {
    fail_queueing(program, "can't write the work file", names.work_local);
    dos_unlink(names.data_local);
    return -1;
  }
  snprintf(job_id, kDosNameSize, "%s", names.work_local);
  return bytes;
}

namespace {

const char* base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  return base;
}

}  // namespace

int queue_user_files(char* const* sources, int count, const char* neighbour, const char* destination,
                     char translation, const char* user, const char* dos_dir, const char* program) {
  size_t length = std::strlen(destination);
  bool into_directory = length > 0 && destination[length - 1] == '/';
  for (int i = 0; i < count; ++i) {
    UserFile source;
    char name[kXferTextSize];
    if (user_file(&source, sources[i], dos_dir) != 0 ||
        std::snprintf(name, sizeof name, "%s%s", destination, into_directory ? base_name(sources[i]) : "") >=
            static_cast<int>(sizeof name)) {
      dos_fprintf(dos_stderr(), "%s: the name %s is too long\n", program, sources[i]);
      return kExitUsage;
    }
    char job[kDosNameSize];
    long bytes = queue_file(neighbour, source, translation, name, user, job, program);
    if (bytes < 0) return kExitBadSetting;
    dos_fprintf(dos_stdout(), "%s: queued %s: %s (%ld bytes) for %s!%s\n", program, job, sources[i], bytes, neighbour,
                name);
  }
  return kExitOk;
}

long queue_command(const char* system, DosFile* input, const char* command, const char* user, char* job_id,
                   const char* program) {
  int32_t number = number_for_job(system, program);
  if (number < 0) return -1;
  JobNames names;
  name_job(&names, system, number);
  long bytes = copy_into(names.data_local, [input](char* chunk, int size) {
    size_t got = dos_fread(chunk, 1, static_cast<size_t>(size), input);
    return got > 0 ? static_cast<int>(got) : dos_ferror(input) ? -1 : 0;
  });
  if (bytes < 0 && dos_errno() == ENOSPC) {
    dos_fprintf(dos_stderr(), "%s: no room in the spool for the input: %s (%lld bytes free); not queued\n", program,
                std::strerror(ENOSPC), dos_disk_free("."));
    return -1;
  }
  if (bytes < 0) {
    fail_queueing(program, "can't copy the input into the spool as", names.data_local);
    return -1;
  }
  if (queue_job_files(&names, system, user, user, command, program) != 0) return -1;
  snprintf(job_id, kDosNameSize, "%s", names.work_local);
  return bytes;
}

// "taylor!joe" gives neighbour "taylor" and returns "joe"; "a!b!c" gives "a" and "b!c". No '!', an
// empty name or one too long for its room gives nullptr and leaves neighbour alone. "taylor!"
// returns the empty text, not nullptr.
const char* split_address(const char* address, char* neighbour) {
  const char* bang = std::strchr(address, '!');
  if (bang == nullptr || bang == address || bang - address >= kNeighbourNameSize) return nullptr;
  std::snprintf(neighbour, kNeighbourNameSize, "%.*s", static_cast<int>(bang - address), address);
  return bang + 1;
}

int enter_spool_for(const char* neighbour, char* saved, const char* program) {
  if (settings.nodename[0] == '\0') {
    dos_fprintf(dos_stderr(), "%s: please set your NODENAME environment variable.\n", program);
    return kExitBadSetting;
  }
  if (make_node_directories(program) != 0) return kExitBadSetting;
  char systems[kJoinedPathSize] = "";
  join_path(systems, settings.confdir, "systems");
  char names[1][kNeighbourNameSize];
  if (read_neighbours(names, 1) < 0) {
    fail_queueing(program, "no systems file", systems[0] ? systems : settings.confdir);
    return kExitBadSetting;
  }
  // Every malformed line is named, and work is queued only for a neighbour
  // a call can reach.
  report_malformed_lines(program);
  int usable = 0;
  read_malformed_lines(nullptr, 0, neighbour, &usable);
  if (usable == 0) {
    char shown[256];
    path_for_user(shown, sizeof shown, systems);
    dos_fprintf(dos_stderr(), "%s: no neighbour %s in the systems file %s%s\n", program, neighbour, shown,
                is_neighbour(neighbour) ? " that a call can use" : "");
    return kExitBadSetting;
  }
  if (dos_getcwd(saved, kSavedDirSize) != 0 || dos_chdir(settings.spooldir) != 0) {
    fail_queueing(program, "no spool directory", settings.spooldir);
    return kExitBadSetting;
  }
  return kExitOk;
}
