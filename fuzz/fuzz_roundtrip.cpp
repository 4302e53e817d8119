// Fuzzer of the compressor and the expander together: any bytes,
// compressed and expanded again, must come back unchanged, with no fault.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "container/compress.h"
#include "container/expand.h"
#include "fuzz_stream.h"

// Each input is packed into a vector, laid in one memory file, expanded through two streams into a
// second and read back for comparison; the compressor and both files are made on the first input
// and serve all later ones.
static FuzzFile packed_file, expanded_file;
static bool ready;
static PairCompressor* compressor;
static BinStream in, out;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ready) {
        ready = true;
        compressor = compressor_create();
        if (!compressor)
            abort();
        fuzz_file_open(&packed_file, "fuzz_roundtrip_packed");
        fuzz_file_open(&expanded_file, "fuzz_roundtrip_expanded");
    }
    std::vector<unsigned char> packed;
    compress_pairs(compressor, data, size, &packed);
    fuzz_file_fill(&packed_file, packed.data(), packed.size());
    // fuzz_file_content reads to the end of the file, so the previous input's output is cleared
    // here.
    fuzz_file_fill(&expanded_file, "", 0);

    if (!stream_open_read(&in, packed_file.path) ||
        !stream_open_write(&out, expanded_file.path))
        abort();
    ExpandResult r = expand_pairs(&in, &out);
    stream_close(&in);
    if (!stream_close(&out))
        abort();
    std::string back = fuzz_file_content(&expanded_file);
    // The sizes are compared before memcmp, which therefore stays inside back; an empty input
    // skips it, since data may then be null.
    if (r.fault != EXPAND_OK || r.written != size || back.size() != size ||
        (size > 0 && memcmp(back.data(), data, size) != 0)) {
        fprintf(stderr, "round trip of %zu bytes gave %s and %zu bytes\n", size,
                expand_fault_text(r.fault), back.size());
        abort();
    }
    return 0;
}
