// hlv_expand_file IN OUT: expands the compressed stream IN into the file
// OUT, as the installer expands an entry, and nothing else. It is compiled
// and linked as the installer is: the benchmark runs it to time the
// expander and read its peak memory, the tests run their expansion cases
// through it. Status 0 when the stream was whole and OUT written, else 1
// with the reason.
#include <stdio.h>
#include <string.h>

#include "container/expand.h"

static BinStream in, out;

int main(int argc, char** argv)
{
    if (argc != 3) {
        fputs("usage: hlv_expand_file IN OUT\n", stderr);
        return 1;
    }
    if (!stream_open_read(&in, argv[1])) {
        fprintf(stderr, "hlv_expand_file: cannot read %s: %s\n", argv[1], strerror(in.error));
        return 1;
    }
    if (!stream_open_write(&out, argv[2])) {
        fprintf(stderr, "hlv_expand_file: cannot write %s: %s\n", argv[2], strerror(out.error));
        return 1;
    }
    ExpandResult r = expand_pairs(&in, &out);
    bool closed = stream_close(&out);
    stream_close(&in);
    if (r.fault != EXPAND_OK) {
        fprintf(stderr, "hlv_expand_file: %s: %s\n", argv[1], expand_fault_text(r.fault));
        return 1;
    }
    if (!closed) {
        fprintf(stderr, "hlv_expand_file: cannot write %s: %s\n", argv[2], strerror(out.error));
        return 1;
    }
    return 0;
}
