// Fuzzer of the expander: any bytes as a compressed stream. The expansion
// must end, with or without a fault, inside its fixed storage (the
// sanitizers watch); writing must give exactly the fault and the byte
// count that counting alone gives, which the table and the packed codes
// read so far determine; and the fault, the count and the bytes written
// must be those of the reference expander (tests/support). Streams that
// would write more than WRITE_MAX bytes (a few codes can stand for very
// long expansions) are only counted.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "container/expand.h"
#include "fuzz_stream.h"
#include "reference_expand.h"

enum { WRITE_MAX = 16 * 1024 * 1024 };

static FuzzFile input, output;
static bool ready;
static BinStream in, out;

static void report(const char* what, const Expanded& e)
{
    fprintf(stderr, "%s: %s, %llu bytes written, %zu bytes out\n", what,
            expand_fault_text(e.fault), (unsigned long long)e.written, e.out.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ready) {
        fuzz_file_open(&input, "fuzz_expand");
        fuzz_file_open(&output, "fuzz_expand_out");
        ready = true;
    }
    fuzz_file_fill(&input, data, size);
    fuzz_file_fill(&output, nullptr, 0);

    if (!stream_open_read(&in, input.path))
        abort();
    ExpandResult c = expand_pairs(&in, nullptr);
    stream_close(&in);
    Expanded counted = {c.fault, c.written, std::string()};
    if (counted.written > WRITE_MAX)
        return 0;

    if (!stream_open_read(&in, input.path) || !stream_open_write(&out, output.path))
        abort();
    ExpandResult w = expand_pairs(&in, &out);
    stream_close(&in);
    if (!stream_close(&out))
        abort();
    Expanded written = {w.fault, w.written, fuzz_file_content(&output)};
    Expanded reference =
        reference_expand(std::string((const char*)data, size), WRITE_MAX);
    if (written.fault != counted.fault || written.written != counted.written ||
        written.out.size() != written.written || !(written == reference)) {
        report("writing", written);
        report("counting", counted);
        report("the reference", reference);
        abort();
    }
    return 0;
}
