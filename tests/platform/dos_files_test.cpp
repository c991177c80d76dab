// DOS file services: translation, paths, devices, read-only files, the
// fault seam.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "support/local_drive.h"

using harness::read_file;
using harness::write_file;

namespace {

class DosFiles : public DriveTest {
 protected:
  std::string read_all(int handle, unsigned chunk) {
    std::string out;
    char buf[64];
    for (int n; (n = dos_read(handle, buf, chunk)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string stream_text(const char* path, char translation) {
    DosFile* f = dos_fopen(path, "r", translation);
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    std::string out;
    for (int c; (c = dos_fgetc(f)) >= 0;) out += static_cast<char>(c);
    EXPECT_TRUE(dos_feof(f));
    dos_fclose(f);
    return out;
  }
};

TEST_F(DosFiles, TextTranslationOnWriteAndRead) {
  struct Case {
    const char* stored;  // bytes in the host file
    const char* text;    // what a 't' read gives
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"bare\nlf", "bare\nlf"},
      {"end\r\n\x1a after", "end\n"},
      {"\x1a", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_file(host("t.txt"), c.stored);
    EXPECT_EQ(stream_text("t.txt", 't'), c.text);
    EXPECT_EQ(stream_text("t.txt", 'b'), c.stored);
    for (unsigned chunk : {1u, 2u, 64u}) {
      int h = dos_open("t.txt", DOS_RDONLY, 't');
      ASSERT_GE(h, 0);
      EXPECT_EQ(read_all(h, chunk), c.text) << "chunk " << chunk;
      EXPECT_EQ(dos_close(h), 0);
    }
  }

  DosFile* f = dos_fopen("w.txt", "w", 't');
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fputs("one\ntwo\n", f), 0);
  EXPECT_EQ(dos_fprintf(f, "%d\n", 3), 2);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(read_file(host("w.txt")), "one\r\ntwo\r\n3\r\n");

  int h = dos_creat("h.txt", 0666, 't');
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "x\ny", 3), 3);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(host("h.txt")), "x\r\ny");
  h = dos_creat("b.bin", 0666, 'b');
  EXPECT_EQ(dos_write(h, "x\n\x1ay", 4), 4);
  dos_close(h);
  EXPECT_EQ(read_file(host("b.bin")), "x\n\x1ay");
}

// chsize cuts a file back to a length (what a failed append wrote goes)
// and reports a handle it does not know.
TEST_F(DosFiles, ChsizeSetsTheLength) {
  write_file(host("box"), "old mail\nnew, cut");
  int h = dos_open("box", DOS_WRONLY, 'b');
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_chsize(h, 9), 0);
  EXPECT_EQ(dos_filelength(h), 9);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(host("box")), "old mail\n");
  EXPECT_EQ(dos_chsize(h, 0), -1);
}

TEST_F(DosFiles, StreamLinesAndUpdateMode) {
  write_file(host("s.txt"), "first line\r\nsecond\r\nthird");
  DosFile* f = dos_fopen("s.txt", "r", 't');
  ASSERT_NE(f, nullptr);
  char line[8];
  EXPECT_STREQ(dos_fgets(line, sizeof line, f), "first l");
  EXPECT_STREQ(dos_fgets(line, sizeof line, f), "ine\n");
  EXPECT_STREQ(dos_fgets(line, sizeof line, f), "second\n");
  EXPECT_STREQ(dos_fgets(line, sizeof line, f), "third");
  EXPECT_EQ(dos_fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(dos_fputs("x", f), -1);  // opened for reading only
  dos_fclose(f);

  // "r+": writing after a read starts where the reader stands, not where the
  // buffer read ahead to.
  write_file(host("u.dat"), "0001rest");
  f = dos_fopen("u.dat", "r+", 'b');
  char number[5] = {};
  EXPECT_EQ(dos_fread(number, 1, 4, f), 4u);
  EXPECT_EQ(dos_fwrite("REST", 1, 4, f), 4u);
  dos_fclose(f);
  EXPECT_EQ(read_file(host("u.dat")), "0001REST");

  f = dos_fopen("u.dat", "a", 'b');
  dos_fputs("+", f);
  dos_fclose(f);
  EXPECT_EQ(read_file(host("u.dat")), "0001REST+");
}

TEST_F(DosFiles, PathsMapOntoTheDriveWhateverTheirCase) {
  write_file(host("usr/spool/uucp/LOGFILE"), "log");
  const char* same_file[] = {"\\usr\\spool\\uucp\\LOGFILE", "/usr/spool/uucp/logfile",
                             "C:\\USR\\Spool\\UUCP\\LogFile", "c:/usr\\spool/uucp\\.\\LOGFILE",
                             "\\usr\\mail\\..\\spool\\uucp\\LOGFILE"};
  for (const char* path : same_file) {
    int h = dos_open(path, DOS_RDONLY, 'b');
    EXPECT_GE(h, 0) << path;
    EXPECT_EQ(read_all(h, 64), "log") << path;
    dos_close(h);
  }

  ASSERT_EQ(dos_chdir("\\USR\\SPOOL"), 0);
  char cwd[80];
  ASSERT_EQ(dos_getcwd(cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "C:\\usr\\spool");
  int h = dos_open("uucp\\logfile", DOS_RDONLY, 'b');
  EXPECT_GE(h, 0);
  dos_close(h);

  // New names keep the case given; an existing name in another case is
  // the same file.
  h = dos_creat("uucp\\New.Txt", 0666, 'b');
  dos_close(h);
  EXPECT_TRUE(harness::exists(host("usr/spool/uucp/New.Txt")));
  h = dos_creat("UUCP\\NEW.TXT", 0666, 'b');
  dos_write(h, "z", 1);
  dos_close(h);
  EXPECT_EQ(harness::list_dir(host("usr/spool/uucp")), (std::vector<std::string>{"LOGFILE", "New.Txt"}));
  EXPECT_EQ(read_file(host("usr/spool/uucp/New.Txt")), "z");

  EXPECT_EQ(dos_getcwd(cwd, 12), -1);  // "C:\usr\spool" needs 13
  EXPECT_EQ(dos_chdir("\\..\\etc"), -1);  // never above the drive root
  EXPECT_EQ(dos_chdir("\\missing"), -1);
  ASSERT_EQ(dos_getcwd(cwd, sizeof cwd), 0);
  EXPECT_STREQ(cwd, "C:\\usr\\spool");
  EXPECT_EQ(dos_chdir("\\"), 0);
  dos_getcwd(cwd, sizeof cwd);
  EXPECT_STREQ(cwd, "C:\\");

  EXPECT_EQ(dos_mkdir("\\usr\\new"), 0);
  EXPECT_EQ(dos_mkdir("\\USR\\NEW"), -1);  // exists
  EXPECT_EQ(dos_unlink("\\usr\\spool\\uucp\\new.txt"), 0);
  EXPECT_FALSE(harness::exists(host("usr/spool/uucp/New.Txt")));
  EXPECT_EQ(dos_unlink("\\usr\\spool\\uucp\\new.txt"), -1);
}

// A name missing as spelt is looked for among the directory's names, which
// are kept from one lookup to the next: they follow the program's own
// changes, and are read again when someone else changed the directory.
TEST_F(DosFiles, NamesFoundWhateverTheirCaseAfterChanges) {
  auto opens = [](const char* path) {
    int h = dos_open(path, DOS_RDONLY, 'b');
    if (h >= 0) dos_close(h);
    return h >= 0;
  };
  harness::make_dirs(host("d"));
  EXPECT_FALSE(opens("d/one.txt"));  // the names are read and kept
  dos_close(dos_creat("d/One.Txt", 0666, 'b'));
  EXPECT_TRUE(opens("d/ONE.TXT"));
  ASSERT_EQ(dos_rename("d/one.txt", "d/Two.Txt"), 0);
  EXPECT_FALSE(opens("d/ONE.TXT"));
  EXPECT_TRUE(opens("d/two.txt"));
  ASSERT_EQ(dos_mkdir("d/Sub"), 0);
  EXPECT_EQ(dos_mkdir("d/SUB"), -1);
  ASSERT_EQ(dos_unlink("d/TWO.TXT"), 0);
  EXPECT_FALSE(opens("d/two.txt"));

  // Another program's files: the directory's times tell of them (set apart
  // here, so that a change within the clock's last tick shows too).
  write_file(host("d/Three.Txt"), "3");
  write_file(host("d/three.TXT"), "3");  // two spellings of one DOS name
  struct timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, host("d").c_str(), past, 0), 0);
  EXPECT_TRUE(opens("d/THREE.TXT"));
  ASSERT_EQ(dos_unlink("d/Three.Txt"), 0);
  EXPECT_TRUE(opens("d/THREE.TXT"));  // the other spelling is still there
  ASSERT_EQ(dos_unlink("d/THREE.TXT"), 0);
  EXPECT_FALSE(opens("d/three.txt"));
  EXPECT_EQ(harness::list_dir(host("d")), (std::vector<std::string>{"Sub"}));
}

TEST_F(DosFiles, DeviceNamesAndReadOnlyFiles) {
  harness::make_dirs(host("sub"));
  for (const char* nul : {"nul", "NUL.TXT", "sub\\Nul", "\\sub\\nul.x"}) {
    int h = dos_creat(nul, 0666, 't');
    ASSERT_GE(h, 0) << nul;
    EXPECT_EQ(dos_write(h, "gone\n", 5), 5);
    dos_close(h);
    DosFile* f = dos_fopen(nul, "r", 'b');
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_fgetc(f), -1);
    dos_fclose(f);
  }
  EXPECT_EQ(harness::list_dir(drive.path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(harness::list_dir(host("sub")).empty());

  int h = dos_creat("ro.txt", 0444, 'b');
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "kept", 4), 4);  // the creating handle may write
  dos_close(h);
  EXPECT_EQ(dos_open("ro.txt", DOS_WRONLY, 'b'), -1);
  EXPECT_EQ(dos_creat("ro.txt", 0666, 'b'), -1);
  EXPECT_EQ(dos_fopen("ro.txt", "a", 'b'), nullptr);
  h = dos_open("ro.txt", DOS_RDONLY, 'b');
  EXPECT_EQ(read_all(h, 64), "kept");
  dos_close(h);

  EXPECT_EQ(dos_open("sub", DOS_RDONLY, 'b'), -1);  // a directory is no file
  EXPECT_EQ(dos_open("x", DOS_RDONLY, 'q'), -1);    // translation must be t or b
  EXPECT_EQ(dos_read(99, nullptr, 1), -1);
}

// Rename within the drive, whatever the case of the old name; as on DOS it
// never replaces a file that exists, and a device or a missing file fails.
TEST_F(DosFiles, RenameKeepsExistingFiles) {
  harness::make_dirs(host("sub"));
  write_file(host("Part.tmp"), "whole");
  write_file(host("sub/taken"), "keep");
  EXPECT_EQ(dos_rename("part.TMP", "sub\\taken"), -1);
  EXPECT_EQ(read_file(host("sub/taken")), "keep");
  EXPECT_EQ(dos_rename("part.TMP", "\\sub\\done"), 0);
  EXPECT_EQ(read_file(host("sub/done")), "whole");
  EXPECT_FALSE(harness::exists(host("Part.tmp")));
  EXPECT_EQ(dos_rename("missing", "other"), -1);
  EXPECT_EQ(dos_rename("sub\\done", "nul"), -1);
  EXPECT_EQ(read_file(host("sub/done")), "whole");
}

TEST_F(DosFiles, FailingHostCallsAreReported) {
  host_fail("open", 1);  // with open's own error
  EXPECT_EQ(dos_creat("a.txt", 0666, 'b'), -1);
  EXPECT_EQ(dos_errno(), EMFILE);
  host_fail("open", 1, FaultMode::once, EIO);
  EXPECT_EQ(dos_creat("a.txt", 0666, 'b'), -1);
  EXPECT_EQ(dos_errno(), EIO);

  DosFile* f = dos_fopen("a.txt", "w", 'b');
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fputs("buffered", f), 0);
  host_fail("write", 1);  // the write at close
  EXPECT_EQ(dos_fclose(f), -1);

  f = dos_fopen("b.txt", "w", 'b');
  ASSERT_NE(f, nullptr);
  host_fail("close", 1);  // a close that fails is reported too
  EXPECT_EQ(dos_fclose(f), -1);

  write_file(host("r.txt"), "data");
  int h = dos_open("r.txt", DOS_RDONLY, 'b');
  host_fail("read", 1);
  char buf[8];
  EXPECT_EQ(dos_read(h, buf, sizeof buf), -1);
  EXPECT_EQ(dos_read(h, buf, sizeof buf), 4);
  dos_close(h);
}

// Where the test program was started: the directory a relative host path
// the user typed is taken from, whatever is current since.
const std::string started_in = std::filesystem::current_path().string();

// Files of the host by their host path, outside the drive's mapping: an
// absolute path as it is, a relative one from where the program started;
// read and written like the drive's files, text translation included, and
// through the host calls the faults can fail.
TEST_F(DosFiles, HostFilesByTheirHostPath) {
  harness::TempDir outside;
  char path[256];
  ASSERT_EQ(dos_host_file((outside / "in.txt").c_str(), path, sizeof path), 0);
  EXPECT_EQ(std::string(path), outside / "in.txt");
  ASSERT_EQ(dos_host_file("docs/x.bin", path, sizeof path), 0);
  EXPECT_EQ(std::string(path), started_in + "/docs/x.bin");
  EXPECT_EQ(dos_host_file("docs/x.bin", path, 8), -1);

  write_file(outside / "in.txt", "a\r\nb\r\n");
  int h = dos_open_host((outside / "in.txt").c_str(), DOS_RDONLY, 't');
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_all(h, 64), "a\nb\n");
  dos_close(h);
  h = dos_creat_host((outside / "out.bin").c_str(), 0644, 'b');
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(h, "x\n", 2), 2);
  EXPECT_EQ(dos_close(h), 0);
  EXPECT_EQ(read_file(outside / "out.bin"), "x\n");
  EXPECT_FALSE(harness::exists(host(outside.path().substr(1) + "/out.bin")));  // not on the drive

  EXPECT_EQ(dos_open_host("relative.txt", DOS_RDONLY, 'b'), -1);  // made absolute by dos_host_file first
  EXPECT_EQ(dos_open_host((outside / "none").c_str(), DOS_RDONLY, 'b'), -1);
  EXPECT_EQ(dos_errno(), ENOENT);
  EXPECT_EQ(dos_open_host(outside.path().c_str(), DOS_RDONLY, 'b'), -1);  // a directory
  host_fail("open", 1);
  EXPECT_EQ(dos_open_host((outside / "in.txt").c_str(), DOS_RDONLY, 'b'), -1);
  EXPECT_EQ(dos_errno(), EMFILE);
}

// The nth call of a name, counted only among calls of that name; the mode
// that keeps failing fails that one and every later one, until cleared.
TEST_F(DosFiles, FaultsAreChosenByNameAndCount) {
  write_file(host("r.txt"), "abcdef");
  int h = dos_open("r.txt", DOS_RDONLY, 'b');
  char c;
  host_fail("read", 2);
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  EXPECT_EQ(dos_read(h, &c, 1), -1);
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  host_fail("read", 2, FaultMode::keep_failing);
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dos_read(h, &c, 1), -1);
  write_file(host("other.txt"), "x");
  EXPECT_EQ(dos_unlink("other.txt"), 0) << "calls of other names are not affected";
  host_fail_call(0);
  EXPECT_EQ(dos_read(h, &c, 1), 1);
  dos_close(h);
  host_fail("open", 1);
  clock_seconds();  // clock readings are not host calls of the table
  EXPECT_EQ(dos_open("r.txt", DOS_RDONLY, 'b'), -1);
  EXPECT_DEATH(host_fail("no such call", 1), "no host call is named");
}

TEST_F(DosFiles, StandardInputReopened) {
  write_file(host("D.JOB"), "mail body\r\n");
  ASSERT_EQ(dos_reopen_stdin("d.job", 'b'), 0);
  char line[32];
  EXPECT_STREQ(dos_fgets(line, sizeof line, dos_stdin()), "mail body\r\n");
  EXPECT_EQ(dos_fgets(line, sizeof line, dos_stdin()), nullptr);
  EXPECT_EQ(dos_reopen_stdin("missing", 'b'), -1);
  EXPECT_EQ(dos_fgetc(dos_stdin()), -1);  // empty after a failure
  EXPECT_EQ(dos_reopen_stdin("nul", 't'), 0);
  EXPECT_EQ(dos_fgetc(dos_stdin()), -1);
}

TEST_F(DosFiles, ConsoleMovesToTheErrorOutputWhenTheLineTakesStdio) {
  EXPECT_EXIT(
      {
        dos_release_stdio();
        dos_fputs("to the console\n", dos_stdout());
        dos_exit(dos_fgetc(dos_stdin()) == -1 ? 5 : 6);  // standard input is the line's now
      },
      ::testing::ExitedWithCode(5), "^to the console\n$");
}

void first_hook() { dos_fputs("first hook\n", dos_stderr()); }
void second_hook() { dos_fputs("second hook\n", dos_stderr()); }

TEST_F(DosFiles, ExitRunsHooksLastFirstAndFlushesStreams) {
  EXPECT_EXIT(
      {
        dos_atexit(first_hook);
        dos_atexit(second_hook);
        DosFile* f = dos_fopen("flushed.txt", "w", 't');
        dos_fputs("line\n", f);
        dos_exit(7);
      },
      ::testing::ExitedWithCode(7), "second hook\nfirst hook\n");
  EXPECT_EQ(read_file(host("flushed.txt")), "line\r\n");

  // The same at the C library's own end of the program (a return from main).
  EXPECT_EXIT(
      {
        dos_atexit(first_hook);
        DosFile* f = dos_fopen("at_end.txt", "w", 'b');
        dos_fputs("kept", f);
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "^first hook\n$");
  EXPECT_EQ(read_file(host("at_end.txt")), "kept");
}

}  // namespace
