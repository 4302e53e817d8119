// Placeholder until this module is written.
#include "container/expand.h"
const char* expand_fault_text(ExpandFault) { return "not written yet"; }
ExpandResult expand_pairs(BinStream* in, BinStream*) { while (stream_get(in) != STREAM_END) {} return {EXPAND_OK, 0}; }
