// Expansion of a compressed stream held in a string, through the real
// buffered streams on memory-backed files, for the expander's and the
// packer's tests.
#ifndef HLV_TESTS_EXPAND_IN_MEMORY_H
#define HLV_TESTS_EXPAND_IN_MEMORY_H

#include <cstdint>
#include <string>

#include "container/expand.h"

// A file in memory holding `bytes`, as a path the streams can open.
struct MemFile {
    int fd = -1;
    std::string path;
    explicit MemFile(const std::string& bytes);
    ~MemFile();
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    std::string content() const;
};

struct Expanded {
    ExpandFault fault;
    uint64_t written; // as the expander reports it
    std::string out;  // the bytes written (empty when only counting)
};

// Expands `input` into a memory file, or only counts when `counting`.
// `limit` >= 0 lets the expander see only that many input bytes.
Expanded expand_in_memory(const std::string& input, bool counting = false, int64_t limit = -1);

#endif
