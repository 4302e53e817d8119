// hlv_io_floor IN OUT BYTES: the expander's file traffic without the
// expansion. Reads IN to its end through a read stream, as the expander
// reads a compressed stream, and writes BYTES bytes through a write stream
// into the file OUT, as the expander writes what it restores; the bytes
// written are those read, over and over. The benchmark runs it beside
// hlv_expand_file to tell the cost of the reads and writes from the cost
// of expanding. Status 0 when all was read and written, else 1.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/streams.h"

static BinStream in, out;

int main(int argc, char** argv)
{
    if (argc != 4) {
        fputs("usage: hlv_io_floor IN OUT BYTES\n", stderr);
        return 1;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long bytes = strtoull(argv[3], &end, 10);
    if (errno != 0 || *end != '\0') {
        fprintf(stderr, "hlv_io_floor: not a byte count: %s\n", argv[3]);
        return 1;
    }
    if (!stream_open_read(&in, argv[1])) {
        fprintf(stderr, "hlv_io_floor: cannot read %s: %s\n", argv[1], strerror(in.error));
        return 1;
    }
    if (!stream_open_write(&out, argv[2])) {
        fprintf(stderr, "hlv_io_floor: cannot write %s: %s\n", argv[2], strerror(out.error));
        return 1;
    }
    // Every read chunk is written twice, about the ratio of the benchmark's
    // input, and the rest is made up once the input has ended.
    static unsigned char chunk[STREAM_BUFFER_SIZE];
    size_t got = 0;
    bool ok = true;
    while (ok && (got = stream_read(&in, chunk, sizeof chunk)) > 0)
        for (int twice = 0; twice < 2 && ok && bytes > 0; twice++) {
            size_t put = got < bytes ? got : (size_t)bytes;
            ok = stream_write(&out, chunk, put);
            bytes -= put;
        }
    while (ok && bytes > 0) {
        size_t put = sizeof chunk < bytes ? sizeof chunk : (size_t)bytes;
        ok = stream_write(&out, chunk, put);
        bytes -= put;
    }
    bool read_ok = in.error == 0;
    bool closed = stream_close(&out);
    stream_close(&in);
    if (!read_ok) {
        fprintf(stderr, "hlv_io_floor: cannot read %s: %s\n", argv[1], strerror(in.error));
        return 1;
    }
    if (!ok || !closed) {
        fprintf(stderr, "hlv_io_floor: cannot write %s: %s\n", argv[2], strerror(out.error));
        return 1;
    }
    return 0;
}
