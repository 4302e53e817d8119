// CRC-32 of zip and gzip, one table lookup per byte; the table is computed
// on first use rather than stored, so it costs the program file nothing.
// The check record is read forward in 4-byte fields, its own CRC summed by
// the stream as it is read; see checksum.h for its layout.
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

// Reads one 4-byte field; false when the file ends first.
static bool read_field(BinStream* s, uint32_t* value)
{
    unsigned char b[CHECK_ENTRY_SIZE];
    bool whole = stream_read(s, b, sizeof b) == sizeof b;
    *value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return whole;
}

CheckRecordState read_check_record(BinStream* s, int64_t file_size, uint32_t count,
                                   const uint32_t* crcs, long* mismatch)
{
    *mismatch = -1;
    int64_t left = file_size - stream_tell(s);
    char magic[CHECK_MAGIC_SIZE];
    uint32_t value;
    stream_sum_start(s, crc32_update);
    if (stream_read(s, magic, sizeof magic) != sizeof magic ||
        memcmp(magic, CHECK_MAGIC, sizeof magic) != 0)
        return CHECK_RECORD_NONE;
    if (left != CHECK_RECORD_FIXED_SIZE + (int64_t)count * CHECK_ENTRY_SIZE ||
        !read_field(s, &value) || value != count)
        return CHECK_RECORD_DAMAGED;
    // The entries' CRCs, then the terminator's.
    for (uint32_t i = 0; i <= count; i++) {
        if (!read_field(s, &value))
            return CHECK_RECORD_DAMAGED;
        if (crcs && value != crcs[i] && *mismatch < 0)
            *mismatch = (long)i;
    }
    uint32_t own = stream_sum_value(s);
    if (!read_field(s, &value) || value != own)
        return CHECK_RECORD_DAMAGED;
    return CHECK_RECORD_SOUND;
}
