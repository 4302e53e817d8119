// Compressed streams written by tests. See pair_table.h.
#include "pair_table.h"

#include <gtest/gtest.h>

#include <algorithm>

// Writes compressed blocks from a map of pairs and tells what their codes should expand to.
// pair_table walks the codes from 0 to 256, taking skips and runs in turn, and block puts the
// packed codes behind it. expansion recurses through the same map, so its pairs must not form a
// cycle.
std::string pair_table(const Pairs& pairs)
{
    std::string t;
    auto entry = [&](int code) {
        auto p = pairs.find(code);
        if (p == pairs.end()) {
            t += (char)code; // a one-byte entry: a literal
        } else {
            t += (char)p->second.first;
            t += (char)p->second.second;
        }
    };
    int index = 0;
    while (index < 256) {
        int next = index;
        while (next < 256 && pairs.count(next) == 0)
            next++;
        if (next > index) {
            int skip = std::min(128, next - index);
            // With code 5 as the only pair, the first skip is 5 codes, written as 132, and the
            // entry of code 5 follows with no count of its own.
            t += (char)(127 + skip);
            index += skip;
            if (index < 256)
                entry(index++);
            continue;
        }
        int end = index;
        while (end < 256 && end - index < 128 && pairs.count(end) > 0)
            end++;
        // The count is stored less one, 0 to 127, which keeps it apart from the skip bytes, 128
        // and up.
        t += (char)(end - index - 1);
        while (index < end)
            entry(index++);
    }
    return t;
}

std::string packed(const std::string& codes)
{
    EXPECT_LE(codes.size(), 65535u);
    return std::string(1, (char)(codes.size() >> 8)) + (char)(codes.size() & 0xFF) + codes;
}

std::string block(const Pairs& pairs, const std::string& codes)
{
    return pair_table(pairs) + packed(codes);
}

std::string expansion(const Pairs& pairs, int code)
{
    auto p = pairs.find(code);
    if (p == pairs.end())
        return std::string(1, (char)code);
    return expansion(pairs, p->second.first) + expansion(pairs, p->second.second);
}
