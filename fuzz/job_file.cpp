// Fuzz target: the job-file reader (read_job) and the check of what a job
// may do (job_refusal) fed an arbitrary X. file. A job that may run names
// a command the node has and, as its input and output, only data files of
// the spool.
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "jobs/jobrun.h"
#include "local/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::write_file("spool/x_fuzz.001", data, size);
  DosFile* f = open_stream("x_fuzz.001", "r", 'b');
  if (f == nullptr) std::abort();
  Job job;
  read_job(f, &job);
  dos_fclose(f);
  for (const JobText* value : {&job.command, &job.input, &job.output})
    if (std::memchr(value->text, '\0', sizeof value->text) == nullptr) std::abort();
  if (job_refusal(job) == nullptr) {
    char local[kDosNameSize];
    for (const JobText* file : {&job.input, &job.output}) {
      if (file->text[0] == '\0') continue;
      dos_name(local, file->text);
      if (std::strncmp(local, "d_", 2) != 0 || std::strpbrk(local, "/\\:") != nullptr) std::abort();
    }
  }
  return 0;
}
