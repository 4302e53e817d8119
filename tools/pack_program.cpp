// pack_program: packs the installer program for the loader that carries
// it in front of every installer file (src/os/loader.cpp).
//
//   pack_program PROGRAM PACKED
//
// Writes PACKED:
//   offset 0  4 bytes  PROGRAM's size, little-endian
//   offset 4  4 bytes  the CRC-32 of PROGRAM
//   offset 8  ...      PROGRAM as one raw deflate stream
// The stream is zlib's at its strongest settings, the smaller of its two
// strategies that suit programs. A build tool: it runs where the programs
// are built, never on a user's machine.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

static int fail(const char* path, const char* reason)
{
    fprintf(stderr, "pack_program: %s: %s\n", path, reason);
    return 1;
}

static bool read_whole(const char* path, std::vector<unsigned char>* bytes)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    bool ok = !ferror(f);
    return fclose(f) == 0 && ok;
}

static bool deflate_raw(const std::vector<unsigned char>& in, int strategy,
                        std::vector<unsigned char>* out)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, strategy) != Z_OK)
        return false;
    out->resize(deflateBound(&z, in.size()));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = (uInt)in.size();
    z.next_out = out->data();
    z.avail_out = (uInt)out->size();
    int status = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    return deflateEnd(&z) == Z_OK && status == Z_STREAM_END;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage", "pack_program PROGRAM PACKED");
    std::vector<unsigned char> program;
    if (!read_whole(argv[1], &program))
        return fail(argv[1], strerror(errno));
    if (program.empty() || program.size() > 0xFFFFFFFFu)
        return fail(argv[1], "no program of a size that the loader takes");
    std::vector<unsigned char> best;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
        std::vector<unsigned char> packed;
        if (!deflate_raw(program, strategy, &packed))
            return fail(argv[1], "zlib could not deflate it");
        if (best.empty() || packed.size() < best.size())
            best.swap(packed);
    }
    unsigned long size = (unsigned long)program.size();
    unsigned long crc = crc32(0, program.data(), (uInt)program.size());
    unsigned char head[8];
    for (int i = 0; i < 4; i++) {
        head[i] = (unsigned char)(size >> 8 * i);
        head[4 + i] = (unsigned char)(crc >> 8 * i);
    }
    FILE* f = fopen(argv[2], "wb");
    if (!f)
        return fail(argv[2], strerror(errno));
    bool ok = fwrite(head, 1, sizeof head, f) == sizeof head &&
              fwrite(best.data(), 1, best.size(), f) == best.size();
    if (fclose(f) != 0 || !ok) {
        remove(argv[2]);
        return fail(argv[2], "cannot write it");
    }
    return 0;
}
