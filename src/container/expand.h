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

// Expands `in` from its current position to its end into `out`. With `out`
// null the restored bytes are only counted (the container check). A fault
// ends the expansion at once; the bytes restored until then are written
// and counted.
ExpandResult expand_pairs(BinStream* in, BinStream* out);

#endif
