// File, path and argument helpers over the DOS file services.
#pragma once
#include "platform/dos.h"

constexpr int kDosNameSize = 13;  // 8 + '.' + 3 + terminator

// UUCP spool name -> DOS 8.3 local name (destination: kDosNameSize bytes),
// all in lower case: its first eight characters ('.' as '_') and the last
// three as the extension ("D.taylorN000A" -> "d_taylor.00a").
void dos_name(char* destination, const char* spool_name);
// True when the text is already a DOS 8.3 name: one to eight characters, and
// optionally a dot with one to three more, none of them a byte DOS names
// cannot hold ("bin.dat", "README").
bool is_dos_name(const char* name);
// The local name of a file or directory a neighbour names in the public
// directory (destination: kDosNameSize bytes): a name that is already 8.3
// is kept in lower case ("Bin.Dat" -> "bin.dat"), any other is mapped as
// dos_name maps it.
void public_name(char* destination, const char* name);
// 't' or 'b' for the opens that follow; any other letter stops the program.
void set_translation(char letter);
// Creates every directory along the separators of path ('/' or '\\'), and
// path itself; the result of the last mkdir.
int make_dirs(const char* path, char separator);
// Creates the directories on the way to the file path: every prefix that
// ends before one of its separators.
void make_parent_dirs(const char* path, char separator);
// A write open that fails makes the directories along '/' and tries again.
DosFile* open_stream(const char* path, const char* mode, char letter);
int create_file(const char* path, int permission, char letter);
// Reads one line with its LF (at most size - 1 bytes of it, NUL bytes
// included) into buf, terminated; its length, 0 at the end of the stream.
int read_line(DosFile* f, char* buf, int size);
// What the host says of a name: there, not there, or that it cannot tell
// now (the open failed for another reason: too many files open, no
// permission, an I/O error). Only `absent` lets a caller take a name for
// free or a file for gone.
enum class Presence { there, absent, unknown };
Presence presence_of(const char* path);
// True unless the host says no file of that name is there: a name it
// cannot tell about now counts as taken.
bool file_exists(const char* path);
// True when the last failed call failed because the file (or a directory
// on its way) is not there.
bool failed_as_absent();
// The host's text for the error of the last failed call ("No space left on
// device"), for messages that say why.
const char* failure_text();
// Splits in place at white space; returns the number of words. The caller's
// list must have room for max_words; words beyond it are not stored (the
// count stops there).
int split_words(char* line, char** words, int max_words);
// The internal checks that stop the program. Each is named in its message by
// a file and a number of its own; the numbers are fixed names of the
// checks, not the source lines they are on.
struct AssertionPoint {
  const char* file;
  int number;
};
constexpr AssertionPoint kBadTranslation{"local/host", 219};  // set_translation
constexpr AssertionPoint kNotAListing{"local\\ndir", 76};     // read_dir
constexpr AssertionPoint kListingFault{"local\\ndir", 100};   // read_dir
// "Assertion failed: file %s, line %d\n" on the error output, status 1.
[[noreturn]] void assertion_stop(AssertionPoint point);
// A DOS path as a message shows it to the user: the path and, when it maps
// to another text on the host, the host path in brackets (into out, size
// bytes, always terminated).
void path_for_user(char* out, int size, const char* path);
// Makes the directory and every missing one above it (either separator).
// 0 when the directory is there afterwards, -1 when not.
int make_directory(const char* path);
// A file the user names on a command line. A path with a '\\' or a drive
// letter ("C:\\data\\f.txt", "\\data\\f.txt") is a DOS path of the drive;
// any other is a host path as the shell gives it ("f.txt", "../f.txt",
// "/home/me/f.txt"), relative to where the command was started.
struct UserFile {
  char path[256];  // the DOS path made independent of the current directory, or the host path
  bool on_host;
};
// Fills file from what the user typed; dos_dir is the current directory at
// the start (as dos_getcwd gives it), for a relative DOS path. 0, or -1
// when the path does not fit.
int user_file(UserFile* file, const char* typed, const char* dos_dir);
// Opens or creates the file, as dos_open and dos_creat do.
int open_user_file(const UserFile& file, int access, char translation);
int create_user_file(const UserFile& file, int permission, char translation);
// The file as a message names it: a host path as it is, a DOS path as
// path_for_user shows it.
void user_file_text(char* out, int size, const UserFile& file);
// The local time now as "2026-12-22 20:15:03" (into out, size bytes, always
// terminated), as the log and the call records show it.
void local_time_text(char* out, int size);
