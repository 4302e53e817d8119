// The check record that an installer file may carry behind its container's
// terminator, of CRC-32s (crc32_update of crc32.h).
//
// Its byte layout (a magic, N, N entry CRCs, the terminator's CRC, its own
// CRC and a footer that repeats magic and N and gives the record's offset)
// is in layout.h. The first form of the record, CHECK_MAGIC_FIRST
// "HLVCHK01", is the same without the footer; files that carry it are read
// as before.
//
// Finding the record: bytes right behind the terminator that begin with
// either magic are the record, and a record of the footed form must end
// with its footer. Behind a sound record anything may follow (a transfer's
// padding of 0x1A or zero bytes): it is left unread. When no magic stands
// right behind the terminator, a footer at the end of the file (its
// magic, then an N and an offset that put the record's start 20 + 4 x N
// bytes in front of it), with at most CHECK_PADDING_MAX bytes of zero or
// 0x1A behind it (a transfer's padding), is a record found from the end
// and not from the front: its head was damaged (it names the place behind
// the terminator) or the terminator is a forged one (it names another
// place); either way the file is damaged. A file with neither carries no
// record: older files, and those packed without checksums.
//
// A record is checked in this order: its own CRC, the footer (its magic, N
// and offset compared byte for byte), N against the entries counted; then
// each entry's CRC and the terminator's against what was read. A record
// that agrees with itself but not with the entries counted still tells
// which of them it vouches for (see walk_entry_crc in package/walk.h).
#ifndef HLV_CONTAINER_CHECKSUM_H
#define HLV_CONTAINER_CHECKSUM_H

#include <stddef.h>
#include <stdint.h>

#include "container/crc32.h"
#include "container/layout.h"
#include "os/streams.h"

inline constexpr char CHECK_MAGIC[] = "HLVCHK02";
inline constexpr char CHECK_MAGIC_FIRST[] = "HLVCHK01";

enum {
    CHECK_MAGIC_SIZE = sizeof CHECK_MAGIC - 1,
    CHECK_ENTRY_SIZE = 4,
    // The record's body without its entry CRCs: magic, N, terminator CRC,
    // own CRC (the whole record of the first form).
    CHECK_BODY_FIXED_SIZE = CHECK_MAGIC_SIZE + 4 + 4 + 4,
    // Magic, N, the record's offset.
    CHECK_FOOTER_SIZE = CHECK_MAGIC_SIZE + 4 + 8,
    // The record without its entry CRCs.
    CHECK_RECORD_FIXED_SIZE = CHECK_BODY_FIXED_SIZE + CHECK_FOOTER_SIZE,
    // The most bytes of zero or 0x1A behind a footer looked for from the
    // end of the file: a transfer's padding to its block (128 or 1024
    // bytes) or to a disk's sector or cluster of up to 4096 bytes.
    CHECK_PADDING_MAX = 4096,
};
static_assert(sizeof CHECK_MAGIC == sizeof CHECK_MAGIC_FIRST, "the two magics are of one size");
static_assert((int)CHECK_COUNT_AT == (int)CHECK_MAGIC_SIZE &&
                  (int)CHECK_FOOTER_COUNT_AT == (int)CHECK_MAGIC_SIZE &&
                  (int)CHECK_FOOTER_START_AT + 8 == (int)CHECK_FOOTER_SIZE,
              "the record's fields as layout.h names them");

// The reasons of the damage line for a file that carries a record.
inline constexpr char CHECK_RECORD_DAMAGED_TEXT[] = "the check record is damaged";
inline constexpr char CHECK_ENTRY_MISMATCH_TEXT[] = "the entry's checksum does not match";

#endif
