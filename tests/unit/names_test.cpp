// Entry names: which are refused before anything is written, and the
// escaped form in which a name is printed.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "package/names.h"
#include "refused_names.h"

namespace {

// Names the rules leave alone: longer than 8.3, lower case, 8-bit bytes,
// and names that only begin or end like a device name.
const NameCase ALLOWED[] = {
    {"shipped order form", "HLVFORM.DAT"},
    {"shipped scenery", "OSTREL.SC1"},
    {"shipped situation", "OSTREL3.STN"},
    {"longer than 8.3", "averylongname.text1"},
    {"lower case", "ostrel.sc1"},
    {"8-bit bytes", "\x80\xE9T\xFF.DAT"},
    {"three points", "..."},
    {"point first", ".hidden"},
    {"device prefix", "CONFIG.SYS"},
    {"device suffix", "XCON"},
    {"COM without digit", "COM"},
    {"COM10", "COM10"},
    {"LPT0", "LPT0.DAT"},
    {"CLOCK without dollar", "CLOCK.DAT"},
    {"staging file stem", "tmp.hl"},
    {"installer stem", "HLVinstl.ex"},
    {"dollar and tilde", "A$~B.DAT"},
};

TEST(EntryNames, UnsafeNamesAreRefusedWithAReason)
{
    for (const NameCase& c : REFUSED_NAMES) {
        const char* reason = unsafe_name_reason(c.name.c_str());
        ASSERT_NE(reason, nullptr) << c.label;
        EXPECT_GT(strlen(reason), 0u) << c.label;
    }
}

TEST(EntryNames, OrdinaryNamesAreAllowed)
{
    for (const NameCase& c : ALLOWED)
        EXPECT_EQ(unsafe_name_reason(c.name.c_str()), nullptr) << c.label;
}

TEST(EntryNames, EveryControlByteIsRefusedAndEvery8BitByteAllowed)
{
    for (int b = 1; b < 256; b++) {
        char name[] = {'A', (char)b, 'B', 0};
        bool control = b < 0x20 || b == 0x7F;
        if (control || strchr("/\\: <>|\"*?", b))
            EXPECT_NE(unsafe_name_reason(name), nullptr) << "byte " << b;
        else
            EXPECT_EQ(unsafe_name_reason(name), nullptr) << "byte " << b;
    }
}

std::string escaped(const std::string& name, size_t capacity = ESCAPED_NAME_SIZE)
{
    char out[ESCAPED_NAME_SIZE + 8];
    memset(out, 'Z', sizeof out);
    escape_name(name.data(), name.size(), out, capacity);
    return out;
}

TEST(NameEscape, UnsafeBytesBecomeHexEscapes)
{
    EXPECT_EQ(escaped("HLVFORM.DAT"), "HLVFORM.DAT");
    EXPECT_EQ(escaped("A\x1b[2J"), "A\\x1B[2J");
    EXPECT_EQ(escaped(std::string("A\0B", 3)), "A\\x00B");
    EXPECT_EQ(escaped("\x7f\x80\xff"), "\\x7F\\x80\\xFF");
    // A backslash of the name is escaped too, so "\x" always starts an
    // escape and a name cannot fake one.
    EXPECT_EQ(escaped("a\\x41"), "a\\x5Cx41");
}

TEST(NameEscape, AWholeFieldOfControlBytesFits)
{
    std::string field(20, '\x1b');
    std::string out = escaped(field);
    EXPECT_EQ(out.size(), 80u);
    for (char c : out)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F);
}

TEST(NameEscape, ACutIsMarkedAndNeverSplitsAnEscape)
{
    // Room for 9 characters and the zero: "AB" + "\x01" would leave no room
    // for the mark, so the cut falls behind "AB".
    EXPECT_EQ(escaped("AB\x01\x02", 10), "AB\\x01...");
    EXPECT_EQ(escaped("AB\x01\x02", 9), "AB...");
    EXPECT_EQ(escaped("ABCDEFGH", 8), "ABCD...");
    EXPECT_EQ(escaped("ABC", 4), "ABC");
    EXPECT_EQ(escaped("ABCD", 4), "...");
    EXPECT_EQ(escaped("AB", 2), "");
    for (size_t capacity = 1; capacity <= 16; capacity++) {
        std::string out = escaped("\x01\x02\x03\x04", capacity);
        EXPECT_LT(out.size(), capacity);
        // Only whole escapes, then possibly the mark.
        std::string body = out;
        if (body.size() >= 3 && body.compare(body.size() - 3, 3, "...") == 0)
            body.resize(body.size() - 3);
        EXPECT_EQ(body.size() % 4, 0u) << capacity << ": " << out;
    }
}

} // namespace
