// Safe entry names and their escaped form for messages. See names.h.
#include "container/names.h"

#include <stdio.h>
#include <string.h>

static char upper_ascii(char c)
{
    return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
}

static bool equal_ignoring_case(const char* a, size_t a_len, const char* b)
{
    size_t b_len = strlen(b);
    if (a_len != b_len)
        return false;
    for (size_t i = 0; i < a_len; i++)
        if (upper_ascii(a[i]) != upper_ascii(b[i]))
            return false;
    return true;
}

static const char* const DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3", "COM4", "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
    "LPT7", "LPT8", "LPT9",
};
static_assert(sizeof DEVICE_NAMES / sizeof DEVICE_NAMES[0] == 23,
              "CON PRN AUX NUL CLOCK$, COM1-9, LPT1-9");

// Files that the installer reads or writes in the current directory while
// it works; an entry of one of these names would overwrite it.
static const char* const WORKING_NAMES[] = {"tmp.hlv", "HLVinstl.exe"};

const char* unsafe_name_reason(const char* name)
{
    size_t length = strlen(name);
    if (length == 0)
        return "the name is empty";
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return "the name is a directory reference";
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (*p < 0x20 || *p == 0x7F)
            return "the name holds a control character";
        if (strchr("/\\:", *p))
            return "the name holds a path separator or drive colon";
        if (*p == ' ')
            return "the name holds a blank";
        if (strchr("<>|\"*?", *p))
            return "the name holds one of < > | \" * ?";
    }
    // A device name is one with or without an extension: compare the part
    // before the first point.
    const char* point = strchr(name, '.');
    size_t stem = point ? (size_t)(point - name) : length;
    for (const char* device : DEVICE_NAMES)
        if (equal_ignoring_case(name, stem, device))
            return "the name is a DOS device name";
    for (const char* working : WORKING_NAMES)
        if (equal_ignoring_case(name, length, working))
            return "the name is that of a file the installer works with";
    return nullptr;
}

void escape_name(const char* name, size_t length, char* out, size_t capacity)
{
    if (capacity == 0)
        return;
    size_t at = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        char piece[5];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            piece[0] = (char)c;
            piece[1] = 0;
        } else {
            snprintf(piece, sizeof piece, "\\x%02X", c);
        }
        size_t n = strlen(piece);
        if (at + n + 1 > capacity) {
            // Cut at a whole piece and mark the cut, if "..." fits.
            while (at > 0 && at + 4 > capacity)
                at--;
            if (at + 4 <= capacity) {
                memcpy(out + at, "...", 3);
                at += 3;
            }
            break;
        }
        memcpy(out + at, piece, n);
        at += n;
    }
    out[at] = 0;
}
