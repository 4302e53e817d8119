// Expansion of a compressed stream held in a string, through the real
// buffered streams on temporary files, for the expander's and the packer's
// tests.
#ifndef HLV_TESTS_EXPAND_IN_MEMORY_H
#define HLV_TESTS_EXPAND_IN_MEMORY_H

#include <cstdint>
#include <string>

#include <ostream>

#include "container/expand.h"
#include "reference_expand.h"
#include "temp_file.h"

// How a failed comparison shows an expansion: its fault, its count, and
// the length and first bytes of its output.
void PrintTo(const Expanded& e, std::ostream* os);

// Expands `input` into a temporary file, or only counts when `counting`.
// `limit` >= 0 lets the expander see only that many input bytes.
Expanded expand_in_memory(const std::string& input, bool counting = false, int64_t limit = -1);

#endif
