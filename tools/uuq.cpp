// uuq: what waits in the spool, neighbour by neighbour, and how the calls
// went.
//
//   uuq                  the queue
//   uuq -k JOB           cancel a job
//   uuq -n               the neighbours of the systems file
//   uuq -s               the last call to each neighbour
//   uuq -l [NEIGHBOUR]   the log of the last run, or of the runs with NEIGHBOUR
//
// The queue: for each neighbour of the systems file, its work files (C.),
// each a job with its id (the work file's name) and age, with the files it
// sends, their sizes and the names they get over there; and the received
// jobs (X.) from it that the job pass has not run yet. Spool files that
// belong to no systems line are listed at the end, so that nothing waits
// unseen. Only -k changes the spool.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connect/systems.h"
#include "jobs/mail.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/names.h"
#include "local/ndir.h"
#include "local/options.h"
#include "local/shown.h"
#include "local/status.h"
#include "session/callstatus.h"
#include "transfer/file_check.h"
#include "transfer/owners.h"
#include "transfer/own_names.h"
#include "transfer/partial.h"
#include "transfer/received.h"
#include "transfer/spool.h"
#include "transfer/work_line.h"
#include "tools/uuq/uuq.h"

namespace {

constexpr int kMaxSystems = kUuqMaxSystems;
constexpr int kMaxFiles = 1 << 17;  // the names of a spool of 50,000 jobs, and room to spare
constexpr int kLineSize = kUuqLineSize;
constexpr int kNameSize = 20;
constexpr int kPathSize = 96;

constexpr const char kUsage[] =
    "usage: uuq [-a | -k JOB | -r JOB | -n | -s | -j | -H [DAYS] | -l [NEIGHBOUR]]\n"
    "  (none), -a    the queue: each neighbour's jobs, with id, what they do, age\n"
    "                and files (-a as Taylor UUCP's uustat -a: every job)\n"
    "  -k JOB        cancel the job (an id uuq shows: c_... queued here, x_...\n"
    "                received): its data, execute and work files go together\n"
    "  -r JOB        rejuvenate a job queued here: its age counts from now\n"
    "  -n            the neighbours of the systems file\n"
    "  -s            the last call to each neighbour: time, result, files and bytes\n"
    "  -j            the queue, the last calls and the neighbours as JSON\n"
    "  -H [DAYS]     the call history from the log: per neighbour, calls, failed\n"
    "                calls, bytes each way, over the last DAYS days (30; 0: all)\n"
    "  -l [NEIGHBOUR] the log of the last run, or of every run with NEIGHBOUR\n"
    "  --help        this text\n"
    "Exit status: 0 done, 64 usage error, 255 no such job, or the spool, the\n"
    "systems file or the log cannot be read.\n";

// One listing of the spool, sorted by name: a neighbour's files are then
// one run of the table, and the size and age of a file are found without
// opening it.
struct SpoolFile {
  char name[kDosNameSize];
  bool shown;
  long size;
  long age;  // seconds since the file was written
};

struct Spool {
  SpoolFile files[kMaxFiles];
  int count;
  bool cut;  // the spool holds more files than the table
};
Spool* listed;  // the listing being shown

int by_name(const void* a, const void* b) {
  return std::strcmp(static_cast<const SpoolFile*>(a)->name, static_cast<const SpoolFile*>(b)->name);
}

// The first file whose name is not below the text.
int first_from(const Spool* spool, const char* text) {
  int low = 0, high = spool->count;
  while (low < high) {
    int mid = (low + high) / 2;
    if (std::strcmp(spool->files[mid].name, text) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// The listing's names are in lower case; a name is found whatever its case,
// as DOS finds it.
const SpoolFile* listed_file(const char* local_name) {
  if (listed == nullptr) return nullptr;
  char name[kDosNameSize];
  std::snprintf(name, sizeof name, "%s", local_name);
  for (char* p = name; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  int at = first_from(listed, name);
  return at < listed->count && std::strcmp(listed->files[at].name, name) == 0 ? &listed->files[at] : nullptr;
}

void age_text(char* out, int size, long seconds) {
  if (seconds < 60)
    std::snprintf(out, static_cast<size_t>(size), "%s", "just now");
  else if (seconds < 3600)
    std::snprintf(out, static_cast<size_t>(size), "%ld min ago", seconds / 60);
  else if (seconds < 2 * 86400)
    std::snprintf(out, static_cast<size_t>(size), "%ld h ago", seconds / 3600);
  else
    std::snprintf(out, static_cast<size_t>(size), "%ld days ago", seconds / 86400);
}

long age_of(const char* local_name) {
  const SpoolFile* file = listed_file(local_name);
  return file != nullptr ? file->age : 0;
}

// Bytes in a spool file, or -1 when it is not there.
long file_size(const char* local_name) {
  const SpoolFile* file = listed_file(local_name);
  return file != nullptr ? file->size : -1;
}

void print_size(long size) {
  if (size < 0)
    print_shown(dos_stdout(), "  (missing)\n");
  else
    print_shown(dos_stdout(), "  %ld bytes\n", size);
}

// "S source destination ..." : one file to send.
void show_work_line(const char* line) {
  WorkLine work;
  if (parse_work_line(line, &work) != 0 || work.fields < 3) return;
  char local[kDosNameSize];
  dos_name(local, work.source);
  print_shown(dos_stdout(), "      %s -> %s", work.source, work.destination);
  print_size(file_size(local));
}

// The neighbour's last refusal of the job, recorded by the sender: the
// whole job waits for it.
void show_refusal(const char* work) {
  char record[kDosNameSize];
  refusal_record_name(record, work);
  if (listed_file(record) == nullptr) return;
  DosFile* f = dos_fopen(record, "r", 't');
  if (!f) return;
  char line[kLineSize];
  char* words[3];
  if (dos_fgets(line, sizeof line, f) && split_words(line, words, 3) == 3) {
    if (std::strcmp(words[0], kDamagedReply) == 0)
      print_shown(dos_stdout(),
                  "      arrived damaged at the neighbour each time it went: %s -> %s; the whole job waits for the "
                  "next call\n",
                  words[1], words[2]);
    else
      print_shown(dos_stdout(), "      refused by the neighbour (%s): %s -> %s; the whole job waits\n", words[0],
                  words[1], words[2]);
  }
  dos_fclose(f);
}

// What a job is, as the queue shows it: its kind ("mail", "news",
// "command" for a job the neighbour runs, "file" for a file sent), what it
// does ("rmail tuser", "rnews", "file -> ~/bin.dat") and its bytes.
struct JobView {
  const char* id;
  bool received;
  char kind[8];
  char what[kLineSize];
  long bytes;
  long age;
};

// The kind of a command a neighbour runs, by its program.
void kind_of_command(JobView* view) {
  const char* kind = "command";
  if (std::strncmp(view->what, "rmail", 5) == 0 && (view->what[5] == ' ' || view->what[5] == '\0')) kind = "mail";
  if (std::strncmp(view->what, "rnews", 5) == 0 && (view->what[5] == ' ' || view->what[5] == '\0')) kind = "news";
  std::snprintf(view->kind, sizeof view->kind, "%s", kind);
}

// Copies the value of an X. line (from its third character, without the
// line end).
void take_value(char* destination, int size, const char* line) {
  std::snprintf(destination, static_cast<size_t>(size), "%s", std::strlen(line) > 2 ? line + 2 : "");
  destination[std::strcspn(destination, "\r\n")] = '\0';
}

// The words of a command with one blank between them.
void squeeze_blanks(char* text) {
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p)
    if (*p != ' ' || (out > text && out[-1] != ' ')) *out++ = *p;
  if (out > text && out[-1] == ' ') --out;
  *out = '\0';
}

// The C and I lines of an execute file.
void read_execute_file(const char* local_name, char* command, char* input) {
  DosFile* f = dos_fopen(local_name, "r", 'b');
  if (f == nullptr) return;
  char line[kLineSize];
  while (dos_fgets(line, sizeof line, f)) {
    if (line[0] == 'C') take_value(command, kLineSize, line);
    if (line[0] == 'I' && input != nullptr) take_value(input, kLineSize, line);
  }
  dos_fclose(f);
  squeeze_blanks(command);
}

// A work file queued here: a job for the neighbour to run when one of its
// lines sends an execute file (X.), else the files it sends.
void describe_work(const char* local_name, JobView* view) {
  *view = JobView{local_name, false, "file", "", 0, age_of(local_name)};
  DosFile* f = dos_fopen(local_name, "r", 't');
  if (f == nullptr) return;
  char line[kLineSize], destination[kLineSize] = "";
  int files = 0;
  while (dos_fgets(line, sizeof line, f)) {
    WorkLine work;
    if (parse_work_line(line, &work) != 0 || work.fields < 3) continue;
    char local[kDosNameSize];
    dos_name(local, work.source);
    long size = file_size(local);
    if (size > 0) view->bytes += size;
    if (std::strncmp(work.destination, "X.", 2) == 0) {
      read_execute_file(local, view->what, nullptr);
      if (view->what[0] != '\0') kind_of_command(view);
    }
    std::snprintf(destination, sizeof destination, "%s", work.destination);
    ++files;
  }
  dos_fclose(f);
  if (view->what[0] == '\0' && files == 1) std::snprintf(view->what, sizeof view->what, "file -> %s", destination);
  if (view->what[0] == '\0') std::snprintf(view->what, sizeof view->what, "%d files", files);
}

void show_work_file(const char* local_name) {
  JobView view;
  describe_work(local_name, &view);
  char age[32];
  age_text(age, sizeof age, view.age);
  print_shown(dos_stdout(), "    work %s  %s  queued %s\n", local_name, view.what, age);
  DosFile* f = dos_fopen(local_name, "r", 't');
  if (!f) {
    print_shown(dos_stdout(), "      (cannot be read)\n");
    return;
  }
  char line[kLineSize];
  while (dos_fgets(line, sizeof line, f)) show_work_line(line);
  dos_fclose(f);
  show_refusal(local_name);
}

// A job received from the neighbour that has not run yet.
void describe_received(const char* local_name, JobView* view, char* input) {
  *view = JobView{local_name, true, "command", "", 0, age_of(local_name)};
  read_execute_file(local_name, view->what, input);
  if (view->what[0] == '\0') std::snprintf(view->what, sizeof view->what, "%s", "(no command)");
  kind_of_command(view);
  if (input[0] == '\0') return;
  char local[kDosNameSize];
  received_local_name(local, input);  // the name noted for it, when its own was taken
  view->bytes = file_size(local);
}

void show_job_file(const char* local_name) {
  JobView view;
  char input[kLineSize] = "";
  describe_received(local_name, &view, input);
  char age[32];
  age_text(age, sizeof age, view.age);
  print_shown(dos_stdout(), "    job  %s  %s  received %s\n", local_name, view.what, age);
  if (input[0]) {
    print_shown(dos_stdout(), "      input %s", input);
    print_size(view.bytes);
  }
}

// Shows (and marks) the spool files of one kind (the kind prefix "c_" or
// "x_") that belong to the neighbour; returns how many. They all begin with
// the kind and the first characters of its name, one run of the sorted
// table; of that run only the neighbour's own are taken.
int show_matching(Spool* spool, const char* kind, const char* system, void (*show)(const char*)) {
  char pattern[kNameSize];
  std::snprintf(pattern, sizeof pattern, "%s%.6s", kind, system);
  for (char* p = pattern; *p != '\0'; ++p)
    *p = *p == '.' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  int shown = 0;
  size_t n = std::strlen(pattern);
  for (int i = first_from(spool, pattern); i < spool->count && std::strncmp(spool->files[i].name, pattern, n) == 0;
       ++i) {
    if (spool->files[i].shown || !spool_file_of(spool->files[i].name, system)) continue;
    spool->files[i].shown = true;
    show(spool->files[i].name);
    ++shown;
  }
  return shown;
}

// --- the same as JSON -------------------------------------------------------------

// A JSON string: quotes, backslashes and control bytes escaped.
void json_string(const char* text) {
  dos_fputc('"', dos_stdout());
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\')
      dos_fprintf(dos_stdout(), "\\%c", *p);
    else if (*p < 0x20 || *p >= 0x7f)
      dos_fprintf(dos_stdout(), "\\u%04x", *p);
    else
      dos_fputc(*p, dos_stdout());
  }
  dos_fputc('"', dos_stdout());
}

const char* json_neighbour = nullptr;  // of the jobs being listed; null for strays
bool json_first = true;

void json_job(const JobView& view) {
  dos_fputs(json_first ? "\n    " : ",\n    ", dos_stdout());
  json_first = false;
  dos_fputs("{\"neighbour\": ", dos_stdout());
  if (json_neighbour != nullptr)
    json_string(json_neighbour);
  else
    dos_fputs("null", dos_stdout());
  dos_fputs(", \"id\": ", dos_stdout());
  json_string(view.id);
  dos_fprintf(dos_stdout(),
              ", \"direction\": \"%s\", \"kind\": \"%s\", \"what\": ", view.received ? "received" : "queued",
              view.kind);
  json_string(view.what);
  dos_fprintf(dos_stdout(), ", \"bytes\": %ld, \"age_seconds\": %ld}", view.bytes < 0 ? 0 : view.bytes, view.age);
}

void json_work_file(const char* local_name) {
  JobView view;
  describe_work(local_name, &view);
  json_job(view);
}

void json_job_file(const char* local_name) {
  JobView view;
  char input[kLineSize] = "";
  describe_received(local_name, &view, input);
  json_job(view);
}

// The files of one neighbour that a call cut off, waiting here for the
// next call to go on with them.
const char* partials_of = "";

void show_partial(const PartialInfo& partial) {
  if (std::strcmp(partial.neighbour, partials_of) != 0) return;
  char age[32];
  age_text(age, sizeof age, partial.age);
  print_shown(dos_stdout(), "    partial %s (%s): %ld of %ld bytes, last byte %s; kept %d days\n", partial.to,
              partial.temp, partial.held, partial.size, age, kPartialDays);
}

void show_system(Spool* spool, const char* system) {
  print_shown(dos_stdout(), "%s:\n", system);
  int shown = show_matching(spool, "c_", system, show_work_file) + show_matching(spool, "x_", system, show_job_file);
  if (shown == 0) print_shown(dos_stdout(), "    nothing queued\n");
  partials_of = system;
  walk_partials(show_partial);
}

// The work of no neighbour of the systems file, through show_work and
// show_job; before the first, the heading when one is given.
void show_strays(Spool* spool, const char* heading = "(not in the systems file):\n",
                 void (*show_work)(const char*) = show_work_file, void (*show_job)(const char*) = show_job_file) {
  bool any = false;
  for (int i = 0; i < spool->count; ++i) {
    const char* name = spool->files[i].name;
    if (spool->files[i].shown || (std::strncmp(name, "c_", 2) != 0 && std::strncmp(name, "x_", 2) != 0)) continue;
    if (!any) dos_fputs(heading, dos_stdout());
    any = true;
    spool->files[i].shown = true;
    if (name[0] == 'c')
      show_work(name);
    else
      show_job(name);
  }
}

// The received job whose input is kept under local, into job (kDosNameSize
// bytes); false when none names it.
bool job_reading(const Spool* spool, const char* local, char* job) {
  for (int i = 0; i < spool->count; ++i) {
    const char* name = spool->files[i].name;
    if (std::strncmp(name, "x_", 2) != 0) continue;
    char command[kLineSize] = "", input[kLineSize] = "", kept[kDosNameSize];
    read_execute_file(name, command, input);
    if (input[0] == '\0' || received_local_name(kept, input) != 0 || std::strcmp(kept, local) != 0) continue;
    std::snprintf(job, kDosNameSize, "%s", name);
    return true;
  }
  return false;
}

// The received files kept under free names (their own names were taken
// when they came): each with the name it came as and the job that reads
// it, or, when nothing names it, when it goes.
void show_kept_files(const Spool* spool) {
  bool any = false;
  for (int i = 0; i < spool->count; ++i) {
    const SpoolFile& file = spool->files[i];
    if (!is_free_spool_name(file.name)) continue;
    if (!any) dos_fputs("kept under free names:\n", dos_stdout());
    any = true;
    char came_as[kLineSize] = "?", job[kDosNameSize];
    bool noted = noted_spool_name(came_as, sizeof came_as, file.name) == 0;
    print_shown(dos_stdout(), "    %s  came as %s  %ld bytes", file.name, came_as, file.size);
    if (file.name[0] == 'x' && noted)
      dos_fputs("  a job\n", dos_stdout());
    else if (noted && job_reading(spool, file.name, job))
      print_shown(dos_stdout(), "  for job %s\n", job);
    else if (noted)
      dos_fputs("  its job has not come yet\n", dos_stdout());
    else
      print_shown(dos_stdout(), "  of no job: removed when %ld days old\n", kOrphanAge / 86400);
  }
}

int list_spool(Spool* spool) {
  DirHandle* dir = open_dir(settings.spooldir);
  if (!dir) return -1;
  spool->count = 0;
  spool->cut = false;
  while (DirEntry* e = read_dir(dir)) {
    if (spool->count == kMaxFiles) {
      spool->cut = true;
      break;
    }
    SpoolFile& file = spool->files[spool->count++];
    std::snprintf(file.name, sizeof file.name, "%s", e->name);
    file.shown = false;
    file.size = static_cast<long>(dir->find_buffer.size);
    file.age = entry_age(dir->find_buffer);
  }
  close_dir(dir);
  std::qsort(spool->files, static_cast<size_t>(spool->count), sizeof spool->files[0], by_name);
  return 0;
}

}  // namespace

// --- cancelling a job ----------------------------------------------------------

// True when a job other than `job` names the local file: a line of a work
// file sends it, or a received job reads it. A file that cannot be told
// about (a job file that cannot be read) counts as named.
bool named_by_other_job(const char* local, const char* job) {
  DirHandle* dir = open_dir(settings.spooldir);
  if (dir == nullptr) return true;
  bool named = false;
  for (DirEntry* e; !named && (e = read_dir(dir)) != nullptr;) {
    bool work = std::strncmp(e->name, "c_", 2) == 0, received = std::strncmp(e->name, "x_", 2) == 0;
    if ((!work && !received) || std::strcmp(e->name, job) == 0) continue;
    DosFile* f = dos_fopen(e->name, "r", work ? 't' : 'b');
    if (f == nullptr) {
      named = !failed_as_absent();
      continue;
    }
    char line[kLineSize], names[kDosNameSize];
    while (!named && dos_fgets(line, sizeof line, f)) {
      WorkLine queued;
      char* words[3];
      if (work && parse_work_line(line, &queued) == 0) dos_name(names, queued.source);
      else if (received && split_words(line, words, 3) >= 2 && std::strchr("IO", words[0][0]) && words[0][1] == '\0')
        received_local_name(names, words[1]);
      else
        continue;
      named = std::strcmp(names, local) == 0;
    }
    named = named || dos_ferror(f);
    dos_fclose(f);
  }
  close_dir(dir);
  return named;
}

// The data files a work file sends (and for a received job its input,
// where the note says it is kept): names in the spool directory, never a
// path; only data files are removed, of a received job only a data file of
// the neighbour that sent it (a job that names another neighbour's file
// takes nothing of theirs with it), and none that another job names.
void remove_data_file(const char* spool_name, const char* job, const char* job_owner, int* removed) {
  char local[kDosNameSize];
  if (job_owner == nullptr) dos_name(local, spool_name);
  else if (received_local_name(local, spool_name) != 0) return;
  if (std::strncmp(local, "d_", 2) != 0) return;
  if (job_owner != nullptr && !spool_name_of(spool_name, job_owner)) return;
  if (named_by_other_job(local, job)) {
    print_shown(dos_stdout(), "uuq: %s stays: another job names it\n", local);
    return;
  }
  if (dos_unlink(local) == 0) {
    ++*removed;
    if (job_owner != nullptr) forget_received_name(spool_name);
  } else if (!failed_as_absent()) {
    char shown[256];
    path_for_user(shown, sizeof shown, local);
    dos_fprintf(dos_stderr(), "uuq: can't remove %s: %s\n", shown, failure_text());
  }
}

int cancel_job(const char* job) {
  bool work = std::strncmp(job, "c_", 2) == 0, received = std::strncmp(job, "x_", 2) == 0;
  if ((!work && !received) || std::strpbrk(job, "\\/:") != nullptr || !file_exists(job)) {
    dos_fprintf(dos_stderr(), "uuq: no job %s in the spool %s (uuq shows the ids)\n", job, settings.spooldir);
    return kExitBadSetting;
  }
  DosFile* f = dos_fopen(job, "r", work ? 't' : 'b');
  // A received job's neighbour by the rule the job pass goes by; one of no
  // neighbour of the systems file takes no data file with it.
  const char* owner = received ? spool_file_owner(job) : nullptr;
  int removed = 0;
  if (f != nullptr) {
    char line[kLineSize];
    while (dos_fgets(line, sizeof line, f)) {
      WorkLine queued;
      if (work && parse_work_line(line, &queued) == 0) remove_data_file(queued.source, job, nullptr, &removed);
      char* words[3];
      if (received && owner != nullptr && split_words(line, words, 3) >= 2 && std::strcmp(words[0], "I") == 0)
        remove_data_file(words[1], job, owner, &removed);
    }
    dos_fclose(f);
  }
  if (work) drop_refusal_record(job);
  if (dos_unlink(job) != 0) {
    char shown[256];
    path_for_user(shown, sizeof shown, job);
    dos_fprintf(dos_stderr(), "uuq: can't remove %s: %s\n", shown, failure_text());
    return kExitBadSetting;
  }
  if (received) forget_received_file(job);
  print_shown(dos_stdout(), "uuq: cancelled %s and its %d data file%s\n", job, removed, removed == 1 ? "" : "s");
  return kExitOk;
}

// --- neighbours and their calls -------------------------------------------------

// The neighbours, and a systems file whose neighbours' spool files cannot be
// told apart (the node refuses to run with it) said so.
int show_neighbours(char systems[][kNeighbourNameSize], int count) {
  for (int i = 0; i < count; ++i) print_shown(dos_stdout(), "%s\n", systems[i]);
  bool wrong = report_malformed_lines("uuq") > 0;
  char refusal[512];
  if (describe_indistinct_neighbours(refusal, sizeof refusal)) {
    dos_fprintf(dos_stderr(), "uuq: %s\n", refusal);
    wrong = true;
  }
  return wrong ? kExitBadSetting : kExitOk;
}

int show_calls(char systems[][kNeighbourNameSize], int count) {
  static CallStatus calls[kCallStatusMax];
  int known = read_call_statuses(calls, kCallStatusMax);
  for (int i = 0; i < count; ++i) {
    const CallStatus* last = nullptr;
    for (int k = 0; k < known && last == nullptr; ++k)
      if (std::strcmp(calls[k].system, systems[i]) == 0) last = &calls[k];
    if (last == nullptr) {
      print_shown(dos_stdout(), "%-8s no call yet\n", systems[i]);
      continue;
    }
    dos_fprintf(dos_stdout(),
                "%-8s %s  %s\n         sent %ld file%s %ld bytes, received %ld file%s %ld bytes, %ld s\n",
                last->system, last->when, Shown(last->result).text, last->files_sent, plural(last->files_sent), last->bytes_sent,
                last->files_received, plural(last->files_received), last->bytes_received, last->seconds);
  }
  return kExitOk;
}

// --- rejuvenating a job ---------------------------------------------------------------

// The work file's first byte is written again over itself: the file is
// the same, its date is now, so the job's age counts from now. The file is
// never replaced, so a run sending the job meanwhile, or one that has just
// finished it and removed it, is not disturbed, and a kill at any point
// leaves it as it was.
int rejuvenate_job(const char* job) {
  if (std::strncmp(job, "c_", 2) != 0 || std::strpbrk(job, "\\/:") != nullptr || !file_exists(job)) {
    dos_fprintf(dos_stderr(), "uuq: no job %s queued in the spool %s (uuq shows the ids)\n", job, settings.spooldir);
    return kExitBadSetting;
  }
  char first = 0;
  int in = dos_open(job, DOS_RDONLY, 'b');
  bool read = in >= 0 && dos_read(in, &first, 1) == 1;
  if (in >= 0) dos_close(in);
  int out = read ? dos_open(job, DOS_RDWR, 'b') : -1;
  bool written = out >= 0 && dos_write(out, &first, 1) == 1;
  if (out >= 0 && dos_close(out) != 0) written = false;
  if (!written) {
    dos_fprintf(dos_stderr(), "uuq: can't rejuvenate %s: %s\n", job, std::strerror(dos_errno()));
    return kExitBadSetting;
  }
  print_shown(dos_stdout(), "uuq: %s is queued anew\n", job);
  return kExitOk;
}

// --- mail kept here --------------------------------------------------------------------

// The mail that could be neither delivered nor returned: each message of
// the spool's dead.ltr by its "From " line, with whom it missed and why.
void show_dead_letters() {
  DosFile* f = dos_fopen(kDeadLetters, "r", 'b');
  if (f == nullptr) return;
  print_shown(dos_stdout(), "Mail not delivered, kept in %s\\%s (a mailbox: mailx -f reads it):\n", settings.spooldir,
              kDeadLetters);
  char line[kLineSize];
  bool at_line_start = true, after_empty = true, in_envelope = false;
  size_t field = std::strlen(kNotDeliveredField);
  for (int length; (length = read_line(f, line, sizeof line)) > 0;) {
    bool starts = at_line_start;
    at_line_start = line[length - 1] == '\n';
    line[std::strcspn(line, "\r\n")] = '\0';
    if (starts && after_empty && std::strncmp(line, "From ", 5) == 0) {
      print_shown(dos_stdout(), "    from %s\n", line + 5);
      in_envelope = true;
    } else if (starts && in_envelope && std::strncmp(line, kNotDeliveredField, field) == 0) {
      print_shown(dos_stdout(), "      for%s\n", line + field);
      in_envelope = false;
    } else if (starts) {
      in_envelope = false;
    }
    after_empty = starts && line[0] == '\0';
  }
  dos_fclose(f);
}

// --- the queue ------------------------------------------------------------------------

// The spool listed (and made the one shown), or null with the cause
// written.
Spool* list_shown_spool() {
  static Spool spool;
  if (list_spool(&spool) != 0) {
    dos_fprintf(dos_stderr(), "uuq: can't list the spool directory %s\n", settings.spooldir);
    return nullptr;
  }
  listed = &spool;
  return &spool;
}

int show_queue(char systems[][kNeighbourNameSize], int count) {
  Spool* spool = list_shown_spool();
  if (spool == nullptr) return kExitBadSetting;
  print_shown(dos_stdout(), "Spool %s of %s\n", settings.spooldir, settings.nodename);
  for (int i = 0; i < count; ++i) show_system(spool, systems[i]);
  show_strays(spool);
  show_kept_files(spool);
  show_dead_letters();
  if (spool->cut)
    print_shown(dos_stdout(), "(the spool holds more than %d files: the others are not shown)\n", kMaxFiles);
  return kExitOk;
}

void json_calls() {
  static CallStatus calls[kCallStatusMax];
  int known = read_call_statuses(calls, kCallStatusMax);
  for (int k = 0; k < known; ++k) {
    const CallStatus& c = calls[k];
    dos_fputs(k == 0 ? "\n    {\"neighbour\": " : ",\n    {\"neighbour\": ", dos_stdout());
    json_string(c.system);
    dos_fputs(", \"when\": ", dos_stdout());
    json_string(c.when);
    dos_fprintf(dos_stdout(), ", \"ok\": %s, \"result\": ", std::strcmp(c.result, "ok") == 0 ? "true" : "false");
    json_string(c.result);
    dos_fprintf(dos_stdout(),
                ", \"seconds\": %ld, \"files_sent\": %ld, \"bytes_sent\": %ld, \"files_received\": %ld, "
                "\"bytes_received\": %ld}",
                c.seconds, c.files_sent, c.bytes_sent, c.files_received, c.bytes_received);
  }
}

// The queue, the last calls and the neighbours in one JSON object (the
// fields are in docs/man/uuq.1).
int show_json(char systems[][kNeighbourNameSize], int count) {
  Spool* spool = list_shown_spool();
  if (spool == nullptr) return kExitBadSetting;
  dos_fputs("{\"node\": ", dos_stdout());
  json_string(settings.nodename);
  dos_fputs(",\n  \"jobs\": [", dos_stdout());
  for (int i = 0; i < count; ++i) {
    json_neighbour = systems[i];
    show_matching(spool, "c_", systems[i], json_work_file);
    show_matching(spool, "x_", systems[i], json_job_file);
  }
  json_neighbour = nullptr;
  show_strays(spool, "", json_work_file, json_job_file);
  dos_fputs("],\n  \"calls\": [", dos_stdout());
  json_calls();
  dos_fputs("],\n  \"neighbours\": [", dos_stdout());
  for (int i = 0; i < count; ++i) {
    if (i > 0) dos_fputs(", ", dos_stdout());
    json_string(systems[i]);
  }
  dos_fprintf(dos_stdout(), "],\n  \"complete\": %s}\n", spool->cut ? "false" : "true");
  return kExitOk;
}

enum class Asked { queue, cancel, neighbours, calls, log, json, history, rejuvenate };

int run_asked(Asked asked, const char* operand) {
  static char systems[kMaxSystems][kNeighbourNameSize];
  int count = read_neighbours(systems, kMaxSystems);
  bool needs_systems = asked != Asked::cancel && asked != Asked::rejuvenate && asked != Asked::history;
  if (count < 0 && needs_systems && (asked != Asked::log || operand != nullptr)) {
    char path[kJoinedPathSize] = "", shown[256];
    join_path(path, settings.confdir, "systems");
    path_for_user(shown, sizeof shown, path);
    dos_fprintf(dos_stderr(), "uuq: no systems file %s\n", shown);
    // The spool is still shown: nothing waits unseen.
    if (asked == Asked::queue) show_queue(systems, 0);
    return kExitBadSetting;
  }
  if (asked == Asked::log && operand != nullptr && !is_neighbour(operand)) {
    dos_fprintf(dos_stderr(), "uuq: no neighbour %s in the systems file (uuq -n shows them)\n", operand);
    return kExitBadSetting;
  }
  switch (asked) {
    case Asked::cancel: return cancel_job(operand);
    case Asked::rejuvenate: return rejuvenate_job(operand);
    case Asked::history: return show_history(operand);
    case Asked::neighbours: return show_neighbours(systems, count);
    case Asked::calls: return show_calls(systems, count);
    case Asked::log: return show_log(operand);
    case Asked::json: return show_json(systems, count);
    default: return show_queue(systems, count);
  }
}

int main(int argc, char** argv) {
  read_settings();
  Asked asked = Asked::queue;
  const char* job = nullptr;
  OptionScan scan = option_scan(argc, argv, "uuq");
  for (int letter; (letter = next_option(&scan, "a.k:r:n.s.l.j.H.")) != kOptionsEnd;) {
    int status = 0;
    if (ends_command(letter, kUsage, &status)) return status;
    switch (letter) {
      case 'k':
        asked = Asked::cancel;
        job = scan.value;
        break;
      case 'a': asked = Asked::queue; break;
      case 'n': asked = Asked::neighbours; break;
      case 's': asked = Asked::calls; break;
      case 'j': asked = Asked::json; break;
      case 'H': asked = Asked::history; break;
      case 'r':
        asked = Asked::rejuvenate;
        job = scan.value;
        break;
      default: asked = Asked::log; break;
    }
  }
  const char* operand = scan.index < argc ? argv[scan.index] : nullptr;
  if (asked == Asked::cancel || asked == Asked::rejuvenate) operand = job;
  bool takes_operand = asked == Asked::log || asked == Asked::history;
  if (scan.index + (takes_operand ? 1 : 0) < argc) return usage_error("uuq", "too many arguments", kUsage);
  if (asked == Asked::history && operand != nullptr && !is_number(operand))
    return usage_error("uuq", "-H takes a number of days", kUsage);
  char saved[kSavedDirSize];
  bool saved_ok = dos_getcwd(saved, sizeof saved) == 0;
  if (make_node_directories("uuq") != 0) return kExitBadSetting;
  if (dos_chdir(settings.spooldir) != 0) {
    char shown[256];
    path_for_user(shown, sizeof shown, settings.spooldir);
    dos_fprintf(dos_stderr(), "uuq: no spool directory %s\n", shown);
    return kExitBadSetting;
  }
  if (asked != Asked::neighbours) report_malformed_lines("uuq");  // -n names them itself
  int status = run_asked(asked, operand);
  return saved_ok && dos_chdir(saved) == 0 ? status : kExitBadSetting;
}
