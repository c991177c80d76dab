// uuq: what waits in the spool, neighbour by neighbour.
//
//   uuq
//
// For each neighbour of the systems file: its work files (C.) with the files
// each one sends, their sizes and the names they get over there, and the
// received jobs (X.) from it that the job pass has not run yet. Spool files
// that belong to no systems line are listed at the end, so that nothing
// waits unseen. Only reads; the spool is left as it is.
#include <cstdio>
#include <cstring>

#include "local/entry.h"
#include "local/host.h"
#include "local/ndir.h"
#include "transfer/spool.h"

namespace {

constexpr int kMaxSystems = 64;
constexpr int kMaxFiles = 256;
constexpr int kLineSize = 512;
constexpr int kNameSize = 20;
constexpr int kPathSize = 96;

struct Spool {
  char files[kMaxFiles][kDosNameSize];
  bool shown[kMaxFiles];
  int count;
};

// Bytes in a spool file, or -1 when it cannot be read.
long file_size(const char* local_name) {
  DosFile* f = dos_fopen(local_name, "r", 'b');
  if (!f) return -1;
  char chunk[512];
  long total = 0;
  size_t got;
  while ((got = dos_fread(chunk, 1, sizeof chunk, f)) > 0) total += static_cast<long>(got);
  dos_fclose(f);
  return total;
}

void print_size(long size) {
  if (size < 0)
    dos_fprintf(dos_stdout(), "  (missing)\n");
  else
    dos_fprintf(dos_stdout(), "  %ld bytes\n", size);
}

// "S source destination ..." : one file to send.
void show_work_line(char* line) {
  char* words[4];
  int n = split_words(line, words, 4);
  if (n < 3) return;
  char local[kDosNameSize];
  dos_name(local, words[1]);
  dos_fprintf(dos_stdout(), "      %s -> %s", words[1], words[2]);
  print_size(file_size(local));
}

// The neighbour's last refusal of the job, recorded by the sender: the
// whole job waits for it.
void show_refusal(const char* work) {
  char record[kDosNameSize];
  refusal_record_name(record, work);
  DosFile* f = dos_fopen(record, "r", 't');
  if (!f) return;
  char line[kLineSize];
  char* words[3];
  if (dos_fgets(line, sizeof line, f) && split_words(line, words, 3) == 3)
    dos_fprintf(dos_stdout(), "      refused by the neighbour (%s): %s -> %s; the whole job waits\n", words[0],
                words[1], words[2]);
  dos_fclose(f);
}

void show_work_file(const char* local_name) {
  dos_fprintf(dos_stdout(), "    work %s\n", local_name);
  DosFile* f = dos_fopen(local_name, "r", 't');
  if (!f) {
    dos_fprintf(dos_stdout(), "      (cannot be read)\n");
    return;
  }
  char line[kLineSize];
  while (dos_fgets(line, sizeof line, f)) show_work_line(line);
  dos_fclose(f);
  show_refusal(local_name);
}

// Copies the value of an X. line (from its third character, without the
// line end).
void take_value(char* destination, int size, const char* line) {
  std::snprintf(destination, static_cast<size_t>(size), "%s", std::strlen(line) > 2 ? line + 2 : "");
  destination[std::strcspn(destination, "\r\n")] = '\0';
}

void show_job_file(const char* local_name) {
  char command[kLineSize] = "";
  char input[kLineSize] = "";
  DosFile* f = dos_fopen(local_name, "r", 'b');
  if (f) {
    char line[kLineSize];
    while (dos_fgets(line, sizeof line, f)) {
      if (line[0] == 'C') take_value(command, sizeof command, line);
      if (line[0] == 'I') take_value(input, sizeof input, line);
    }
    dos_fclose(f);
  }
  dos_fprintf(dos_stdout(), "    job  %s  %s\n", local_name, command[0] ? command : "(no command)");
  if (input[0]) {
    char local[kDosNameSize];
    dos_name(local, input);
    dos_fprintf(dos_stdout(), "      input %s", input);
    print_size(file_size(local));
  }
}

// Shows (and marks) the spool files of one kind whose names begin with the
// pattern; returns how many.
int show_matching(Spool* spool, const char* pattern, void (*show)(const char*)) {
  int shown = 0;
  size_t n = std::strlen(pattern);
  for (int i = 0; i < spool->count; ++i) {
    if (spool->shown[i] || std::strncmp(spool->files[i], pattern, n) != 0) continue;
    spool->shown[i] = true;
    show(spool->files[i]);
    ++shown;
  }
  return shown;
}

void show_system(Spool* spool, const char* system) {
  char work[kNameSize], jobs[kNameSize];
  std::snprintf(work, sizeof work, "c_%.6s", system);
  std::snprintf(jobs, sizeof jobs, "x_%.6s", system);
  dos_fprintf(dos_stdout(), "%s:\n", system);
  int shown = show_matching(spool, work, show_work_file) + show_matching(spool, jobs, show_job_file);
  if (shown == 0) dos_fprintf(dos_stdout(), "    nothing queued\n");
}

void show_strays(Spool* spool) {
  bool any = false;
  for (int i = 0; i < spool->count; ++i) {
    const char* name = spool->files[i];
    if (spool->shown[i] || (std::strncmp(name, "c_", 2) != 0 && std::strncmp(name, "x_", 2) != 0))
      continue;
    if (!any) dos_fprintf(dos_stdout(), "(not in the systems file):\n");
    any = true;
    spool->shown[i] = true;
    if (name[0] == 'c')
      show_work_file(name);
    else
      show_job_file(name);
  }
}

int list_spool(Spool* spool) {
  DirHandle* dir = open_dir(settings.spooldir);
  if (!dir) return -1;
  spool->count = 0;
  while (DirEntry* e = read_dir(dir)) {
    if (spool->count == kMaxFiles) break;
    std::snprintf(spool->files[spool->count], kDosNameSize, "%s", e->name);
    spool->shown[spool->count++] = false;
  }
  close_dir(dir);
  return 0;
}

// First words of the systems file, each once, in file order.
int read_systems(char names[][kNameSize], int max) {
  char path[kPathSize];
  std::snprintf(path, sizeof path, "%s\\systems", settings.confdir);
  DosFile* f = dos_fopen(path, "r", 't');
  if (!f) return 0;
  int count = 0;
  char line[kLineSize];
  while (count < max && dos_fgets(line, sizeof line, f)) {
    char* words[1];
    if (split_words(line, words, 1) < 1) continue;
    bool seen = false;
    for (int i = 0; i < count; ++i) seen = seen || std::strcmp(names[i], words[0]) == 0;
    if (!seen) std::snprintf(names[count++], kNameSize, "%s", words[0]);
  }
  dos_fclose(f);
  return count;
}

}  // namespace

int main() {
  read_settings();
  static Spool spool;
  if (list_spool(&spool) != 0) {
    dos_fprintf(dos_stderr(), "uuq: can't list the spool directory %s\n", settings.spooldir);
    return 1;
  }
  char saved[kSavedDirSize];
  bool saved_ok = dos_getcwd(saved, sizeof saved) == 0;
  if (dos_chdir(settings.spooldir) != 0) {
    dos_fprintf(dos_stderr(), "uuq: can't change to %s\n", settings.spooldir);
    return 1;
  }
  static char systems[kMaxSystems][kNameSize];
  int count = read_systems(systems, kMaxSystems);
  dos_fprintf(dos_stdout(), "Spool %s of %s\n", settings.spooldir, settings.nodename);
  for (int i = 0; i < count; ++i) show_system(&spool, systems[i]);
  show_strays(&spool);
  return saved_ok && dos_chdir(saved) == 0 ? 0 : 1;
}
