// Small text helpers of the tests: whether a program's output holds only
// what a terminal shows as text.
#ifndef HLV_TESTS_TEST_TEXT_H
#define HLV_TESTS_TEST_TEXT_H

#include <string>

// True when the text holds only printable ASCII and line ends.
inline bool printable(const std::string& text)
{
    for (unsigned char c : text)
        if (c != '\n' && (c < 0x20 || c >= 0x7F))
            return false;
    return true;
}

#endif
