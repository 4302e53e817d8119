// The expander as plainly as it can be written, for checking the fast one
// (src/container/expand.cpp) against: the same stream format, the same
// faults found at the same points, the same bytes written before a fault.
// It reads the whole input from memory and builds the output in memory, so
// it knows no read or write errors.
#ifndef HLV_TESTS_REFERENCE_EXPAND_H
#define HLV_TESTS_REFERENCE_EXPAND_H

#include <cstdint>
#include <string>

#include "container/expand.h"

// What one expansion gave.
struct Expanded {
    ExpandFault fault;
    uint64_t written; // as the expander reports it
    std::string out;  // the bytes written (empty when only counting)
    bool operator==(const Expanded&) const = default;
};

// Expands `input`. Once more than `most` bytes are written it stops where
// it is and returns what it has, `written` above `most`: a few codes can
// stand for gigabytes.
Expanded reference_expand(const std::string& input, uint64_t most = UINT64_MAX);

#endif
