// The byte layout of an installer file, both ways: the one description of
// it, the named offsets of its fixed fields, and the little-endian readers
// and writers that every reader and writer of the format uses.
//
//   0 .. CONTAINER_OFFSET - 1   the program (the stub, or a DOS program),
//                               padded with zero bytes
//   CONTAINER_OFFSET            entry after entry: an entry header, then
//                               its payload (container.h reads them)
//   then                        the terminator: a header of stored size -1,
//                               no payload
//   then, optionally            the check record of CRC-32s and its footer
//                               (checksum.h); behind it, anything (a
//                               transfer's padding) is left unread
//
// An entry header is ENTRY_HEADER_SIZE (24) bytes:
//   ENTRY_NAME_AT (0), ENTRY_NAME_SIZE (20) bytes
//                       the name: 8-bit, ended by a zero byte inside the
//                       field (at most 19 characters); the bytes behind the
//                       zero carry no meaning (hlvpack writes zeros, and the
//                       byte 01 from ENTRY_NAME_ONES_AT on behind a name of
//                       at most 15 bytes, as the DOS packer did)
//   ENTRY_STORED_SIZE_AT (20), 4 bytes
//                       the stored size, signed 32-bit: the payload bytes
//                       that follow; -1 marks the terminator
//
// A payload is a stream of byte-pair blocks (expand.h reads them, and
// compress.h writes them), each:
//   pair table          3 to 768 bytes: groups opened by a count byte n;
//                       n 0..127: entries of the next n+1 codes follow;
//                       n 128..255: the next n-127 codes stay literals, then
//                       (unless the code index is 256) one entry follows; an
//                       entry of code c is a byte L, a literal when L == c,
//                       else a byte R follows and c stands for the pair L R
//   packed length       2 bytes, high byte first: the codes that follow
//   packed data         one code per byte
//
// The check record, right behind the terminator:
//   CHECK_MAGIC_SIZE (8) bytes   "HLVCHK02" (the first form, "HLVCHK01",
//                                has no footer)
//   CHECK_COUNT_AT, 4 bytes      N, the entries in front of the terminator
//   CHECK_ENTRIES_AT, 4 x N      each entry's CRC-32, of its header and
//                                payload as they stand in the file
//   4 bytes                      the CRC-32 of the terminator header
//   4 bytes                      the CRC-32 of every byte of the record
//                                before this field
//   the footer, CHECK_FOOTER_SIZE (20) bytes:
//     8 bytes                    the magic again
//     CHECK_FOOTER_COUNT_AT, 4   N again
//     CHECK_FOOTER_START_AT, 8   the file offset of the record's magic
//
// Numbers in the file are little-endian but the packed length.
#ifndef HLV_CONTAINER_LAYOUT_H
#define HLV_CONTAINER_LAYOUT_H

#include <stdint.h>

enum {
    ENTRY_NAME_AT = 0,
    ENTRY_NAME_ONES_AT = 16,
    ENTRY_STORED_SIZE_AT = 20,
    CHECK_COUNT_AT = 8,
    CHECK_ENTRIES_AT = CHECK_COUNT_AT + 4,
    CHECK_FOOTER_COUNT_AT = 8,
    CHECK_FOOTER_START_AT = CHECK_FOOTER_COUNT_AT + 4,
};

inline uint32_t get_le32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t get_le64(const unsigned char* p)
{
    return (uint64_t)get_le32(p) | (uint64_t)get_le32(p + 4) << 32;
}

inline void put_le32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

inline void put_le64(unsigned char* p, uint64_t v)
{
    put_le32(p, (uint32_t)v);
    put_le32(p + 4, (uint32_t)(v >> 32));
}

#endif
