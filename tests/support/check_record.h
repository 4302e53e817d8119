// The check record behind an installer file's terminator, written by test
// code with zlib's crc32, so that the installer's own CRC is checked
// against a second implementation.
//
// Layout (numbers little-endian): the magic "HLVCHK02", N, N entry CRCs
// (each over the entry's 24-byte header and its payload as stored), the
// terminator header's CRC, the CRC of every record byte before it, then
// the footer: "HLVCHK02", N and the record's file offset (8 bytes). The
// first form, "HLVCHK01", ends before the footer.
#ifndef HLV_TESTS_CHECK_RECORD_H
#define HLV_TESTS_CHECK_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

// Where the parts of a sound container lie, found by walking its headers
// from CONTAINER_OFFSET (throws when the walk does not reach a terminator).
struct ContainerMap {
    std::vector<size_t> headers; // each entry's header offset, the terminator's last
    size_t end = 0;              // the first byte behind the terminator
};
ContainerMap map_container(const std::string& file);

// The record for `file` (an installer file without anything behind its
// terminator), as hlvpack writes it.
std::string check_record(const std::string& file);

// The footer of a record of `count` entries that begins at file offset
// `start`.
std::string check_footer(uint32_t count, uint64_t start);

// The record's first form ("HLVCHK01", no footer), as older files carry it.
std::string first_check_record(const std::string& file);

// `file` with its record appended, in the form of today or the first.
std::string with_check_record(const std::string& file);
std::string with_first_check_record(const std::string& file);

// zlib's CRC-32 of a text.
uint32_t zlib_crc(const std::string& bytes);

#endif
