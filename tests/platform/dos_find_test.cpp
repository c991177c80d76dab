// Directory search through the general DOS call: functions 1Ah, 4Eh, 4Fh.
#include <set>
#include <string>

#include "support/local_drive.h"

using harness::write_file;

namespace {

class DosFind : public DriveTest {
 protected:
  // Find first (4Eh) into record, made the transfer area (1Ah) first.
  static DosRegs find_first(DosFindRecord* record, const char* pattern, uint16_t attribute) {
    DosRegs regs;
    regs.ax = 0x1A00;
    regs.buf = record;
    dos_intdos(&regs);
    regs = DosRegs{};
    regs.ax = 0x4E00;
    regs.cx = attribute;
    regs.buf = pattern;
    dos_intdos(&regs);
    return regs;
  }

  // Every name a search returns, with the error code that ended it.
  std::set<std::string> search(const char* pattern, uint16_t attribute, uint16_t* end_code) {
    DosFindRecord record;
    DosRegs regs = find_first(&record, pattern, attribute);
    std::set<std::string> names;
    for (; !regs.carry; dos_intdos(&regs)) {
      names.insert(record.name);
      regs = DosRegs{};
      regs.ax = 0x4F00;
    }
    *end_code = regs.ax;
    return names;
  }
};

TEST_F(DosFind, PlainFilesUnderTheirDosNames) {
  write_file(host("spool/c_nodea.001"), "");
  write_file(host("spool/X_NODEA.002"), "");
  write_file(host("spool/README"), "");
  write_file(host("spool/.hidden"), "");             // hidden on DOS
  write_file(host("spool/much_too_long.name"), "");  // no 8.3 name: skipped
  write_file(host("spool/two.dots.x"), "");
  write_file(host("spool/has space"), "");
  harness::make_dirs(host("spool/subdir"));

  uint16_t end = 0;
  EXPECT_EQ(search("\\spool\\*.*", 0, &end),
            (std::set<std::string>{"C_NODEA.001", "X_NODEA.002", "README"}));
  EXPECT_EQ(end, 18);
  EXPECT_EQ(search("\\SPOOL\\*.*", 0x10, &end),
            (std::set<std::string>{"C_NODEA.001", "X_NODEA.002", "README", "SUBDIR"}));
  EXPECT_EQ(search("spool\\c*.*", 0, &end), std::set<std::string>{"C_NODEA.001"});
  EXPECT_EQ(search("spool/?_nodea.00?", 0, &end), (std::set<std::string>{"C_NODEA.001", "X_NODEA.002"}));
  EXPECT_EQ(search("spool\\*", 0, &end), std::set<std::string>{"README"});
  EXPECT_EQ(search("spool\\readme", 0, &end), std::set<std::string>{"README"});
}

TEST_F(DosFind, ErrorCodes) {
  harness::make_dirs(host("empty"));
  write_file(host("file"), "");
  struct Case {
    const char* pattern;
    uint16_t code;
  } cases[] = {
      {"\\empty\\*.*", 18},    // no more files
      {"\\empty\\named", 2},   // file not found
      {"\\missing\\*.*", 3},   // path not found
      {"\\file\\*.*", 3},      // a file is no directory
  };
  for (const auto& c : cases) {
    uint16_t end = 0;
    EXPECT_TRUE(search(c.pattern, 0, &end).empty()) << c.pattern;
    EXPECT_EQ(end, c.code) << c.pattern;
  }
  DosRegs regs;
  regs.ax = 0x4F00;  // find next with a record no search filled
  DosFindRecord blank{};
  DosRegs set;
  set.ax = 0x1A00;
  set.buf = &blank;
  dos_intdos(&set);
  dos_intdos(&regs);
  EXPECT_TRUE(regs.carry);
  EXPECT_EQ(regs.ax, 18);
}

TEST_F(DosFind, RecordCarriesSizeAndReadOnlyAttribute) {
  write_file(host("d/SIZED.TXT"), "12345");
  DosFindRecord record;
  ASSERT_FALSE(find_first(&record, "\\d\\*.*", 0).carry);
  EXPECT_STREQ(record.name, "SIZED.TXT");
  EXPECT_EQ(record.size, 5u);
  EXPECT_EQ(record.attribute & 0x01, 0);
  EXPECT_NE(record.date, 0);
}

}  // namespace
