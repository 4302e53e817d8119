// The test kit's own comparisons, which every file check relies on: equal
// bytes pass, and a difference fails with the offset and bytes where it is.
#include <gtest/gtest.h>

#include <string>

#include "test_text.h"

namespace {

TEST(Kit, SameBytesTellsWhereTwoByteStringsDiffer)
{
    struct Case {
        std::string actual, expected;
        bool same;
        const char* said; // in the failure's message
    };
    const Case cases[] = {
        {"scenery", "scenery", true, ""},
        {"", "", true, ""},
        {std::string("abc\0d", 5), std::string("abc\0e", 5), false,
         "5 bytes where 5 were expected; the first difference at offset 4: 61 62 63 00 [64] "
         "where 61 62 63 00 [65] were expected"},
        {"abc", "abcd", false, "3 bytes where 4 were expected; the first difference at offset 3"},
        {"", "x", false, ": (none) where [78] were expected"},
    };
    for (const Case& c : cases) {
        testing::AssertionResult r = same_bytes(c.actual, c.expected);
        EXPECT_EQ((bool)r, c.same) << c.said;
        EXPECT_TRUE(contains(r.message(), c.said)) << r.message();
    }
}

} // namespace
