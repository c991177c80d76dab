// The check of a whole file between two nodes that both check whole files
// (kFeatureWholeCheck): the sender's S or E command carries the CRC-32C of
// every byte of the file as it goes, the receiver works it out over what it
// stored and confirms the file only when the two agree. The 'g' checksum
// misses most changes to a block's first byte; this check misses a random
// change once in four thousand million.
#pragma once
#include <cstdint>

// A running CRC-32C (Castagnoli) over bytes in order.
struct FileCheck {
  uint32_t state = 0xffffffffu;
};

void check_add(FileCheck& check, const void* data, long count);
uint32_t check_value(const FileCheck& check);

// The command field that carries it, "crc32c=1a2b3c4d", into text (size
// bytes).
void format_check(char* text, int size, uint32_t value);
// The value of such a field: 0, or -1 when the text is no check field.
int read_check(const char* text, uint32_t* value);

// Adds the first `count` bytes of an open file (all of them for -1), read
// from its start; the file is left at the byte after them. 0, or -1 when
// it could not be read (or is shorter than count).
int check_add_file(FileCheck& check, int handle, long count);
// The CRC-32C of a whole open file, which is left at its start. 0 or -1.
int check_of_file(int handle, uint32_t* value);

// The refusal of a file whose check did not agree: damaged on the way,
// to be sent again. The receiver adds the checks of the pieces of what it
// stored ("CN8 0x2000 1a2b3c4d 5e6f7a8b ..."), so that its sender can tell
// the first piece that differs; what comes before it is proven good on
// both sides, and the file goes again from there ("good=0x4000" in its
// command), not from its first byte.
constexpr const char* kDamagedReply = "CN8";
constexpr int kMostPieces = 16;

// The pieces a file of `size` bytes is checked in: a power of two of 4 KB
// or more, so that kMostPieces cover it.
long piece_size_for(long size);
// The damaged reply with the checks of the pieces of the open file (at
// most kMostPieces), into reply (size bytes); the bare reply when the
// file cannot be read.
void damaged_reply(char* reply, int size, int handle);
// What the receiver's damaged reply proves of the open file: its bytes up
// to the first piece whose check differs from this file's are good (0 for
// a reply without pieces, or one that cannot be read), and so are those
// after the last that differs: the span to send again is [good, upto),
// upto -1 when the rest is not proven (the receiver holds fewer pieces).
void damaged_span(const char* reply, int handle, long* good, long* upto);
long proven_good(const char* reply, int handle);

// The command fields of a file sent again after a damaged reply: the bytes
// proven good before the span ("good=0x4000") and the end of the span when
// the rest is good too ("upto=0x6000"). Their values, -1 for a text that
// is no such field.
void format_good(char* text, int size, long good);
long read_good(const char* text);
void format_upto(char* text, int size, long upto);
long read_upto(const char* text);
