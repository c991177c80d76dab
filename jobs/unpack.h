// Compressed news batches: what a "#! cunbatch", "#! gunbatch" or
// "#! zunbatch" line (or the data's own first bytes) says a batch is, and
// its unpacking into the plain batch it holds. gzip data is unpacked with
// zlib; compress (LZW, ".Z") data by the host's gzip, which reads it, run
// as a program with no shell between.
#pragma once

// What the first line of a news batch (up to its line end) tells of it.
enum class BatchKind {
  plain,       // "#! rnews N" batches or a single article: stored as today
  compressed,  // "#! cunbatch", "#! gunbatch", "#! zunbatch", or bare gzip/compress data
  unknown,     // "#! <another word>": a kind this node cannot unpack
};
BatchKind batch_kind(const char* line, int length);

// Unpacks the compressed data of the file at packed (the batch without its
// "#! ...unbatch" line) into the file at plain (DOS paths). nullptr when
// done, or why not ("damaged gzip data", ...).
const char* unpack_batch(const char* packed, const char* plain);
