// CRC-32 and the stream's running sum, against zlib's crc32: known values,
// continued CRCs, and the sum of what a reader takes from a stream across
// buffer refills, read limits and the mixed ways of reading.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "check_record.h"
#include "container/checksum.h"
#include "container/crc32.h"
#include "expand_in_memory.h"
#include "fixtures.h"
#include "os/streams.h"
#include "temp_file.h"

namespace {

TEST(Crc32, AgreesWithZlibWholeAndContinued)
{
    EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, "", 0), 0u);
    const std::string bytes = varied_bytes(100000, 7);
    EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), zlib_crc(bytes));
    for (size_t split : {0, 1, 3, 4096, 99999}) {
        uint32_t crc = crc32_update(0, bytes.data(), split);
        crc = crc32_update(crc, bytes.data() + split, bytes.size() - split);
        EXPECT_EQ(crc, zlib_crc(bytes)) << "split at " << split;
    }
}

// The two ways of summing: crc32_update (which folds 64 bytes a step where
// the processor can, crc32_folds) and the slicing it falls back on.
struct CrcPath {
    const char* label;
    uint32_t (*crc)(uint32_t, const void*, size_t);
};
const CrcPath CRC_PATHS[] = {
    {"crc32_update", crc32_update},
    {"crc32_slicing", crc32_slicing},
};

// Every length from none to a few folding steps and the bytes left over,
// from every alignment of a lane, continued from a CRC that is not zero.
TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment)
{
    const std::string bytes = varied_bytes(400, 3), head = bytes.substr(0, 5);
    for (const CrcPath& path : CRC_PATHS) {
        SCOPED_TRACE(path.label);
        for (size_t from = 0; from < 16; from++)
            for (size_t length = 0; length <= 300; length++) {
                const std::string part = bytes.substr(from, length);
                uint32_t crc = path.crc(path.crc(0, head.data(), head.size()), part.data(), length);
                ASSERT_EQ(crc, zlib_crc(head + part)) << "from " << from << ", length " << length;
            }
    }
}

// Long runs, as the stream sums them, from every alignment of a lane, of
// lengths around whole folding steps; and a run of zero bytes and one of
// 0xFF bytes, whose lanes fold to nothing or to all ones.
TEST(Crc32, AgreesWithZlibOnLongRunsAtEveryAlignment)
{
    const std::string varied = varied_bytes(300000, 11);
    const std::string runs[] = {varied, std::string(100000, '\0'), std::string(100000, '\xFF')};
    for (const CrcPath& path : CRC_PATHS) {
        SCOPED_TRACE(path.label);
        for (const std::string& run : runs)
            for (size_t from = 0; from < 16; from++)
                for (size_t length : {size_t(64 * 1000), size_t(64 * 1000 + 15), size_t(64 * 1000 + 17),
                                      size_t(64 * 1000 + 63), run.size() - 16}) {
                    const std::string part = run.substr(from, length);
                    ASSERT_EQ(path.crc(0, part.data(), part.size()), zlib_crc(part))
                        << "from " << from << ", length " << length;
                    // Continued from a CRC that is not zero.
                    ASSERT_EQ(path.crc(0x12345678u, part.data(), part.size()),
                              crc32(0x12345678u, (const Bytef*)part.data(), (uInt)part.size()))
                        << "from " << from << ", length " << length << ", continued";
                }
    }
}

// Where the processor can fold (each x86-64 one of the last fifteen years
// and more), crc32_update does, so that the table above checks the folding.
TEST(Crc32, FoldsWhereTheProcessorCan)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(crc32_folds(), (bool)__builtin_cpu_supports("pclmul"));
#else
    EXPECT_FALSE(crc32_folds());
#endif
}

// Reads `file` from `from` with the given pattern of reads, summing from
// `sum_at` on, and returns the sum with the bytes it took after sum_at.
struct Taken {
    uint32_t sum;
    std::string bytes;
};

Taken read_and_sum(const std::string& file, size_t sum_at, size_t count, int64_t limit,
                   size_t chunk)
{
    TempFile mem(file);
    auto s = std::make_unique<BinStream>();
    EXPECT_TRUE(stream_open_read(s.get(), mem.path.c_str()));
    std::string head(sum_at, '\0');
    EXPECT_EQ(stream_read(s.get(), head.data(), sum_at), sum_at);
    stream_sum_start(s.get(), crc32_update);
    if (limit >= 0)
        stream_set_limit(s.get(), limit);
    Taken t;
    std::string buf(chunk, '\0');
    while (t.bytes.size() < count) {
        // A byte at a time, then a run, in turn.
        int c = stream_get(s.get());
        if (c == STREAM_END)
            break;
        t.bytes += (char)c;
        size_t got = stream_read(s.get(), buf.data(), std::min(chunk, count - t.bytes.size()));
        t.bytes.append(buf, 0, got);
        if (got == 0)
            break;
    }
    t.sum = stream_sum_value(s.get());
    // Summing stops: later bytes change nothing.
    stream_sum_start(s.get(), nullptr);
    stream_get(s.get());
    stream_close(s.get());
    return t;
}

TEST(StreamSum, SumsExactlyTheBytesTakenAcrossRefillsAndLimits)
{
    const std::string file = varied_bytes(3 * STREAM_BUFFER_SIZE + 123, 11);
    struct Case {
        const char* label;
        size_t sum_at, count;
        int64_t limit;
        size_t chunk;
    };
    const Case cases[] = {
        {"from the start, all of it", 0, file.size(), -1, 1000},
        {"from inside the first buffer, over two refills", 77, 2 * STREAM_BUFFER_SIZE, -1, 4093},
        {"right at a buffer's end", STREAM_BUFFER_SIZE, 5000, -1, 7},
        {"behind a read limit", 500, file.size(), STREAM_BUFFER_SIZE + 3, 65536},
        {"nothing taken", 10, 0, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Taken t = read_and_sum(file, c.sum_at, c.count, c.limit, c.chunk);
        size_t expected = std::min(c.count, file.size() - c.sum_at);
        if (c.limit >= 0)
            expected = std::min(expected, (size_t)c.limit);
        ASSERT_EQ(t.bytes.size(), expected);
        EXPECT_EQ(t.bytes, file.substr(c.sum_at, expected));
        EXPECT_EQ(t.sum, zlib_crc(t.bytes));
    }
}

} // namespace
