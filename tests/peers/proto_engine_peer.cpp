// Test peer: runs one 'g' engine over the emulated COM1 and performs the
// steps named on its command line, printing one result line per step (and
// the engine's trace, at the debug level asked for) on standard output.
//
//   proto_engine_peer [-x LEVEL] [-s SPEED] STEP...
//   open | close | stats | get | linger
//   msg:TEXT            send TEXT as a message
//   data:HEX            send the bytes as one data block
//   expect:TEXT         receive one message and compare it with TEXT
//   wait:SECONDS        let the clock run (the line is not read)
//   sendfile:PATH       send the file in blocks of the packet size and the empty block
//   recvfile:PATH       receive blocks until the empty one into the file
//   burst:N:PATH        send N blocks of the file without reading, then go on
//   linger              wait in pktget for the peer's CLOSE (result -1)
//   mark                print the host's monotonic clock, in seconds ("mark 12.345678")
// Exit status: 0 when every step gave the expected result, 2 otherwise.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "line/line.h"
#include "local/entry.h"
#include "platform/dos.h"
#include "proto/protocols.h"

namespace {

std::string file_path;            // the file of sendfile/burst
std::vector<uint8_t> file_bytes;  // its contents
size_t file_sent = 0;             // bytes of it sent; size + 1 once the end mark is out

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dos_vfprintf(dos_stdout(), format, ap);
  va_end(ap);
  dos_fputc('\n', dos_stdout());
  dos_fflush(dos_stdout());
}

std::string hex(const uint8_t* data, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

bool load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  file_path = path;
  file_bytes.assign(std::istreambuf_iterator<char>(in), {});
  file_sent = 0;
  return true;
}

// Sends up to `blocks` blocks of the loaded file, and the empty block once
// the file is done. Returns the first non-zero pktsend result, or 0.
int send_blocks(long blocks) {
  for (long i = 0; i < blocks && file_sent <= file_bytes.size(); ++i) {
    size_t n = std::min<size_t>(static_cast<size_t>(gproto_stats().size), file_bytes.size() - file_sent);
    if (gpktsend(file_bytes.data() + file_sent, static_cast<int>(n), 0) != 0) return -1;
    file_sent += n == 0 ? 1 : n;
  }
  return 0;
}

int receive_file(const std::string& path, long* bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint8_t block[kSlotSize];
  int length = 0;
  *bytes = 0;
  for (;;) {
    if (gpktget(block, &length) != 0) return -1;
    if (length == 0) return 0;
    out.write(reinterpret_cast<const char*>(block), length);
    out.flush();
    *bytes += length;
  }
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one step; false when its result was not the expected one.
bool run_step(const std::string& step) {
  size_t colon = step.find(':');
  std::string verb = step.substr(0, colon);
  std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
  if (verb == "open") {
    int r = gpktopen();
    say("open %d", r);
    return r == 0;
  }
  if (verb == "close") {
    say("close %d", gpktclose());
    return true;
  }
  if (verb == "mark") {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    say("mark %.6f", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
    return true;
  }
  if (verb == "stats") {
    GprotoStats s = gproto_stats();
    say("stats errors=%d packets=%ld resent=%ld cpu=%.3f window=%d size=%d", s.errors, s.packets, s.resent,
        cpu_seconds(), s.window, s.size);
    return true;
  }
  if (verb == "msg") {
    int r = gpktsend(reinterpret_cast<const uint8_t*>(arg.c_str()), 0, 1);
    say("send %d", r);
    return r == 0;
  }
  if (verb == "data") {
    std::vector<uint8_t> bytes = unhex(arg);
    bytes.resize(std::max<size_t>(bytes.size(), kSlotSize));  // a real buffer, even for 0 bytes
    int r = gpktsend(bytes.data(), static_cast<int>(arg.size() / 2), 0);
    say("send %d", r);
    return r == 0;
  }
  if (verb == "get" || verb == "expect" || verb == "linger") {
    uint8_t block[kSlotSize];
    int length = 0;
    int r = gpktget(block, &length);
    if (r != 0) length = 0;
    if (verb == "linger") {
      say("linger %d", r);
      return r == -1;
    }
    say("get %d len=%d hex=%s", r, length, hex(block, length).c_str());
    if (verb == "get") return r == 0;
    std::string text(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), length));
    return r == 0 && text == arg;
  }
  if (verb == "wait") {
    line_delay(static_cast<int16_t>(std::atoi(arg.c_str())));
    return true;
  }
  if (verb == "sendfile" || verb == "burst") {
    long blocks = 1L << 30;
    std::string path = arg;
    if (verb == "burst") {
      size_t c = arg.find(':');
      blocks = std::atol(arg.substr(0, c).c_str());
      path = arg.substr(c + 1);
    }
    if (path != file_path && !load(path)) return false;
    int r = send_blocks(blocks);
    say("%s %d", verb.c_str(), r);
    return r == 0;
  }
  if (verb == "recvfile") {
    long bytes = 0;
    int r = receive_file(arg, &bytes);
    say("recvfile %d bytes=%ld", r, bytes);
    return r == 0;
  }
  say("unknown step %s", step.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  read_settings();  // GWINDOW and GPACKET
  session.role = 0;
  session.debuglevel = 1;
  session.log_stream = dos_stdout();
  const char* speed = "38400";
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    if (std::strcmp(argv[first], "-x") == 0) session.debuglevel = static_cast<int16_t>(std::atoi(argv[first + 1]));
    if (std::strcmp(argv[first], "-s") == 0) speed = argv[first + 1];
  }
  line_open("COM1", speed);
  bool ok = true;
  for (int i = first; i < argc && ok; ++i) ok = run_step(argv[i]);
  if (!ok) run_step("stats");
  line_close();
  dos_exit(ok ? 0 : 2);
}
