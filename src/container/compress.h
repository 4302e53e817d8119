// Byte pair compression into the stream format the installer expands.
//
// A file is cut into blocks: a block ends after BLOCK_BYTES_MAX bytes, right
// after the byte that brings its BLOCK_VALUES_MAX-th distinct value, or at
// the end of the file. Within a block, while a byte value is unused and some
// adjacent pair of codes occurs at least PAIR_MIN_COUNT times, the most
// frequent pair becomes a new code (an unused value); a pair whose expansion
// would need more than the expander's STACK_SIZE stack bytes is never made.
//
// Each block is written as layout.h describes it (pair table, packed
// length, packed data); the shortest pair table is chosen.
// An empty file gives an empty stream.
#ifndef HLV_CONTAINER_COMPRESS_H
#define HLV_CONTAINER_COMPRESS_H

#include <stddef.h>

#include <vector>

enum {
    BLOCK_BYTES_MAX = 5000,
    BLOCK_VALUES_MAX = 200,
    PAIR_MIN_COUNT = 3,
    // 256 entries of two bytes and one count byte per 128 entries.
    TABLE_BYTES_MAX = 2 * 256 + 2,
    BLOCK_OUT_MAX = TABLE_BYTES_MAX + 2 + BLOCK_BYTES_MAX,
};

// The working storage of the compressor (about 700 KB), made once and used
// for any number of files.
struct PairCompressor;

// Null when the storage cannot be had.
PairCompressor* compressor_create();
void compressor_free(PairCompressor* c);

// Length of the block that starts at `data` (`size` bytes remain, > 0).
size_t block_length(const unsigned char* data, size_t size);

// Compresses one block of 1 to BLOCK_BYTES_MAX bytes into `out`, which has
// room for BLOCK_OUT_MAX bytes; returns the number of bytes stored.
size_t compress_block(PairCompressor* c, const unsigned char* data, size_t size,
                      unsigned char* out);

// Compresses a whole file and appends the stream to `out`.
void compress_pairs(PairCompressor* c, const unsigned char* data, size_t size,
                    std::vector<unsigned char>* out);

#endif
