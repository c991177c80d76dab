// The whole-file check: CRC-32C over the bytes in order, the command field
// that carries it, and the check of a file on the drive.
#include "transfer/file_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "support/local_drive.h"

namespace {

uint32_t check_of(const std::string& bytes) {
  FileCheck check;
  check_add(check, bytes.data(), static_cast<long>(bytes.size()));
  return check_value(check);
}

// The standard check values of CRC-32C, and the same in pieces: a file
// read in blocks of any size gives the check of its bytes whole.
TEST(FileCheck, IsCrc32cOverTheBytesInOrder) {
  EXPECT_EQ(check_of(""), 0x00000000u);
  EXPECT_EQ(check_of("123456789"), 0xe3069283u);
  EXPECT_EQ(check_of(std::string(32, '\0')), 0x8a9136aau);
  EXPECT_EQ(check_of(std::string(32, '\xff')), 0x62a8ab43u);
  std::string bytes = harness::random_bytes(5000, 7);
  for (long piece : {1L, 63L, 64L, 4096L}) {
    FileCheck check;
    for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece))
      check_add(check, bytes.data() + at, std::min<long>(piece, static_cast<long>(bytes.size() - at)));
    EXPECT_EQ(check_value(check), check_of(bytes)) << piece;
  }
  // A change of the first byte, which the 'g' checksum misses most often.
  std::string changed = bytes;
  changed[0] = static_cast<char>(changed[0] ^ 0x5a);
  EXPECT_NE(check_of(changed), check_of(bytes));
}

TEST(FileCheck, FieldIsReadOnlyInItsOwnForm) {
  char field[32];
  format_check(field, sizeof field, 0x0a1b2c3du);
  EXPECT_STREQ(field, "crc32c=0a1b2c3d");
  uint32_t value = 0;
  ASSERT_EQ(read_check(field, &value), 0);
  EXPECT_EQ(value, 0x0a1b2c3du);
  for (const char* bad : {"crc32c=", "crc32c=0a1b2c3", "crc32c=0a1b2c3d4", "crc32c=0A1B2C3D", "crc32c=-a1b2c3d",
                          "crc32c=0x1b2c3d", "0x4b000", "rmail", "CRC32C=0a1b2c3d", ""})
    EXPECT_EQ(read_check(bad, &value), -1) << bad;
}

class FileCheckDrive : public DriveTest {};

// The check of the first bytes of a file (a partial held from a call cut
// off), or of all of it; a file shorter than the bytes asked for has none.
TEST_F(FileCheckDrive, OfAFileOrItsFirstBytes) {
  std::string bytes = harness::random_bytes(10000, 3);
  harness::write_file(host("f.dat"), bytes);
  int handle = dos_open("f.dat", DOS_RDONLY, 'b');
  ASSERT_GE(handle, 0);
  uint32_t value = 0;
  ASSERT_EQ(check_of_file(handle, &value), 0);
  EXPECT_EQ(value, check_of(bytes));
  char first = 0;
  ASSERT_EQ(dos_read(handle, &first, 1), 1);
  EXPECT_EQ(first, bytes[0]) << "a whole file's check leaves it at its start";
  FileCheck check;
  ASSERT_EQ(check_add_file(check, handle, 4100), 0);
  EXPECT_EQ(check_value(check), check_of(bytes.substr(0, 4100)));
  char next = 0;
  ASSERT_EQ(dos_read(handle, &next, 1), 1);
  EXPECT_EQ(next, bytes[4100]) << "left at the byte after them";
  FileCheck longer;
  EXPECT_EQ(check_add_file(longer, handle, 10001), -1);
  dos_close(handle);
}

}  // namespace

namespace {

// The receiver's damaged reply and what it proves to the sender: the
// pieces before the first that differs and after the last, whatever byte
// of it changed (the end is proven only when the receiver holds all the
// pieces); nothing from a reply that cannot be read.
TEST_F(FileCheckDrive, DamagedReplyProvesThePiecesBeforeTheFirstDifference) {
  const long size = 100 * 1024;
  EXPECT_EQ(piece_size_for(size), 8192);
  EXPECT_EQ(piece_size_for(1000), 4096);
  EXPECT_EQ(piece_size_for(16L << 20), 1L << 20);
  std::string sent = harness::random_bytes(static_cast<size_t>(size), 5);
  harness::write_file(host("sent.dat"), sent);
  int mine = dos_open("sent.dat", DOS_RDONLY, 'b');
  ASSERT_GE(mine, 0);
  struct Case {
    long changed;  // the byte changed in the copy (-2: the copy cut short)
    long proven, upto;
  };
  const Case cases[] = {{0, 0, 8192},
                        {8191, 0, 8192},
                        {8192, 8192, 16384},
                        {3 * 8192 + 17, 3 * 8192, 4 * 8192},
                        {size - 1, 12 * 8192, -1},
                        {-2, 6 * 8192, -1}};
  for (const Case& c : cases) {
    std::string copy = c.changed == -2 ? sent.substr(0, 6 * 8192 + 100) : sent;
    if (c.changed >= 0)
      copy[static_cast<size_t>(c.changed)] = static_cast<char>(copy[static_cast<size_t>(c.changed)] ^ 1);
    harness::write_file(host("got.dat"), copy);
    int theirs = dos_open("got.dat", DOS_RDONLY, 'b');
    ASSERT_GE(theirs, 0);
    char reply[256];
    damaged_reply(reply, sizeof reply, theirs);
    dos_close(theirs);
    // The pieces are the receiver's, by what it holds.
    EXPECT_EQ(std::string(reply).rfind(c.changed == -2 ? "CN8 0x1000 " : "CN8 0x2000 ", 0), 0u) << reply;
    long good = -1, upto = -2;
    damaged_span(reply, mine, &good, &upto);
    EXPECT_EQ(good, c.proven) << c.changed << ": " << reply;
    EXPECT_EQ(upto, c.upto) << c.changed << ": " << reply;
  }
  for (const char* reply : {"CN8", "CN8 0x10 00000000", "CN8 junk", "CY", "CN8 0x2000 zz"})
    EXPECT_EQ(proven_good(reply, mine), 0) << reply;
  dos_close(mine);
}

TEST(FileCheck, SpanFieldsAreReadOnlyInTheirOwnForm) {
  char field[32];
  format_good(field, sizeof field, 0x4000);
  EXPECT_STREQ(field, "good=0x4000");
  EXPECT_EQ(read_good(field), 0x4000);
  format_upto(field, sizeof field, 0x6000);
  EXPECT_STREQ(field, "upto=0x6000");
  EXPECT_EQ(read_upto(field), 0x6000);
  EXPECT_EQ(read_good("good=0x0"), 0);
  for (const char* bad :
       {"good=0x", "good=4000", "good=0x-1", "good=0x 12", "good=0x4000 ", "upto=0x4000", "rmail", "crc32c=0a1b2c3d"})
    EXPECT_EQ(read_good(bad), -1) << bad;
  EXPECT_EQ(read_upto("good=0x4000"), -1);
}

}  // namespace
