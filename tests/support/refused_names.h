// Entry names that the installer must refuse before anything is written:
// one table for the name rules' own test and for the whole-program runs.
#ifndef HLV_TESTS_REFUSED_NAMES_H
#define HLV_TESTS_REFUSED_NAMES_H

#include <string>

#include "container/container.h"

// Ties a readable label to one entry name, giving a table whose rows can each be checked alone.
// The rows go from empty and dot names through path separators, drive colons, control bytes,
// blanks, redirection signs and wildcards to DOS device names, with and without extensions, and
// the program's own files. Many rules appear in both capitals and lower case, so that a check that
// knows only one case lets a row through.
struct NameCase {
    // Differs from row to row and is plain printable text, while the name beside it may be empty
    // or hold escape sequences that would disturb a terminal.
    const char* label;
    // Rows such as the control byte ones split the literal after the escape: a hex escape takes in
    // every hex digit that follows, so a B directly behind \x01 would become part of it.
    std::string name;
};

// Every kind of name that must never become a file or a command word.
inline const NameCase REFUSED_NAMES[] = {
    {"empty", ""},
    {"point", "."},
    {"two points", ".."},
    {"slash", "a/b"},
    {"climbing slashes", "../../x.dat"},
    {"leading slash", "/etc"},
    {"absolute path", "/tmp/x.dat"},
    {"backslash", "a\\b"},
    {"climbing backslash", "..\\X.DAT"},
    {"climbing backslash in lower case", "..\\x.dat"},
    {"drive colon", "C:X.DAT"},
    {"drive colon in lower case", "C:x.dat"},
    {"control byte", "A\x01" "B.DAT"},
    {"control byte in lower case", "a\x01" "b"},
    {"escape sequence", "A\x1b[2JB"},
    {"escape and title sequences", "a\x1b[2J\x1b]0;t\x07"},
    {"line end", "A\nB"},
    {"delete byte", "A\x7f" "B"},
    {"delete byte at the end", "a\x7f"},
    {"blank", "A B.DAT"},
    {"blank in lower case", "a b"},
    {"trailing blank", "AB.DAT "},
    {"less than", "A<B"},
    {"less than in lower case", "a<b"},
    {"greater than", "A>B"},
    {"greater than in lower case", "a>b"},
    {"bar", "A|B"},
    {"bar in lower case", "a|b"},
    {"double quote", "A\"B"},
    {"double quote in lower case", "a\"b"},
    {"star", "*.SC1"},
    {"star inside", "a*b"},
    {"question mark", "A?.SC1"},
    {"question mark inside", "a?b"},
    {"CON", "CON"},
    {"con in lower case", "con"},
    {"CON with an extension", "con.txt"},
    {"PRN", "PRN.SC1"},
    {"PRN in lower case", "prn.sc1"},
    {"AUX", "Aux"},
    {"AUX in lower case", "aux"},
    {"NUL", "NUL.STN"},
    {"NUL with two extensions", "nul.a.b"},
    {"COM1", "COM1"},
    {"COM9", "com9.dat"},
    {"COM9 with another extension", "com9.txt"},
    {"LPT1", "LPT1.SC1"},
    {"LPT9", "lPt9"},
    {"LPT9 in mixed case", "Lpt9"},
    {"CLOCK$", "CLOCK$"},
    {"CLOCK$ with an extension", "clock$.sys"},
    {"the staging file", "tmp.hlv"},
    {"the staging file in capitals", "TMP.HLV"},
    {"the installer file", INSTALLER_FILE},
    {"the installer file in capitals", "HLVINSTL.EXE"},
    {"the installer file in lower case", "hlvinstl.exe"},
};

#endif
