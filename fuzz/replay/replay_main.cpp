// The fuzz targets without the fuzzer: every build compiles each target
// with this main, and the suite runs it, so a target that no longer builds
// or a reader that breaks on the plainest inputs shows up in the suite, not
// only under scripts/fuzz. It feeds a fixed series of inputs (the empty
// one, short texts of the commands' shapes, seeded random bytes), then each
// file or directory it is given: the seeds in fuzz/seeds/, a crash the
// fuzzer left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace std::string_literals;

namespace {

void feed(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

void feed_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  feed(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Inputs that reach past the first test of most readers: a length byte
// then a command, as the packet feed cuts them (an E command with its
// data, an S into a directory below the public one), and plain texts of
// the other readers' shapes.
const std::string kShapes[] = {
    ""s,
    "\x0eS a b c - d 0666"s,
    "\x37S /x/f ~/receive/joe/peer/a.txt peer -C D.0001 0666\0"s,
    "\x3d" "E /x/f D.peerA0001 peer -C D.peerA0001 0666 \"\" 0x3 rmail joe\0\x03" "abc\0"s,
    "Speer -Q0 -x5 -N047"s,
    "C rmail joe\nI D.peerA0001\nU peer peer\n"s,
    "peer Any COM1 DIR 9600 g ogin: peer ssword: secret\n"s,
};

void feed_series() {
  for (const std::string& shape : kShapes) feed(shape);
  std::mt19937 random(20270105);
  for (int round = 0; round < 300; ++round) {
    std::string input(random() % 300, '\0');
    for (char& c : input) c = static_cast<char>(random() % 4 == 0 ? ' ' + random() % 95 : random() % 256);
    feed(input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The paths as given, before a target makes its drive's directory current.
  std::vector<std::filesystem::path> given;
  for (int i = 1; i < argc; ++i) given.push_back(std::filesystem::absolute(argv[i]));
  feed_series();
  for (const auto& path : given) {
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) feed_file(entry.path());
    } else if (std::filesystem::exists(path)) {
      feed_file(path);
    } else {
      std::fprintf(stderr, "replay: no input %s\n", path.c_str());
      return 2;
    }
  }
  // The drive the targets made for themselves goes with the run.
  const char* root = std::getenv("PC_DRIVE_ROOT");
  if (root != nullptr && std::strncmp(root, "/tmp/uunode-fuzz-", 17) == 0) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::puts("replay: every input ran");
  return 0;
}
