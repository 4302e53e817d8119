// CRC-32 of zip and gzip: the reflected polynomial 0xEDB88320, starting
// value and final value inverted. crc32_update(0, "123456789", 9) is
// 0xCBF43926, and a CRC is continued by passing the last result back in,
// crc32_update(crc32_update(0, a, n), b, m) being the CRC of a then b.
#ifndef HLV_CONTAINER_CRC32_H
#define HLV_CONTAINER_CRC32_H

#include <stddef.h>
#include <stdint.h>

// The CRC-32 of `count` bytes continued from `crc` (0 to begin), eight
// bytes a step. Its tables are made on the first call, into zeroed storage
// (8 KiB, no bytes in the program file). One thread only.
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count);

#endif
