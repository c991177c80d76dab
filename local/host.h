// File, path and argument helpers over the DOS file services.
#pragma once
#include "platform/dos.h"

constexpr int kDosNameSize = 13;  // 8 + '.' + 3 + terminator

// UUCP spool name -> DOS 8.3 local name (destination: kDosNameSize bytes).
void dos_name(char* destination, const char* spool_name);
// 't' or 'b' for the opens that follow; any other letter stops the program.
void set_translation(char letter);
// Creates every directory along '/' separators; result of the last mkdir.
int make_dirs(const char* path);
DosFile* open_stream(const char* path, const char* mode, char letter);
int create_file(const char* path, int permission, char letter);
// True when a file of that name can be opened for reading.
bool file_exists(const char* path);
// Splits in place at white space; returns the number of words. The caller's
// list must have room for max_words; words beyond it are not stored (the
// count stops there).
int split_words(char* line, char** words, int max_words);
// "Assertion failed: file %s, line %d\n" on the error output, status 1.
[[noreturn]] void assertion_stop(const char* file, int line);
