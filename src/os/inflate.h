// inflate: expands a raw deflate stream (RFC 1951, no zlib or gzip
// wrapper) into a buffer of known size. The stub's loader uses it to give
// back the installer program it carries; it needs no C library, no heap
// and no writable data of its own (its tables live on the caller's stack).
#ifndef HLV_OS_INFLATE_H
#define HLV_OS_INFLATE_H

#include <stddef.h>

enum InflateResult {
    INFLATE_OK = 0,         // the stream ended at a final block, out filled exactly
    INFLATE_CUT = 1,        // the input ends inside the stream
    INFLATE_TOO_LONG = 2,   // the stream gives more bytes than out holds
    INFLATE_TOO_SHORT = 3,  // the stream ended before out was full
    INFLATE_BAD_BLOCK = 4,  // a block type 3, or a stored length without its complement
    INFLATE_BAD_CODES = 5,  // a dynamic block's code lengths make no usable code
    INFLATE_BAD_SYMBOL = 6, // a code that stands for no symbol, or a distance too far back
};

InflateResult inflate_raw(unsigned char* out, size_t out_size, const unsigned char* in,
                          size_t in_size);

#endif
