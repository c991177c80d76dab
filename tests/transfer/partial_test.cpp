// The partials kept for the next call: whose each is, and what a link
// planted among them cannot do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "support/harness.h"
#include "tests/transfer/fake_link.h"
#include "transfer/partial.h"

namespace {

class PartialTest : public SpoolTest {
 protected:
  // Opens the partial of key and adds bytes at its end; what it held before.
  long add(const PartialKey& key, const std::string& bytes) {
    int handle = -1;
    char data[kXferTextSize];
    long held = open_partial(key, &handle, data);
    EXPECT_GE(handle, 0);
    if (handle < 0) return -1;
    EXPECT_EQ(dos_write(handle, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    dos_close(handle);
    return held;
  }
};

// Two neighbours whose neighbour and temp name give the same hash (found
// by a search): each keeps its own partial and goes on with it.
TEST_F(PartialTest, NeighboursWhoseHashesMeetKeepTheirOwn) {
  PartialKey first{"peera", "C.eWeOvuew", "/x/a", "D.peeraA0001", 1000};
  PartialKey second{"peerb", "D.GLsIMwKw", "/x/b", "D.peerbA0001", 1000};
  EXPECT_EQ(add(first, std::string(100, 'a')), 0);
  EXPECT_EQ(add(second, std::string(50, 'b')), 0);
  // The second takes the name after the hash they share.
  EXPECT_EQ(harness::list_dir(path("incoming")),
            (std::vector<std::string>{"54afdd48.dat", "54afdd48.key", "54afdd49.dat", "54afdd49.key"}));
  EXPECT_EQ(add(first, std::string(10, 'a')), 100);
  EXPECT_EQ(add(second, std::string(10, 'b')), 50);
  // The first neighbour's partial gone, the second's is still found.
  int handle = -1;
  char data[kXferTextSize];
  ASSERT_EQ(open_partial(first, &handle, data), 110);
  dos_close(handle);
  drop_partial(data);
  EXPECT_EQ(add(second, ""), 60);
  EXPECT_EQ(add(first, "a"), 0);
}

// A partial made by someone who may write the spool, its key naming the
// neighbour's file and its data a link to a file elsewhere: the data is
// never appended to; the offer starts over in a file of the node's own.
TEST_F(PartialTest, ALinkedPartialIsNotAppendedTo) {
  PartialKey key{"gateway", "D.0001", "/x/a", "D.gatewayA0001", 1000};
  EXPECT_EQ(add(key, std::string(24, 'k')), 0);
  std::string data_name;
  for (const std::string& f : harness::list_dir(path("incoming")))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".dat") data_name = f;
  ASSERT_FALSE(data_name.empty());
  harness::TempDir outside;
  harness::write_file(outside.path() + "/victim", std::string(24, 'v'));
  std::filesystem::remove(path("incoming/" + data_name));
  std::filesystem::create_symlink(outside.path() + "/victim", path("incoming/" + data_name));
  EXPECT_EQ(add(key, "neighbour's bytes"), 0);
  EXPECT_EQ(harness::read_file(outside.path() + "/victim"), std::string(24, 'v'));
  EXPECT_FALSE(std::filesystem::is_symlink(path("incoming/" + data_name)));
  EXPECT_EQ(harness::read_file(path("incoming/" + data_name)), "neighbour's bytes");
}

}  // namespace
