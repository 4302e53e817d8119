// Installer files read back by tests, byte by byte and independently of
// the program's reader (container/container.cpp), so that the tests can
// check the packer's output and find the headers of a sample.
#ifndef HLV_TESTS_CONTAINER_FILE_H
#define HLV_TESTS_CONTAINER_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One entry of an installer file, or its terminator.
struct FileEntry {
    size_t offset = 0;      // of its header
    std::string field;      // the 20-byte name field
    std::string name;       // up to the first zero byte
    int32_t stored_size = 0;
    std::string payload;
};

struct FileContainer {
    std::vector<FileEntry> entries; // up to the terminator or the first fault
    FileEntry terminator;
    bool terminated = false;  // a terminator was reached
    std::string record;       // the bytes behind the terminator
    // A terminator was reached and it ends the file, or a check record of
    // the right length for the entries follows it.
    bool well_formed = false;
};

// The container of `file`, from CONTAINER_OFFSET on: headers chained by
// their stored sizes, up to the terminator, or to a header that does not
// fit, a size below -1 or a payload past the end.
FileContainer parse_container(const std::string& file);

// The 4-byte little-endian number at `at` of `s`.
int32_t little_endian(const std::string& s, size_t at);

#endif
