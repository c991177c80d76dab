// The file-transfer commands in the form the neighbour's start-up bits
// (local/features.h) ask for, and the fields this node reads from the
// neighbour's: the size an S command offers, the byte an "SY" goes on from.
#pragma once
#include <cstdint>

#include "transfer/work_line.h"

// The fields of an S command, from 0: "S from to user -options temp mode
// notify size".
// Between two nodes that check whole files the size is followed by the
// check of the file ("crc32c=1a2b3c4d"), before an E command's command
// line.
enum CommandField : int { kFieldLetter, kFieldFrom, kFieldTo, kFieldUser, kFieldOptions, kFieldTemp, kFieldMode,
                          kFieldNotify, kFieldSize, kFieldCheck };

// The S command of a work line as this neighbour takes it, into command
// (size bytes). A neighbour that announced neither sizes nor restart gets
// the command of the work line as it always has ("S from to user - temp
// 0666"). Otherwise the temp field is `temp`, and for a neighbour that
// takes sizes the command ends with an empty notify field ("") and the
// size in the base the neighbour reads (after a "dummy" field for one that
// asks for it), and for one that checks whole files with the check of the
// file (`check`; none when nullptr). Its length, or -1 when it does not
// fit.
int command_for_neighbour(char* command, int size, const WorkLine& work, const char* temp, long file_size,
                          int16_t features, const uint32_t* check = nullptr);
// The check a received command carries, from a neighbour that checks whole
// files: true with the value, false when it carries none.
bool offered_check(char* const* words, int count, uint32_t* value);
// The size field as the neighbour reads it: "0x4b000", or "307200".
void format_size(char* text, int size, long bytes, int16_t features);
// The size a received S command offers ("0x4b000" or decimal) into *size,
// -1 there when it gives none. 0, or -1 when its size field is no number
// the node can hold ("0xffffffffffffffffffffff", "12k", "-1"): such an
// offer is refused, not taken as one without a size, which would skip the
// check of the free space and of the bytes that come.
int offered_size(char* const* words, int count, long* size);
// The byte a reply to S asks the file to go on from: 0 for a plain "SY",
// the offset of "SY 0x26100"; -1 when what follows "SY" cannot be read.
long resume_offset(const char* reply);
// The acceptance of an S (or E) command: "SY" ("EY"), or "SY 0x<held>"
// when held bytes are kept, into reply (size bytes).
void resume_reply(char* reply, int size, char letter, long held);

// The command of an execute file of this node's queue (execute_local, a
// local name) when it is a plain job of the one data file data_name: its
// lines U, F and I naming data_name, and C; into command (size bytes). 0,
// or -1 for any other execute file (it then goes as a file of its own).
int job_command_of(const char* execute_local, const char* data_name, char* command, int size);
