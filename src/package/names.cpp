// Safe entry names and their escaped form for messages. See names.h for the
// rules.
#include "package/names.h"

#include <string.h>

#include "dos/dos_text.h"

// True when the first `a_len` bytes of `a` are `b`, without regard to the
// case of the letters a to z.
static bool equal_ignoring_case(const char* a, size_t a_len, const char* b)
{
    size_t b_len = strlen(b);
    return a_len == b_len && dos_equal_n(a, b, a_len);
}

static const char* const DEVICE_NAMES[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3", "COM4", "COM5",
    "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
    "LPT7", "LPT8", "LPT9",
};

// Files that the installer reads or writes in the current directory while
// it works; an entry of one of these names would overwrite it.
static const char* const WORKING_NAMES[] = {STAGING_FILE, INSTALLER_FILE};

// Bytes refused anywhere in a name, besides the control bytes.
static const char SEPARATOR_CHARACTERS[] = "/\\:";
static const char SHELL_CHARACTERS[] = "<>|\"*?";

static bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

const char* unsafe_name_reason(const char* name)
{
    size_t length = strlen(name);
    if (length == 0)
        return "the name is empty";
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return "the name is a directory reference";
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (is_control(*p))
            return "the name holds a control character";
        if (strchr(SEPARATOR_CHARACTERS, *p))
            return "the name holds a path separator or drive colon";
        if (*p == ' ')
            return "the name holds a blank";
        if (strchr(SHELL_CHARACTERS, *p))
            return "the name holds one of < > | \" * ?";
    }
    // DOS takes a device name with any extension as the device: compare the
    // part before the first point.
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

static const char HEX_DIGITS[] = "0123456789ABCDEF";
static const char CUT_MARK[] = "...";

// Writes name[0..length) into `out`, each byte that `all` escapes (every
// byte but printable ASCII other than the backslash) or, without `all`,
// each byte 0x80 to 0x9F as \xNN.
static void escape(const char* name, size_t length, char* out, size_t capacity, bool all)
{
    if (capacity == 0)
        return;
    // fits_mark: the output's length after the last whole piece behind
    // which the cut mark and the zero byte still fit.
    size_t at = 0;
    size_t fits_mark = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        char piece[ESCAPE_WIDTH];
        size_t n;
        if (all ? c >= 0x20 && c < 0x7F && c != '\\' : c < 0x80 || c > 0x9F) {
            piece[0] = (char)c;
            n = 1;
        } else {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = HEX_DIGITS[c >> 4];
            piece[3] = HEX_DIGITS[c & 0x0F];
            n = ESCAPE_WIDTH;
        }
        if (at + n + 1 > capacity) {
            // Cut after the last whole piece that leaves room for the mark.
            at = fits_mark;
            if (at + sizeof CUT_MARK <= capacity) {
                memcpy(out + at, CUT_MARK, sizeof CUT_MARK - 1);
                at += sizeof CUT_MARK - 1;
            }
            break;
        }
        memcpy(out + at, piece, n);
        at += n;
        if (at + sizeof CUT_MARK <= capacity)
            fits_mark = at;
    }
    out[at] = 0;
}

void escape_name(const char* name, size_t length, char* out, size_t capacity)
{
    escape(name, length, out, capacity, true);
}

void damage_name_part(const char* entry_name, char (&part)[DAMAGE_NAME_PART_SIZE])
{
    part[0] = 0;
    if (!entry_name || !entry_name[0])
        return;
    // escape_name always ends the name with a zero.
    char escaped[ESCAPED_NAME_SIZE];
    // The name up to its zero byte, or the whole field without one
    // (memchr, which the program imports already, in place of strnlen).
    const char* zero = (const char*)memchr(entry_name, 0, ENTRY_NAME_SIZE);
    escape_name(entry_name, zero ? (size_t)(zero - entry_name) : (size_t)ENTRY_NAME_SIZE, escaped,
                sizeof escaped);
    size_t n = strlen(escaped);
    part[0] = ' ';
    part[1] = '(';
    memcpy(part + 2, escaped, n);
    part[2 + n] = ')';
    part[3 + n] = 0;
}

void escape_8bit_controls(const char* text, char* out, size_t capacity)
{
    escape(text, strlen(text), out, capacity, false);
}
