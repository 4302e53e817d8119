// Byte-pair expansion of one compressed stream.
//
// A stream is zero or more blocks of a pair table, a packed length and
// the packed codes (their byte layout is in layout.h), and it ends where
// its input ends, right behind a block.
//
// Limits: the expansion stack holds STACK_SIZE bytes; working storage is
// fixed (about 21 KB on the stack) whatever the input. Damage is reported,
// never tolerated: input that ends inside a block, a run past code 255, a
// skip past code 256, a pair table with a cycle (found once the table is
// read, before any code of the block is expanded), and a code whose
// expansion needs more than STACK_SIZE bytes (found before any byte of that
// code is written; a need of exactly STACK_SIZE expands in full).
#ifndef HLV_CONTAINER_EXPAND_H
#define HLV_CONTAINER_EXPAND_H

#include <stdint.h>

#include "os/streams.h"

enum {
    STACK_SIZE = 30,
    CODE_COUNT = 256,
};

enum ExpandFault {
    EXPAND_OK = 0,
    EXPAND_CUT_TABLE,       // input ends inside the pair table
    EXPAND_CUT_LENGTH,      // input ends inside the packed length
    EXPAND_CUT_DATA,        // input ends inside the packed data
    EXPAND_RUN_PAST_END,    // a run of entries goes past code 255
    EXPAND_SKIP_PAST_END,   // a skip carries the code index past 256
    EXPAND_CYCLE,           // the pair table has a cycle
    EXPAND_STACK_OVERFLOW,  // a code needs more than STACK_SIZE stack bytes
    EXPAND_READ_ERROR,      // the input stream failed
    EXPAND_WRITE_ERROR,     // the output stream failed
    EXPAND_FAULT_COUNT
};

const char* expand_fault_text(ExpandFault fault);

struct ExpandResult {
    ExpandFault fault;
    uint64_t written; // bytes restored (and written, when there is an output)
};

// The pairs of one block's pair table. The table lists its codes in
// ascending order, and so does `codes`; a code not listed is a literal.
struct PairTable {
    unsigned char halves[CODE_COUNT][2]; // a pair's left and right code, by code
    unsigned char codes[CODE_COUNT];     // the pair codes, ascending
    int count;                           // of them
};

// The bytes of a compressed stream at hand to read_pair_table: from `at` to
// `end`, of a run that began at `start`. Once `at` reaches `end`, the
// reader calls `more`, which makes the next bytes of the stream at hand
// (from `owner`, the caller's reader); none at hand after it is the end of
// the input or a failed read, which the caller tells apart.
struct PairSource {
    const unsigned char* at;
    const unsigned char* end;
    const unsigned char* start;
    void (*more)(PairSource* source);
    void* owner;
};

// Reads one block's pair table from `source` into `table`, `count` being
// its first count byte, which the caller has taken (an input that ends in
// front of a block is no fault); `source` is left right behind the table,
// or, after a fault, behind the byte that showed it. Returns EXPAND_OK,
// EXPAND_CUT_TABLE (also for a failed read), EXPAND_RUN_PAST_END or
// EXPAND_SKIP_PAST_END. The expander and hlvunpack's bound of an entry's
// size read their tables through it.
ExpandFault read_pair_table(PairSource* source, int count, PairTable* table);

// Expands `in` from its current position to its end into `out`. With `out`
// null the restored bytes are only counted (the container check). A fault
// ends the expansion at once; the bytes restored until then are written
// and counted.
ExpandResult expand_pairs(BinStream* in, BinStream* out);

#endif
