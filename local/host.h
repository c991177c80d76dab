// File, path and argument helpers over the DOS file services.
#pragma once
#include "platform/dos.h"

constexpr int kDosNameSize = 13;  // 8 + '.' + 3 + terminator

// UUCP spool name -> DOS 8.3 local name (destination: kDosNameSize bytes).
void dos_name(char* destination, const char* spool_name);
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
// True when a file of that name can be opened for reading.
bool file_exists(const char* path);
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
// A path the user gave, made independent of the current directory: a
// relative one is joined to `directory` (as dos_getcwd gives it). 0, or -1
// when it does not fit in size bytes.
int user_path(char* out, int size, const char* directory, const char* path);
// The local time now as "2026-12-22 20:15:03" (into out, size bytes, always
// terminated), as the log and the call records show it.
void local_time_text(char* out, int size);
