// Entry names that are safe to create, hand to commands and print.
//
// A name from a container becomes a file name in the current directory and
// a word of the placement and deletion command lines, so it is refused when
// it is empty, "." or "..", holds "/", "\", ":", a blank, a control byte or
// one of < > | " * ?, is a DOS device name with or without an extension
// (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, CLOCK$, in any case), or is
// the name of a file the installer itself works with (the staging file
// tmp.hlv, the installer file HLVinstl.exe, in any case), which an entry's
// output would overwrite while it is read. Longer than 8.3, lower-case and
// 8-bit names are allowed.
#ifndef HLV_CONTAINER_NAMES_H
#define HLV_CONTAINER_NAMES_H

#include <stddef.h>

enum {
    // An escaped name: every byte may become \xNN, plus the ending zero.
    ESCAPED_NAME_MAX = 20 * 4 + 1,
};

// Null when the name is safe, else a short reason ("is a device name").
const char* unsafe_name_reason(const char* name);

// Writes `name` (its first `length` bytes) into `out` with every byte that
// is not a printable ASCII character, and the backslash, written as \xNN.
// The result is always ended by a zero byte; a result that would not fit is
// cut at a whole escape and ended with "...".
void escape_name(const char* name, size_t length, char* out, size_t capacity);

#endif
