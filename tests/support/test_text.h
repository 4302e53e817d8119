// Small text helpers of the tests: whether a text holds a part and how
// often, whether a program's output holds only what a terminal shows as
// text, a text's lines, and gtest case names made from the names in a case
// table.
#ifndef HLV_TESTS_TEST_TEXT_H
#define HLV_TESTS_TEST_TEXT_H

#include <gtest/gtest.h>

#include <ctype.h>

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
