// Letter case as DOS sees it: only the ASCII letters a to z have an upper
// case (A to Z); every other byte, 8-bit characters included, is its own.
// Used wherever names, commands, answers and arguments are compared
// without regard to case.
#ifndef HLV_DOS_DOS_TEXT_H
#define HLV_DOS_DOS_TEXT_H

#include <stddef.h>
#include <string.h>

inline char dos_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

inline char dos_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// The first n bytes of a and b are equal without regard to case.
inline bool dos_equal_n(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (dos_upper(a[i]) != dos_upper(b[i]))
            return false;
    return true;
}

// The case-blind rule of every directory lookup: `candidate`, a name of
// `length` bytes in a directory, matches name[0..n) when both are equal
// without regard to case, and it takes the place of `chosen` (the match so
// far, when `found`) when it is lower in byte order, so that the choice
// does not depend on the order in which the directory lists its names.
inline bool dos_match_wins(const char* candidate, size_t length, const char* name, size_t n,
                           const char* chosen, bool found)
{
    return length == n && dos_equal_n(candidate, name, n) &&
           (!found || memcmp(candidate, chosen, n) < 0);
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
