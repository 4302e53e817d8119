// Fuzzer of the expander: any bytes as a compressed stream. The expansion
// must end, with or without a fault, inside its fixed storage (the
// sanitizers watch), and writing must give exactly the fault and the byte
// count that counting alone gives, which the table and the packed codes
// read so far determine. Streams that would write more than WRITE_LIMIT
// bytes (a few codes can stand for very long expansions) are only counted.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "container/expand.h"
#include "fuzz_stream.h"

enum { WRITE_LIMIT = 16 * 1024 * 1024 };

static FuzzFile input;
static bool ready;
static BinStream in, out;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ready) {
        fuzz_file_open(&input, "fuzz_expand");
        ready = true;
    }
    fuzz_file_fill(&input, data, size);

    if (!stream_open_read(&in, input.path))
        abort();
    ExpandResult counted = expand_pairs(&in, nullptr);
    stream_close(&in);
    if (counted.written > WRITE_LIMIT)
        return 0;

    if (!stream_open_read(&in, input.path) || !stream_open_write(&out, "/dev/null", CREATE_PLAIN))
        abort();
    ExpandResult written = expand_pairs(&in, &out);
    stream_close(&in);
    if (!stream_close(&out))
        abort();
    if (written.fault != counted.fault || written.written != counted.written) {
        fprintf(stderr, "writing gave %s and %llu bytes, counting %s and %llu\n",
                expand_fault_text(written.fault), (unsigned long long)written.written,
                expand_fault_text(counted.fault), (unsigned long long)counted.written);
        abort();
    }
    return 0;
}
