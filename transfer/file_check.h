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
// to be sent again.
constexpr const char* kDamagedReply = "CN8";
