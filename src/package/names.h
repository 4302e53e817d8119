// Entry names that are safe to create, hand to commands and print.
//
// A name from a container becomes a file name in the current directory and
// a word of the placement and deletion command lines, so it is refused when
// it is empty, "." or "..", holds "/", "\", ":", a blank, a control byte
// (below 0x20, or 0x7F) or one of < > | " * ?, is a DOS device name with or
// without an extension (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, CLOCK$,
// in any case), or is the name of a file the installer itself works with
// (the staging file tmp.hlv, the installer file HLVinstl.exe, in any case),
// which an entry's output would overwrite while it is read. Longer than
// 8.3, lower-case and 8-bit names are allowed.
//
// Escaped form, for messages: every byte that is not printable ASCII, and
// the backslash itself, is written as \xNN (two upper-case hex digits), so
// a message never carries a raw control byte and "\x" always starts an
// escape.
#ifndef HLV_PACKAGE_NAMES_H
#define HLV_PACKAGE_NAMES_H

#include <stddef.h>

#include "container/container.h"

enum {
    ESCAPE_WIDTH = 4, // "\xNN"
    // An escaped name field: every byte may become an escape, plus the
    // ending zero.
    ESCAPED_NAME_SIZE = ENTRY_NAME_SIZE * ESCAPE_WIDTH + 1,
};

// Null when the name is safe, else a short reason ("the name is a DOS
// device name").
const char* unsafe_name_reason(const char* name);

// Writes `name` (its first `length` bytes) into `out` in the escaped form.
// The result is always ended by a zero byte. A result that does not fit is
// cut after a whole character or escape and ended with "...", so a cut is
// never silent; a capacity of ESCAPED_NAME_SIZE holds every name field whole.
void escape_name(const char* name, size_t length, char* out, size_t capacity);

// For text on standard output that holds names (a listing, a message): the
// bytes 0x80 to 0x9F, control codes on terminals with 8-bit controls (0x9B
// opens a control sequence), are written as \xNN; every other byte, other
// 8-bit characters included, stays. Cut as escape_name cuts; a capacity of
// four times the text's length and one more holds any text whole.
void escape_8bit_controls(const char* text, char* out, size_t capacity);

// The damage line of an installer file, the same from the installer and
// from hlvunpack:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// with FILE, N (long), the part damage_name_part made, O (long long) and
// REASON for its five conversions.
inline constexpr char DAMAGE_LINE_FORMAT[] = "%s is damaged: entry %ld%s at byte offset %lld: %s\n";

enum { DAMAGE_NAME_PART_SIZE = 2 + ESCAPED_NAME_SIZE + 1 };

// Why an entry is not written where it would go, the same from the
// installer and from hlvunpack, refused before anything of it is written:
// its expanded size (unsigned long long), the place (text) and the free
// bytes there (unsigned long long). A literal, so that each program puts
// its own words around it.
#define NO_ROOM_REASON_FORMAT "it expands to %llu bytes, and %s has %llu bytes free"

// " (ENTRY)", the entry's name escaped, up to its first zero byte or
// ENTRY_NAME_SIZE bytes; empty when `entry_name` is null or empty.
void damage_name_part(const char* entry_name, char (&part)[DAMAGE_NAME_PART_SIZE]);

#endif
