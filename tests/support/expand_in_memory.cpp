// Expansion of a string through temporary files. See expand_in_memory.h.
#include "expand_in_memory.h"

#include <gtest/gtest.h>

// Runs one expansion over temporary files and gathers its fault, byte count and output into an
// Expanded. The output stream is closed before its file is read back, since bytes still in its
// buffer would be missing. Both streams are static, so calls share them and must not overlap.
Expanded expand_in_memory(const std::string& input, bool counting, int64_t limit)
{
    TempFile in_file(input), out_file("");
    static BinStream in, out;
    EXPECT_TRUE(stream_open_read(&in, in_file.path.c_str()));
    // Zero is a real limit, an input that looks empty; only a negative value leaves the whole file
    // in view.
    if (limit >= 0)
        stream_set_limit(&in, limit);
    ExpandResult r;
    if (counting) {
        r = expand_pairs(&in, nullptr);
    } else {
        EXPECT_TRUE(stream_open_write(&out, out_file.path.c_str()));
        r = expand_pairs(&in, &out);
        EXPECT_TRUE(stream_close(&out));
    }
    stream_close(&in);
    return Expanded{r.fault, r.written, counting ? std::string() : out_file.content()};
}

void PrintTo(const Expanded& e, std::ostream* os)
{
    *os << "{" << expand_fault_text(e.fault) << ", " << e.written << " bytes written, "
        << e.out.size() << " bytes out";
    if (!e.out.empty())
        *os << " beginning " << ::testing::PrintToString(e.out.substr(0, 40));
    *os << "}";
}
