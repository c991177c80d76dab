// The job pass's batches and its record (see batch.h).
#include "jobs/batch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jobs/mailbox.h"
#include "local/entry.h"
#include "local/host.h"
#include "local/log.h"
#include "platform/clock.h"
#include "transfer/received.h"

namespace {

constexpr int kSlots = 8;
constexpr size_t kMaxBoxes = 16;
constexpr int kLineSize = 640;

// A job of the batch, removed with its files once the batch is committed.
struct Finished {
  std::string job;
  size_t claim = 0;  // its claim among the batch's
  std::vector<std::pair<std::string, std::string>> files;  // local name, spool name
};

struct Pass {
  bool begun = false;
  int slot = -1;
  HeldLock slot_lock;
  int record = -1;               // handle of this pass's record, once made
  bool record_has_batch = false; // holds lines of the batch under way
  bool record_committed = true;
  bool keep_record = false;      // a batch could not be committed: its copies are there, its jobs too
  bool watching[kSlots] = {};    // passes going on, whose end is watched
  int starts = -1;               // JOBPASS.LCK, a byte longer for each pass that starts
  long starts_seen = -1;
  std::vector<std::string> carried;
  std::unordered_set<std::string> carried_set;
  std::vector<std::string> carried_jobs;  // the jobs the carried lines are of
  // What the records say is done already.
  std::unordered_set<std::string> copies;                     // mailbox key, '\n', identity
  std::unordered_set<std::string> forwards;                   // identity, system, list
  std::unordered_multimap<std::string, std::string> articles; // identity -> article path
  // Names a pass was about to take for an article (noted before the
  // create-new that takes them): identity -> path.
  std::unordered_multimap<std::string, std::string> article_names;
  // The batch.
  std::vector<HeldLock> claims;
  std::vector<Finished> jobs;
  std::vector<BatchBox*> boxes;
  std::vector<std::string> new_articles;
  int64_t started = 0;
  bool in_job = false;
  std::string identity;
  Finished current;
};
Pass pass;

std::string lower(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void slot_name(char* out, int slot, const char* extension) {
  snprintf(out, kWorkNameSize, "JOBPASS%d.%s", slot, extension);
}

// --- what the records say ------------------------------------------------------

// Reads a mailbox from `before` on: the identity in the "Received:" line of
// each copy that begins there (a "From " line at a line's start, then at
// most a note line before it) is noted as done.
void read_copies(const std::string& key, const char* path, long before) {
  int h = dos_open(path, DOS_RDONLY, 'b');
  if (h < 0) return;
  if (dos_seek(h, before) != before) {
    dos_close(h);
    return;
  }
  std::string line;
  int after_from = 0;  // lines since a "From " line, while it may still be its copy's head
  char block[4096];
  for (int n; (n = dos_read(h, block, sizeof block)) > 0;) {
    for (int i = 0; i < n; ++i) {
      if (block[i] != '\n') {
        if (line.size() < kLineSize) line += block[i];
        continue;
      }
      if (line.rfind("From ", 0) == 0) {
        after_from = 1;
      } else if (after_from > 0 && after_from <= 2) {
        size_t id = line.rfind("Received: by ", 0) == 0 ? line.find(" (lettro) id ") : std::string::npos;
        if (id != std::string::npos) {
          size_t start = id + 13, end = line.find(';', start);
          if (end != std::string::npos) pass.copies.insert(key + "\n" + line.substr(start, end - start));
          after_from = 0;
        } else {
          ++after_from;
        }
      }
      line.clear();
    }
  }
  dos_close(h);
}

// Takes one line of a record (without its line end): what it says is done,
// and the line to carry on.
void take_record_line(const std::string& line) {
  char kind = line.empty() ? ' ' : line[0];
  if (kind == 'M') {
    long before = -1;
    char path[kLineSize];
    if (sscanf(line.c_str(), "M %ld %639[^\n]", &before, path) != 2 || before < 0) return;
    read_copies(lower(path), path, before);
  } else if (kind == 'F') {
    char id[kLineSize], work[kLineSize];
    int used = 0;
    if (sscanf(line.c_str(), "F %639s %639s %n", id, work, &used) != 2 || used == 0) return;
    // Queued whole when its work file, written last, is there.
    if (file_exists(work)) pass.forwards.insert(std::string(id) + " " + line.substr(static_cast<size_t>(used)));
  } else if (kind == 'J') {
    pass.carried_jobs.push_back(line.substr(2));
  } else if (kind == 'N' || kind == 'n') {
    char id[kLineSize], path[kLineSize];
    if (sscanf(line.c_str() + 1, " %639s %639[^\n]", id, path) != 2) return;
    (kind == 'N' ? pass.articles : pass.article_names).emplace(id, path);
  } else {
    return;
  }
  if (pass.carried_set.insert(line).second) pass.carried.push_back(line);
}

// Reads the record of a slot, if there is one (a line cut off by a kill is
// not taken).
void read_record(int slot) {
  char name[kWorkNameSize];
  slot_name(name, slot, "REC");
  DosFile* f = open_stream(name, "r", 'b');
  if (f == nullptr) return;
  char line[kLineSize + 2];
  while (dos_fgets(line, sizeof line, f) != nullptr) {
    char* end = strchr(line, '\n');
    if (end == nullptr) break;
    *end = '\0';
    take_record_line(line);
  }
  dos_fclose(f);
}

// --- this pass's record ------------------------------------------------------------

int write_line(const std::string& line) {
  std::string text = line + "\n";
  int n = static_cast<int>(text.size());
  pass.record_committed = false;
  return dos_write(pass.record, text.data(), static_cast<unsigned>(n)) == n ? 0 : -1;
}

// Makes the record hold what is carried, then the batch's lines as they
// come. The first time, the record is made and its name committed.
int start_record() {
  char name[kWorkNameSize];
  slot_name(name, pass.slot, "REC");
  if (pass.record < 0) {
    pass.record = dos_creat(name, 0600, 'b');
    if (pass.record < 0 || dos_commit_name(name) != 0) return -1;
  } else if (dos_chsize(pass.record, 0) != 0 || dos_seek(pass.record, 0) != 0) {
    return -1;
  }
  for (const std::string& line : pass.carried)
    if (write_line(line) != 0) return -1;
  pass.record_has_batch = true;
  return 0;
}

int note(const std::string& line, bool commit) {
  if (!pass.record_has_batch && start_record() != 0) return -1;
  if (write_line(line) != 0) return -1;
  if (!commit) return 0;
  if (dos_commit(pass.record) != 0) return -1;
  pass.record_committed = true;
  return 0;
}

// Carries what was read into the record at once (a pass whose record is to
// be removed): 0 or -1.
int carry_now() {
  if (pass.carried.empty()) return 0;
  if (start_record() != 0 || dos_commit(pass.record) != 0) return -1;
  pass.record_committed = true;
  return 0;
}

// The record of a pass that ended without removing it: read, carried into
// this pass's, then removed.
void take_over(int slot, HeldLock* lock) {
  read_record(slot);
  char name[kWorkNameSize];
  slot_name(name, slot, "REC");
  if (carry_now() == 0) dos_unlink(name);
  release_lock(lock);
}

// Which slots hold passes going on (watched from now), and those of
// passes that ended without removing their record (taken over).
void look_at_slots(bool taking_one) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slot == pass.slot || pass.watching[slot]) continue;
    char name[kWorkNameSize];
    slot_name(name, slot, "LCK");
    HeldLock lock;
    if (take_lock(name, DosLockWait::no, &lock) != 0) {
      pass.watching[slot] = dos_errno() == kLockHeld;
      if (pass.watching[slot]) read_record(slot);
      continue;
    }
    if (taking_one && pass.slot < 0) {
      pass.slot = slot;
      pass.slot_lock = lock;
      read_record(slot);  // left by a pass that ended without removing it
    } else {
      take_over(slot, &lock);
    }
  }
}

// Each pass that starts makes JOBPASS.LCK a byte longer: a pass going on
// sees that another has started since it last looked, and looks at the
// slots again.
const char kStarts[] = "JOBPASS.LCK";
constexpr long kStartsKept = 4096;

void announce_start() {
  pass.starts = dos_open(kStarts, DOS_RDWR, 'b');
  if (pass.starts < 0) pass.starts = dos_creatnew(kStarts, 0666, 'b');
  if (pass.starts < 0) pass.starts = dos_open(kStarts, DOS_RDWR, 'b');
  if (pass.starts < 0) return;
  long length = dos_filelength(pass.starts);
  if (length > kStartsKept) dos_chsize(pass.starts, 0);
  else if (length >= 0 && dos_lseek(pass.starts, 0, 2) >= 0) dos_write(pass.starts, "+", 1);
  pass.starts_seen = -1;
}

// A pass watched that has ended (killed, most likely): its record is taken
// over before one of its jobs is run here.
void watch_others() {
  long starts = pass.starts >= 0 ? dos_filelength(pass.starts) : -1;
  if (starts != pass.starts_seen) {
    pass.starts_seen = starts;
    look_at_slots(false);
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    if (!pass.watching[slot]) continue;
    char name[kWorkNameSize];
    slot_name(name, slot, "LCK");
    HeldLock lock;
    if (take_lock(name, DosLockWait::no, &lock) != 0) continue;
    pass.watching[slot] = false;
    take_over(slot, &lock);
  }
}

uint32_t digest(const char* text) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h ^ *p) * 16777619u;
  return h;
}

// noted: the note of received names is there (asked once for the batch).
void remove_job_files(const Finished& job, bool noted) {
  for (const auto& [local, spool_name] : job.files) {
    if (dos_unlink(local.c_str()) != 0 && !failed_as_absent()) {
      char shown[256];
      path_for_user(shown, sizeof shown, local.c_str());
      logmsg(kLogCall, "xqt: can't remove %s, its job is done: %s", shown, failure_text());
    }
    if (noted) forget_received_name(spool_name.c_str());
  }
  if (dos_unlink(job.job.c_str()) != 0 && !failed_as_absent()) {
    logmsg(kLogCall, "xqt: can't remove job %s: %s", job.job.c_str(), failure_text());
    return;
  }
  if (noted) forget_received_file(job.job.c_str());
}

// Commits each article stored in the batch, and each of their directories
// once. False when one could not be.
bool commit_articles() {
  bool ok = true;
  std::unordered_set<std::string> dirs;
  for (const std::string& path : pass.new_articles) {
    int h = dos_open(path.c_str(), DOS_RDWR, 'b');
    ok = h >= 0 && dos_commit(h) == 0 && ok;
    if (h >= 0) dos_close(h);
    std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
    if (dirs.insert(dir).second) ok = dos_commit_name(path.c_str()) == 0 && ok;
  }
  return ok;
}

bool commit_boxes() {
  bool ok = true;
  for (BatchBox* box : pass.boxes) {
    ok = dos_fcommit(box->stream) == 0 && ok;
    ok = dos_fclose(box->stream) == 0 && ok;
    // A mailbox made by the batch: its name too, or a power cut takes it.
    if (box->made) ok = dos_commit_name(box->path) == 0 && ok;
    dos_close(box->handle);
    delete box;
  }
  pass.boxes.clear();
  return ok;
}

}  // namespace

void begin_batches() {
  pass = Pass{};
  pass.begun = true;
  look_at_slots(true);
  if (pass.slot < 0) {
    // Every slot is a pass's going on: this one waits for the last.
    char name[kWorkNameSize];
    slot_name(name, kSlots - 1, "LCK");
    if (take_lock(name, DosLockWait::yes, &pass.slot_lock) == 0) {
      pass.slot = kSlots - 1;
      pass.watching[kSlots - 1] = false;
      read_record(kSlots - 1);
    }
  }
  carry_now();
  announce_start();
}

// True while a job of a pass whose record was carried is still in the
// spool (another pass held it, or it stays for later): the next pass must
// know what that pass delivered.
bool carried_jobs_left() {
  for (const std::string& job : pass.carried_jobs)
    if (file_exists(job.c_str())) return true;
  return false;
}

void end_batches() {
  if (!pass.begun) return;
  commit_batch();
  if (!pass.keep_record && carried_jobs_left()) {
    carry_now();
    pass.keep_record = true;
  }
  if (pass.record >= 0) {
    dos_close(pass.record);
    char name[kWorkNameSize];
    slot_name(name, pass.slot, "REC");
    if (!pass.keep_record) dos_unlink(name);
  }
  release_lock(&pass.slot_lock);
  if (pass.starts >= 0) dos_close(pass.starts);
  pass = Pass{};
}

Claim claim_for_batch(const char* job_name) {
  HeldLock claim;
  Claim found = claim_file(job_name, &claim);
  if (found != Claim::mine) return found;
  // A pass that held this job until now has ended: killed, when the job is
  // still there. Its record tells what it delivered.
  watch_others();
  if (pass.claims.empty()) pass.started = clock_milliseconds_working();
  pass.claims.push_back(claim);
  note(std::string("J ") + job_name, false);
  return found;
}

void begin_job(const char* job_name, const char* job_text) {
  char id[kLineSize];
  snprintf(id, sizeof id, "%s.%08x", job_name, static_cast<unsigned>(digest(job_text)));
  pass.identity = id;
  pass.current = Finished{job_name, pass.claims.empty() ? 0 : pass.claims.size() - 1, {}};
  pass.in_job = pass.begun;
}

void remove_with_job(const char* local, const char* spool_name) {
  if (local[0] != '\0') pass.current.files.emplace_back(local, spool_name);
}

void end_job(bool removed) {
  if (removed && pass.in_job) pass.jobs.push_back(pass.current);
  pass.in_job = false;
}

const char* job_identity() { return pass.in_job ? pass.identity.c_str() : nullptr; }

bool batch_full() {
  if (pass.claims.empty()) return false;
  return pass.claims.size() >= static_cast<size_t>(kBatchJobs) || pass.boxes.size() >= kMaxBoxes ||
         clock_milliseconds_working() - pass.started >= kBatchMillis;
}

int commit_batch() {
  if (!pass.begun) return 0;
  bool ok = pass.record < 0 || pass.record_committed || dos_commit(pass.record) == 0;
  if (ok) pass.record_committed = true;
  ok = commit_boxes() && ok;
  ok = commit_articles() && ok;
  pass.new_articles.clear();
  if (ok) {
    // Each claim goes as soon as its job has gone (a claim that is a lock
    // file of its own is left by a kill only with its job).
    bool noted = !pass.jobs.empty() && received_names_noted();
    for (const Finished& job : pass.jobs) {
      remove_job_files(job, noted);
      if (job.claim < pass.claims.size()) release_lock(&pass.claims[job.claim]);
    }
    if (!pass.jobs.empty()) dos_commit_name(pass.jobs.front().job.c_str());
    pass.record_has_batch = false;  // the next batch starts the record again
  } else {
    logmsg(kLogCall, "xqt: a batch of %d jobs could not be committed: %s; its jobs stay for the next pass",
           static_cast<int>(pass.jobs.size()), failure_text());
    pass.keep_record = true;
  }
  pass.jobs.clear();
  for (HeldLock& claim : pass.claims) release_lock(&claim);
  pass.claims.clear();
  return ok ? 0 : -1;
}

// --- mailboxes ---------------------------------------------------------------

bool has_copy(const char* target) {
  return pass.in_job && pass.copies.count(lower(target) + "\n" + pass.identity) > 0;
}

BatchBox* held_box(const char* target) {
  for (BatchBox* box : pass.boxes)
    if (strcasecmp(box->path, target) == 0) return box;
  return nullptr;
}

bool boxes_full() { return pass.boxes.size() >= kMaxBoxes; }

namespace {

// The mailbox's length, under its lock, noted in the record and on the
// disk. 0 or -1.
int note_length(const char* target, int handle) {
  HeldLock lock;
  bool locked = take_lock_slot(target, kMailboxLockSlot, DosLockWait::yes, &lock) == 0;
  long before = locked ? dos_filelength(handle) : -1;
  char line[kLineSize];
  snprintf(line, sizeof line, "M %ld %s", before, target);
  bool noted = before >= 0 && note(line, true) == 0;
  int error = dos_errno();
  release_lock(&lock);
  return noted ? 0 : dos_failure(error);
}

// A new mailbox is its owner's alone from the start; then it is opened.
int open_mailbox(const char* target, bool* made = nullptr) {
  int fresh = dos_creatnew(target, 0600, 'b');
  if (fresh >= 0) dos_close(fresh);
  else if (dos_errno() != EEXIST) return -1;
  if (made != nullptr) *made = fresh >= 0;
  return dos_open(target, DOS_RDWR, 'b');
}

}  // namespace

int note_mailbox(const char* target) {
  int handle = open_mailbox(target);
  if (handle < 0) return -1;
  int noted = note_length(target, handle);
  int error = dos_errno();
  dos_close(handle);
  return noted == 0 ? 0 : dos_failure(error);
}

BatchBox* batch_box(const char* target) {
  auto* box = new BatchBox;
  snprintf(box->path, sizeof box->path, "%s", target);
  box->handle = open_mailbox(target, &box->made);
  if (box->handle >= 0 && note_length(target, box->handle) == 0) box->stream = dos_fopen_private(target, "a", 'b');
  if (box->stream == nullptr) {
    int error = dos_errno();
    if (box->handle >= 0) dos_close(box->handle);
    delete box;
    dos_failure(error);
    return nullptr;
  }
  pass.boxes.push_back(box);
  return box;
}

void drop_box(BatchBox* box) {
  if (box->stream != nullptr) dos_fclose(box->stream);
  if (box->handle >= 0) dos_close(box->handle);
  std::erase(pass.boxes, box);
  delete box;
}

// --- forwarding jobs and articles -----------------------------------------------

bool forward_done(const char* system, const char* list) {
  return pass.in_job && pass.forwards.count(pass.identity + " " + system + list) > 0;
}

int note_forward(const char* system, const char* list, const char* work_local) {
  if (!pass.in_job) return 0;
  char line[kLineSize];
  snprintf(line, sizeof line, "F %s %s %s%s", pass.identity.c_str(), work_local, system, list);
  return note(line, true);
}

namespace {

int remove_earlier_article(const char* path) {
  if (dos_unlink(path) == 0) {
    logmsg(kLogCall, "rnews: %s was stored by a pass that did not end; stored again", path);
    return dos_commit_name(path);
  }
  return failed_as_absent() ? 0 : -1;
}

// A name the pass that did not end was taking: when the file there is
// empty, that pass made it and was killed before it noted the article (or
// another run has just made it and writes it anew: it opens it for writing
// after it noted it). A file with bytes in it is another run's article.
int remove_unwritten_article(const char* path) {
  int handle = dos_open(path, DOS_RDONLY, 'b');
  if (handle < 0) return failed_as_absent() ? 0 : -1;
  long length = dos_filelength(handle);
  dos_close(handle);
  return length == 0 ? remove_earlier_article(path) : 0;
}

}  // namespace

int remove_earlier_articles() {
  if (!pass.in_job) return 0;
  std::set<std::string> noted;
  auto [from, to] = pass.articles.equal_range(pass.identity);
  for (auto it = from; it != to; ++it) {
    noted.insert(it->second);
    if (remove_earlier_article(it->second.c_str()) != 0) return -1;
  }
  auto [name, last] = pass.article_names.equal_range(pass.identity);
  for (auto it = name; it != last; ++it)
    if (noted.count(it->second) == 0 && remove_unwritten_article(it->second.c_str()) != 0) return -1;
  pass.articles.erase(pass.identity);
  pass.article_names.erase(pass.identity);
  return 0;
}

int note_article_name(const char* path) {
  if (!pass.in_job) return 0;
  char line[kLineSize];
  snprintf(line, sizeof line, "n %s %s", pass.identity.c_str(), path);
  return note(line, false);
}

int note_article(const char* path) {
  if (!pass.in_job) return 0;
  char line[kLineSize];
  snprintf(line, sizeof line, "N %s %s", pass.identity.c_str(), path);
  if (note(line, false) != 0) return -1;
  pass.new_articles.push_back(path);
  return 0;
}
