// The reasons of damage as users read them in the damage line and the
// programs' messages, written out here: the tests compare what the
// programs say with these, never with the code's own text functions, so
// that a changed wording fails a test.
#ifndef HLV_TESTS_FAULT_TEXTS_H
#define HLV_TESTS_FAULT_TEXTS_H

#include "container/container.h"
#include "container/expand.h"

inline const char* const EXPAND_REASONS[] = {
    "no damage",
    "the compressed data ends inside a pair table",
    "the compressed data ends inside a packed length",
    "the compressed data ends inside the packed codes",
    "a run of the pair table goes past code 255",
    "a skip of the pair table goes past code 255",
    "the pair table has a cycle",
    "a code needs more than 30 bytes of expansion stack",
    "the compressed data could not be read",
    "the expanded file could not be written",
};
static_assert(sizeof EXPAND_REASONS / sizeof EXPAND_REASONS[0] == EXPAND_FAULT_COUNT,
              "a reason for every fault of the expander");

inline const char* const CONTAINER_REASONS[] = {
    "no damage",
    "the file ends where an entry header should begin (no terminator)",
    "the file ends inside an entry header",
    "the file ends inside an entry's payload",
    "the stored size is negative and not the terminator's -1",
    "the name field has no terminating zero byte",
    "the name holds a control character",
    "the installer file could not be read",
    "the output file could not be written",
};
static_assert(sizeof CONTAINER_REASONS / sizeof CONTAINER_REASONS[0] == CONTAINER_FAULT_COUNT,
              "a reason for every fault of the container");

inline const char* expand_reason(ExpandFault f)
{
    return EXPAND_REASONS[f];
}

inline const char* container_reason(ContainerFault f)
{
    return CONTAINER_REASONS[f];
}

#endif
