// Letter case as DOS sees it: only the ASCII letters a to z have an upper
// case (A to Z); every other byte, 8-bit characters included, is its own.
// Used wherever names, commands, answers and arguments are compared
// without regard to case.
#ifndef HLV_PLATFORM_DOS_TEXT_H
#define HLV_PLATFORM_DOS_TEXT_H

#include <stddef.h>

inline char dos_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

// The first n bytes of a and b are equal without regard to case.
inline bool dos_equal_n(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (dos_upper(a[i]) != dos_upper(b[i]))
            return false;
    return true;
}

// The texts a and b are equal without regard to case.
inline bool dos_equal(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (dos_upper(*a) != dos_upper(*b))
            return false;
    return *a == *b;
}

#endif
