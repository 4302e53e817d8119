// The check record is read forward in 4-byte fields, its own CRC summed by
// the stream as it is read; see checksum.h for its layout.
#include "container/checksum.h"

#include <string.h>

CheckRecordState read_check_record(BinStream* s, int64_t file_size, uint32_t count,
                                   const uint32_t* crcs, long* mismatch)
{
    *mismatch = -1;
    bool fits = file_size - stream_tell(s) ==
                CHECK_RECORD_FIXED_SIZE + (int64_t)count * CHECK_ENTRY_SIZE;
    // The record in 4-byte fields: the magic's two, N, the entries' CRCs,
    // the terminator's CRC and the record's own, at `last`.
    const uint32_t last = count + 4;
    stream_sum_start(s, crc32_update);
    for (uint32_t k = 0; k <= last; k++) {
        uint32_t own = stream_sum_value(s);
        unsigned char b[CHECK_ENTRY_SIZE];
        bool whole = stream_read(s, b, sizeof b) == sizeof b;
        uint32_t value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                         (uint32_t)b[3] << 24;
        if (k < 2) {
            if (!whole || memcmp(b, CHECK_MAGIC + 4 * k, sizeof b) != 0)
                return CHECK_RECORD_NONE;
        } else if (!whole || (k == 2 && (!fits || value != count)) || (k == last && value != own)) {
            return CHECK_RECORD_DAMAGED;
        } else if (k > 2 && k < last && crcs && value != crcs[k - 3] && *mismatch < 0) {
            *mismatch = (long)(k - 3);
        }
    }
    return CHECK_RECORD_SOUND;
}
