// The stub loader's deflate decoder on any bytes: the first two give the
// size of the buffer (so that a stream may be too long or too short for
// it), the rest is the stream. The decoder must stay inside the buffer
// (AddressSanitizer watches it, allocated to the byte) and agree with
// zlib: it says OK exactly when zlib ends the stream having given that
// many bytes, and then the bytes are zlib's.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "os/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t out_size = (size_t)data[0] | (size_t)data[1] << 8;
    const uint8_t* stream = data + 2;
    const size_t stream_size = size - 2;
    unsigned char* out = (unsigned char*)malloc(out_size ? out_size : 1);
    InflateResult ours = inflate_raw(out, out_size, stream, stream_size);

    unsigned char* theirs = (unsigned char*)malloc(out_size + 1);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK)
        abort();
    z.next_in = (Bytef*)stream;
    z.avail_in = (uInt)stream_size;
    z.next_out = theirs;
    z.avail_out = (uInt)(out_size + 1);
    int status = inflate(&z, Z_FINISH);
    bool zlib_ok = status == Z_STREAM_END && z.total_out == out_size;
    if ((ours == INFLATE_OK) != zlib_ok)
        abort();
    if (zlib_ok && out_size && memcmp(out, theirs, out_size) != 0)
        abort();
    inflateEnd(&z);
    free(theirs);
    free(out);
    return 0;
}
