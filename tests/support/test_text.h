// Small text helpers of the tests: whether a text holds a part and how
// often, whether a program's output holds only what a terminal shows as
// text, a text's lines, two byte strings compared so that a difference
// shows where it is, and gtest case names made from the names in a case
// table.
#ifndef HLV_TESTS_TEST_TEXT_H
#define HLV_TESTS_TEST_TEXT_H

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>

#include <string>
#include <vector>

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// How many times `part` begins in `text` (overlapping times counted).
inline int count_of(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// True when the text holds only printable ASCII and line ends.
inline bool printable(const std::string& text)
{
    for (unsigned char c : text)
        if (c != '\n' && (c < 0x20 || c >= 0x7F))
            return false;
    return true;
}

// The lines of a text, without their line ends; a last line without one
// counts too.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Two byte strings (a file's content, say) compared: on a difference the
// failure gives both sizes, the offset of the first byte that differs and
// the bytes around it in hex, never the whole strings.
inline testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        at++;
    auto around = [at](const std::string& bytes) {
        std::string hex;
        size_t from = at < 8 ? 0 : at - 8;
        for (size_t i = from; i < bytes.size() && i < at + 8; i++) {
            char byte[8];
            snprintf(byte, sizeof byte, "%s%s%02x%s", i == from ? "" : " ", i == at ? "[" : "",
                     (unsigned char)bytes[i], i == at ? "]" : "");
            hex += byte;
        }
        return hex.empty() ? std::string("(none)") : hex;
    };
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected; the first "
           << "difference at offset " << at << ": " << around(actual) << " where "
           << around(expected) << " were expected";
}

#define EXPECT_SAME_BYTES(actual, expected) EXPECT_TRUE(same_bytes((actual), (expected)))

// The name of a parameterised case: its table row's `name`, with every
// byte but letters and digits made an underscore.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
}

#endif
