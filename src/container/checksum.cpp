// CRC-32 of zip and gzip, one table lookup per byte; the table is computed
// on first use rather than stored, so it costs the program file nothing.
// The check record is read by the container walk (walk.cpp).
#include "container/checksum.h"

#include <string.h>

static uint32_t crc_table[256];
static bool crc_table_made;

static void make_crc_table()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    crc_table_made = true;
}

uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count)
{
    if (!crc_table_made)
        make_crc_table();
    const unsigned char* p = (const unsigned char*)bytes;
    crc = ~crc;
    while (count--)
        crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
