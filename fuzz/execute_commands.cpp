// Fuzz target: a neighbour's S and E commands through the receiver, each
// followed by its file's data, as in a call from "peer". An E command's job
// is written by this node, so it must be exactly what a job of the
// neighbour's may be: a U, an F, an I and a C line, for a data file of the
// caller's own, and no control byte besides the four line ends (and a tab
// between the command's words). (An X. file
// the neighbour sends with S is its own text; the job pass checks it.)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "transfer/owners.h"
#include "transfer/receive.h"

namespace {

std::set<std::string> job_files() {
  std::set<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fuzz::drive() + "/spool", ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("x_", 0) == 0) found.insert(name);
  }
  return found;
}

std::string contents(const std::string& name) {
  FILE* f = std::fopen((fuzz::drive() + "/spool/" + name).c_str(), "rb");
  if (f == nullptr) std::abort();
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

void check_written_job(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) std::abort();
  std::istringstream lines(text);
  std::string u, f, i, c, more;
  if (!std::getline(lines, u) || !std::getline(lines, f) || !std::getline(lines, i) || !std::getline(lines, c))
    std::abort();
  if (std::getline(lines, more) || text.back() != '\n') std::abort();
  if (u.find('\t') != std::string::npos || f.find('\t') != std::string::npos) std::abort();
  if (u.rfind("U ", 0) != 0 || u.size() < 8 || u.compare(u.size() - 5, 5, " peer") != 0) std::abort();
  if (f.rfind("F ", 0) != 0 || i != "I " + f.substr(2) || c.rfind("C ", 0) != 0 || c.size() < 3) std::abort();
  if (!spool_name_of(f.c_str() + 2, "peer")) std::abort();
}

// One command and its file: false when the input is used up.
bool receive_one() {
  std::set<std::string> before = job_files();
  if (rfile() != 'D') return false;
  // The name the command itself is stored under: an X. file sent with S
  // is the neighbour's own text.
  std::string sent_as = session.recv_local;
  char next;
  do next = receive_blocks();
  while (next == 'D');
  if (next != 'F') return false;
  for (const std::string& name : job_files())
    if (before.count(name) == 0 && name != sent_as) check_written_job(contents(name));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    fuzz::drive();
    std::string systems = fuzz::drive() + "/conf/systems";
    FILE* f = std::fopen(systems.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fputs("peer Any COM1 DIR 9600 g\n", f);
    std::fclose(f);
    return true;
  }();
  (void)configured;
  fuzz::serve_packets(data, size);
  std::snprintf(session.remote_name, sizeof session.remote_name, "peer");
  session.recv_local[0] = '\0';
  for (int files = 0; files < 8 && receive_one(); ++files) {
  }
  if (session.xfer_handle != -1) dos_close(session.xfer_handle);
  session.xfer_handle = -1;
  fuzz::clear("spool");
  fuzz::clear("pub");
  return 0;
}
