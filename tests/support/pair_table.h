// Compressed streams written by tests, a block at a time: the pair table of
// any set of pairs, the packed length and codes, and what a code stands for.
// The tables are built as the format allows (see container/expand.h), so
// that a test can name the pairs and leave the bytes to this file.
#ifndef HLV_TESTS_PAIR_TABLE_H
#define HLV_TESTS_PAIR_TABLE_H

#include <map>
#include <string>
#include <utility>

// The pairs of one block's table: code -> (left, right). Every other code
// is a literal.
typedef std::map<int, std::pair<int, int>> Pairs;

// The pair table of `pairs`: a run of entries (at most 128) for every
// stretch of pair codes, and skips (at most 128 codes) over the literals,
// each skip followed by the entry of the code behind it unless it reaches
// code 256. A literal's entry is its own code, one byte.
std::string pair_table(const Pairs& pairs);

// The packed length (2 bytes, high first) and the codes.
std::string packed(const std::string& codes);

// One whole block: pair_table(pairs) + packed(codes).
std::string block(const Pairs& pairs, const std::string& codes);

// What `code` stands for under `pairs`.
std::string expansion(const Pairs& pairs, int code);

#endif
