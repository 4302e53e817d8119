// CRC-32 of zip and gzip: the reflected polynomial 0xEDB88320, starting
// value and final value inverted. crc32_update(0, "123456789", 9) is
// 0xCBF43926, and a CRC is continued by passing the last result back in,
// crc32_update(crc32_update(0, a, n), b, m) being the CRC of a then b.
#ifndef HLV_CONTAINER_CRC32_H
#define HLV_CONTAINER_CRC32_H

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
    // The polynomial, its bits reflected (bit i is the coefficient of
    // x^(31 - i)), x^32 left out.
    CRC_POLYNOMIAL = 0xEDB88320u,
};

// The CRC-32 of `count` bytes continued from `crc` (0 to begin). In the
// installer it is the slicing routine itself. The libraries that the tools link are
// built with HLV_CRC32_FOLDING: there, on an x86-64 processor with
// carry-less multiplication (PCLMULQDQ, asked once), runs of 64 bytes and
// more are folded 64 bytes a step (crc32_fold.cpp), and the rest goes to
// crc32_slicing. One thread only.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count);
// The same CRC eight bytes a step, on any processor (the libraries'
// build; the installer's has it as crc32_update alone). Its tables are
// made on the first call, into zeroed storage (8 KiB, no bytes in the
// program file).
uint32_t crc32_slicing(uint32_t crc, const void* bytes, size_t count);
// True when crc32_update folds (the libraries' build, on a processor that
// can): what the tests check it against.
bool crc32_folds();

#endif
