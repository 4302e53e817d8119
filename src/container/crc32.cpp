// CRC-32 of zip and gzip (see crc32.h), eight bytes a step ("slicing by
// eight"): table k gives the CRC of a byte followed by k zero bytes, so the
// CRC of eight bytes is the exclusive or of eight lookups, one per byte,
// without a chain from one byte to the next. Table 0 alone is the classic
// one-byte table, used for the bytes left over. The tables are computed on
// the first call rather than stored, so they cost the program file only
// the code that makes them. Words are read by memcpy, little-endian, so the
// routine holds on any byte order and alignment.
#include "container/crc32.h"

#include <string.h>

enum {
    CRC_TABLE_COUNT = 8, // bytes a step
    CRC_TABLE_SIZE = 256,
};

// Table k at crc_tables[k * CRC_TABLE_SIZE]: the tables one after the other,
// each made from the one before it.
static uint32_t crc_tables[CRC_TABLE_COUNT * CRC_TABLE_SIZE];
static bool crc_tables_made;

static void make_crc_tables()
{
    for (unsigned n = 0; n < CRC_TABLE_COUNT * CRC_TABLE_SIZE; n++) {
        uint32_t c;
        if (n < CRC_TABLE_SIZE) {
            c = n;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
        } else {
            // One more zero byte behind the entry of the table before.
            c = crc_tables[n - CRC_TABLE_SIZE];
            c = crc_tables[c & 0xFF] ^ (c >> 8);
        }
        crc_tables[n] = c;
    }
    crc_tables_made = true;
}

// Four bytes from `p` as a little-endian number.
static uint32_t little_endian_word(const unsigned char* p)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

// In the installer's build (no HLV_CRC32_FOLDING, no crc32_fold.cpp) this
// routine is crc32_update itself.
#ifdef HLV_CRC32_FOLDING
uint32_t crc32_slicing(uint32_t crc, const void* bytes, size_t count)
#else
uint32_t crc32_update(uint32_t crc, const void* bytes, size_t count)
#endif
{
    if (!crc_tables_made)
        make_crc_tables();
    const unsigned char* p = (const unsigned char*)bytes;
    crc = ~crc;
    for (; count >= CRC_TABLE_COUNT; count -= CRC_TABLE_COUNT, p += CRC_TABLE_COUNT) {
        // Byte i of the eight is followed by 7 - i others: table 7 - i.
        uint64_t step = (crc ^ little_endian_word(p)) | (uint64_t)little_endian_word(p + 4) << 32;
        const uint32_t* t = crc_tables + CRC_TABLE_COUNT * CRC_TABLE_SIZE;
        crc = 0;
        do {
            t -= CRC_TABLE_SIZE;
            crc ^= t[step & 0xFF];
            step >>= 8;
        } while (t != crc_tables);
    }
    while (count--)
        crc = crc_tables[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
