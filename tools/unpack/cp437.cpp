// hlvunpack: names in DOS code page 437, the character set of the DOS
// programs that made the original installer files, shown and written as
// UTF-8 (unpack.h says which call does what). Bytes below 0x80 are ASCII
// in both; every byte from 0x80 up is one character of the Basic
// Multilingual Plane, two or three bytes of UTF-8.
#include <string.h>

#include "unpack/unpack.h"

enum { HIGH_BYTE_COUNT = 128 };

// The character of each byte from 0x80 to 0xFF.
static const uint16_t CP437_HIGH[HIGH_BYTE_COUNT] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The UTF-8 bytes of the character `c` (below 0x10000) into `out`; their
// number.
static size_t put_utf8(uint16_t c, char* out)
{
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = (char)(0xE0 | c >> 12);
    out[1] = (char)(0x80 | (c >> 6 & 0x3F));
    out[2] = (char)(0x80 | (c & 0x3F));
    return 3;
}

size_t cp437_char_utf8(unsigned char byte, char* out)
{
    return put_utf8(byte < 0x80 ? byte : CP437_HIGH[byte - 0x80], out);
}

bool cp437_to_utf8(const char* name, char* out, size_t capacity)
{
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        char bytes[CP437_UTF8_MAX];
        size_t n = cp437_char_utf8(*p, bytes);
        if (used + n >= capacity)
            return false;
        memcpy(out + used, bytes, n);
        used += n;
    }
    out[used] = 0;
    return true;
}

// The character at `p` of well-formed UTF-8 (its bytes in *length), or -1.
static long next_utf8(const unsigned char* p, size_t* length)
{
    if (p[0] < 0x80) {
        *length = 1;
        return p[0];
    }
    size_t n = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (n == 0 || n == 4) // a stray continuation byte, or beyond the BMP
        return -1;
    long c = p[0] & (n == 2 ? 0x1F : 0x0F);
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return -1;
        c = c << 6 | (p[i] & 0x3F);
    }
    if (c < (n == 2 ? 0x80 : 0x800)) // an overlong form
        return -1;
    *length = n;
    return c;
}

bool utf8_to_cp437(const char* text, char* out, size_t capacity)
{
    size_t used = 0;
    bool high = false;
    for (const unsigned char* p = (const unsigned char*)text; *p;) {
        size_t n;
        long c = next_utf8(p, &n);
        if (c < 0)
            return false;
        int byte = c < 0x80 ? (int)c : -1;
        for (int i = 0; byte < 0 && i < HIGH_BYTE_COUNT; i++)
            if (CP437_HIGH[i] == c)
                byte = 0x80 + i;
        if (byte < 0 || used + 1 >= capacity)
            return false;
        high = high || byte >= 0x80;
        out[used++] = (char)byte;
        p += n;
    }
    out[used] = 0;
    return high;
}
