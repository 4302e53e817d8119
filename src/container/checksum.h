// The check record that an installer file may carry behind its container's
// terminator, of CRC-32s (crc32_update of crc32.h).
//
// Byte layout of the check record, directly behind the terminator header,
// numbers little-endian:
//   8 bytes     CHECK_MAGIC "HLVCHK01"
//   4 bytes     N, the number of entries before the terminator
//   4 x N       per entry, the CRC-32 of its 24-byte header and its stored
//               payload, as they stand in the file
//   4 bytes     the CRC-32 of the terminator header
//   4 bytes     the CRC-32 of every byte of the record before this field
// Nothing follows it. Bytes behind the terminator that do not begin with
// the magic are no record and carry no meaning (old files may hold padding),
// so a change inside the magic itself makes a file one without a record.
//
// A record is checked in this order: its length, N and its own CRC (any
// of them wrong: the record is damaged, whatever field was changed), then
// each entry's CRC and the terminator's against what was read.
#ifndef HLV_CONTAINER_CHECKSUM_H
#define HLV_CONTAINER_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

#include "container/crc32.h"
#include "platform/streams.h"

static const char CHECK_MAGIC[] = "HLVCHK01";

enum {
    CHECK_MAGIC_SIZE = sizeof CHECK_MAGIC - 1,
    // The record without its entry CRCs: magic, N, terminator CRC, own CRC.
    CHECK_RECORD_FIXED_SIZE = CHECK_MAGIC_SIZE + 4 + 4 + 4,
    CHECK_ENTRY_SIZE = 4,
};

// The reasons of the damage line for a file that carries a record.
static const char CHECK_RECORD_DAMAGED_TEXT[] = "the check record is damaged";
static const char CHECK_ENTRY_MISMATCH_TEXT[] = "the entry's checksum does not match";

enum CheckRecordState {
    CHECK_RECORD_NONE,    // the bytes behind the terminator are no record
    CHECK_RECORD_SOUND,   // length, N and own CRC agree
    CHECK_RECORD_DAMAGED, // the magic is there, the rest does not agree
};

// Reads the check record behind the terminator of a container of `count`
// entries: from the stream's position (right behind the terminator) to
// `file_size`. `crcs` holds the count + 1 CRCs of the entries and the
// terminator as they were read, or is null to check the record alone. On
// CHECK_RECORD_SOUND, *mismatch is the index of the first CRC that differs,
// counted from 0 with the terminator as `count`, or -1 when all agree. The
// stream is left summing; the caller stops it.
CheckRecordState read_check_record(BinStream* s, int64_t file_size, uint32_t count,
                                   const uint32_t* crcs, long* mismatch);

#endif
