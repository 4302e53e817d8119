// The loader's deflate decoder against zlib: every kind of block zlib
// makes gives back its input exactly, and each kind of damage is told
// by its reason without a byte written outside the buffer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/inflate.h"

namespace {

// `in` deflated by zlib; with a `second_level` of 0 or more, its second
// half at that level (a stored block behind compressed ones, say).
std::string deflated(const std::string& in, int level, int strategy, int second_level = -1)
{
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    std::string out(2 * deflateBound(&z, in.size()) + 64, '\0');
    z.next_in = (Bytef*)in.data();
    z.avail_in = (uInt)in.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    if (second_level >= 0) {
        z.avail_in = (uInt)(in.size() / 2);
        EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
        EXPECT_EQ(deflateParams(&z, second_level, strategy), Z_OK);
        z.avail_in = (uInt)(in.size() - in.size() / 2);
    }
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Runs the decoder into a buffer of `size` bytes with guard bytes on both
// sides, which must stay untouched.
InflateResult inflate_into(const std::string& stream, size_t size, std::string* out)
{
    const size_t GUARD = 64;
    std::vector<unsigned char> buffer(size + 2 * GUARD, 0xA5);
    InflateResult r = inflate_raw(buffer.data() + GUARD, size,
                                  (const unsigned char*)stream.data(), stream.size());
    for (size_t i = 0; i < GUARD; i++) {
        EXPECT_EQ(buffer[i], 0xA5) << "written before the buffer";
        EXPECT_EQ(buffer[GUARD + size + i], 0xA5) << "written behind the buffer";
    }
    out->assign((const char*)buffer.data() + GUARD, size);
    return r;
}

// Inputs with literals only, long matches (distances to 32 KiB back) and
// a mix; each through stored, fixed, dynamic, Huffman-only and run-length
// blocks.
std::vector<std::string> inputs()
{
    std::string mixed;
    unsigned seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245 + 12345;
        mixed += (seed >> 16) % 7 == 0 ? (char)(seed >> 8) : "night flight over the city "[i % 27];
    }
    std::string far(40000, 'x');
    for (size_t i = 0; i < far.size(); i += 997)
        far[i] = (char)i;
    far += far.substr(0, 30000);
    std::string all;
    for (int i = 0; i < 256; i++)
        all += (char)i;
    return {"a", all, mixed, far, std::string(70000, '\0')};
}

TEST(Inflate, GivesBackWhatZlibDeflated)
{
    struct Kind {
        const char* what;
        int level, strategy;
        int second_level = -1;
    };
    const Kind kinds[] = {
        {"stored", 0, Z_DEFAULT_STRATEGY}, {"fast", 1, Z_DEFAULT_STRATEGY},
        {"best", 9, Z_DEFAULT_STRATEGY},   {"fixed", 9, Z_FIXED},
        {"huffman only", 9, Z_HUFFMAN_ONLY}, {"run length", 9, Z_RLE},
        {"filtered", 9, Z_FILTERED},
        // The bytes that the decoder's bit buffer read ahead belong to the
        // stored block.
        {"best, then stored", 9, Z_DEFAULT_STRATEGY, 0},
        {"fixed, then stored", 9, Z_FIXED, 0},
    };
    for (const Kind& k : kinds)
        for (const std::string& in : inputs()) {
            SCOPED_TRACE(std::string(k.what) + ", " + std::to_string(in.size()) + " bytes");
            std::string out;
            EXPECT_EQ(inflate_into(deflated(in, k.level, k.strategy, k.second_level), in.size(), &out),
                      INFLATE_OK);
            EXPECT_TRUE(out == in);
        }
}

TEST(Inflate, TellsEachDamage)
{
    const std::string in = inputs()[2];
    const std::string stream = deflated(in, 9, Z_DEFAULT_STRATEGY);
    const std::string stored = deflated("stored bytes", 0, Z_DEFAULT_STRATEGY);
    std::string bad_complement = stored;
    bad_complement[3] ^= 1; // NLEN no longer LEN's complement
    // A fixed block (BFINAL 1, BTYPE 1) whose first symbol is a match of
    // length 3 (symbol 257, code 0000001) at distance 1, with nothing
    // written yet.
    const std::string far_back("\x03\x02\x00\x00", 4);
    struct Case {
        const char* what;
        std::string stream;
        size_t size;
        InflateResult result;
    };
    const Case cases[] = {
        {"cut in the middle", stream.substr(0, stream.size() / 2), in.size(), INFLATE_CUT},
        {"cut by one byte", stream.substr(0, stream.size() - 1), in.size(), INFLATE_CUT},
        {"nothing at all", "", in.size(), INFLATE_CUT},
        {"a buffer too small", stream, in.size() - 1, INFLATE_TOO_LONG},
        {"a buffer too large", stream, in.size() + 1, INFLATE_TOO_SHORT},
        {"a stored block too large", stored, 5, INFLATE_TOO_LONG},
        {"block type 3", std::string("\x07", 1), 10, INFLATE_BAD_BLOCK},
        {"a stored length without its complement", bad_complement, 12, INFLATE_BAD_BLOCK},
        {"a distance before the first byte", far_back, 10, INFLATE_BAD_SYMBOL},
        // A dynamic block whose code-length code has one length of 1:
        // incomplete, refused.
        {"an incomplete code-length code", std::string("\x05\x00\x02\x00\x00", 5), 10,
         INFLATE_BAD_CODES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(inflate_into(c.stream, c.size, &out), c.result);
    }
}

// Every byte flipped in turn in a short stream: the decoder ends with some
// result, never out of its buffer (the guards), and when it says OK the
// bytes are what zlib gives for the same stream.
TEST(Inflate, AnyFlippedByteStaysInItsBuffer)
{
    const std::string in = inputs()[2].substr(0, 3000);
    const std::string stream = deflated(in, 9, Z_DEFAULT_STRATEGY);
    for (size_t at = 0; at < stream.size(); at++) {
        std::string damaged = stream;
        damaged[at] ^= 0x10;
        std::string out;
        if (inflate_into(damaged, in.size(), &out) != INFLATE_OK)
            continue;
        std::string zout(in.size() + 1, '\0');
        z_stream z;
        memset(&z, 0, sizeof z);
        inflateInit2(&z, -15);
        z.next_in = (Bytef*)damaged.data();
        z.avail_in = (uInt)damaged.size();
        z.next_out = (Bytef*)zout.data();
        z.avail_out = (uInt)zout.size();
        int zr = inflate(&z, Z_FINISH);
        EXPECT_EQ(zr, Z_STREAM_END) << "at " << at;
        EXPECT_EQ(z.total_out, in.size()) << "at " << at;
        EXPECT_TRUE(zout.substr(0, in.size()) == out) << "at " << at;
        inflateEnd(&z);
    }
}

} // namespace
