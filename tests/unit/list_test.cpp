// List mode and the command line, run as whole programs in a throwaway
// drive map: the listing lines, the usage text, the missing installer file
// and damaged containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

// Compared with the whole of standard output, so the empty first line and the spacing count; wrong
// arguments print it there and end with status 1.
const std::string USAGE = "\nUsage: archivename [-L|-l]\n"
                          "   archivename      Extract files.\n"
                          "   archivename -L   List files.\n";

// Writes `installer` as `file_name` into C:\TEMP of a site with drive C
// mapped (no simulator) and runs the installer there with `args`.
RunResult list_in(const SimSite& site, const std::string& installer,
                  const std::vector<std::string>& args = {"-L"},
                  const std::string& file_name = INSTALLER_FILE)
{
    // The cut test calls this again and again on one site, so after each write the file must hold
    // `installer` and nothing left from a longer one.
    write_file(site.cwd + "/" + file_name, installer);
    return site_run(site, args);
}

// Payloads that are never expanded in list mode: only their length counts.
FixtureEntry sized_entry(const std::string& name, int32_t size)
{
    // The stored size and the payload's length agree, so the next header lies where the size says.
    // `size` must not be negative: the cast would turn it into a huge length.
    return FixtureEntry{name, std::string((size_t)size, 'x'), size};
}

std::vector<FixtureEntry> shipped_like_entries()
{
    return {sized_entry("HLVFORM.DAT", 3878), sized_entry("OSTREL.SC1", 38994),
            sized_entry("OSTREL3.STN", 1062)};
}

// Written out by hand as a check on the field widths: the name is right-aligned in 15 columns and
// the size in 9, so HLVFORM.DAT (11 characters) gets 4 blanks before it and 3878 gets 5.
const std::string SHIPPED_LIST = "    HLVFORM.DAT     3878\n"
                                 "     OSTREL.SC1    38994\n"
                                 "    OSTREL3.STN     1062\n";

struct ListingCase {
    const char* what;
    std::string installer;
    std::vector<std::string> args;
    std::string file_name;
    std::string out; // the whole listing
};

std::vector<ListingCase> listing_cases()
{
    const std::string shipped = installer_file(shipped_like_entries());
    // SEVENTEENCHAR.DAT has 17 characters and pushes its size two columns right, while A.DAT below
    // it is padded to 15 again. The bytes behind the terminator start with a well-formed header,
    // so a reader that went on past the terminator would list EXTRA.SC1.
    return {
        {"names and stored sizes in their fields", shipped, {"-L"}, INSTALLER_FILE,
         SHIPPED_LIST},
        {"the option in lower case", shipped, {"-l"}, INSTALLER_FILE, SHIPPED_LIST},
        {"a long name widens its field",
         installer_file({sized_entry("SEVENTEENCHAR.DAT", 12), sized_entry("A.DAT", 7)}),
         {"-L"}, INSTALLER_FILE,
         "SEVENTEENCHAR.DAT       12\n"
         "          A.DAT        7\n"},
        {"bytes behind the terminator change nothing",
         shipped + entry_header("EXTRA.SC1", 4) + "abcd" + std::string(100, '\xFF'), {"-L"},
         INSTALLER_FILE, SHIPPED_LIST},
        {"the installer file in upper case is found", shipped, {"-L"}, "HLVINSTL.EXE",
         SHIPPED_LIST},
        {"an empty container lists nothing", installer_file({}), {"-L"}, INSTALLER_FILE, ""},
    };
}

TEST(Listing, ListsEveryEntryInItsFieldsAndEndsWell)
{
    for (const ListingCase& c : listing_cases()) {
        SCOPED_TRACE(c.what);
        // A new site for each case: an HLVinstl.exe left by an earlier case could be found in
        // place of HLVINSTL.EXE and hide a failure.
        SimSite site = sim_site_create({.with_simulator = false});
        RunResult r = list_in(site, c.installer, c.args, c.file_name);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(CommandLine, WrongArgumentsGiveTheUsageText)
{
    // Only a single argument that is exactly -L or -l lists. No arguments at all is missing here
    // because that extracts. Each case needs at least one argument, since args[0] labels its
    // failures.
    const std::vector<std::vector<std::string>> cases = {
        {"-LL"}, {"-l "}, {"-L", "-L"}, {"-l", "x"}, {"L"}, {"/L"}, {"-list"},
    };
    for (const auto& args : cases) {
        SimSite site = sim_site_create({.with_simulator = false});
        // A good installer file is in place, so the arguments alone can be the reason for the
        // failure.
        RunResult r = list_in(site, installer_file(shipped_like_entries()), args);
        EXPECT_EQ(r.out, USAGE) << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
    }
}

TEST(CommandLine, MissingInstallerFileIsAnError)
{
    // Listing and extracting must both fail this way, with the message on standard error and
    // nothing on standard output.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-L"}, std::vector<std::string>{}}) {
        SimSite site = sim_site_create({.with_simulator = false});
        RunResult r = site_run(site, args);
        // The installer file's name as users read it, written out here once.
        EXPECT_NE(r.err.find("Error opening HLVinstl.exe"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(CommandLine, InstallerUnderAnotherNameIsNotRead)
{
    SimSite site = sim_site_create({.with_simulator = false});
    RunResult r = list_in(site, installer_file(shipped_like_entries()), {"-L"}, "SETUP.EXE");
    EXPECT_NE(r.err.find("Error opening " + std::string(INSTALLER_FILE)), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
}

// The lines a listing prints before the damage, and the start of the damage
// line, for a container cut after `cut` bytes of the file.
struct Expected {
    std::string lines;
    // Counted from 1; the terminator counts as the entry after the last.
    long entry;
    // Where the damaged entry's header begins, counted from the start of the file, not where the
    // cut falls.
    long long offset;
    ContainerFault fault;
};

// Walks the entries as a reader would and stops at the first part that `cut` leaves incomplete;
// `cut` must be at least CONTAINER_OFFSET. With a first payload of 5 bytes, a cut 2 bytes into it
// gives that entry's line, entry 1 and CONTAINER_CUT_PAYLOAD; a cut right behind it gives the same
// line, but entry 2 and CONTAINER_ENDS_BEFORE_TERMINATOR.
Expected expected_for_cut(const std::vector<FixtureEntry>& entries, size_t cut)
{
    Expected e{"", 1, CONTAINER_OFFSET, CONTAINER_ENDS_BEFORE_TERMINATOR};
    size_t at = CONTAINER_OFFSET;
    for (const auto& entry : entries) {
        e.offset = (long long)at;
        // Must come before the header check, which a cut exactly between two entries would pass as
        // well.
        if (cut == at) {
            e.fault = CONTAINER_ENDS_BEFORE_TERMINATOR;
            return e;
        }
        if (cut < at + ENTRY_HEADER_SIZE) {
            e.fault = CONTAINER_CUT_HEADER;
            return e;
        }
        // Added before the payload is looked at: a complete header is enough for the entry to be
        // listed, even when its payload is cut.
        char line[64];
        snprintf(line, sizeof line, "%15s%9ld\n", entry.name.c_str(), (long)entry.stored_size);
        e.lines += line;
        // Cannot hold for an empty payload: a cut right behind EMPTY.DAT's header counts as the
        // boundary before entry 3.
        if (cut < at + ENTRY_HEADER_SIZE + entry.payload.size()) {
            e.fault = CONTAINER_CUT_PAYLOAD;
            return e;
        }
        at += ENTRY_HEADER_SIZE + entry.payload.size();
        e.entry++;
    }
    // Every entry is whole, so the cut lies before or inside the terminator, which is as long as a
    // header.
    e.offset = (long long)at;
    e.fault = cut == at ? CONTAINER_ENDS_BEFORE_TERMINATOR : CONTAINER_CUT_HEADER;
    return e;
}

TEST(ListingDamage, CutContainerListsWhatCameBeforeAndNamesTheDamage)
{
    std::vector<FixtureEntry> entries = {sized_entry("HLVFORM.DAT", 5), sized_entry("EMPTY.DAT", 0),
                                         sized_entry("OSTREL.SC1", 9)};
    std::string whole = installer_file(entries);
    SimSite site = sim_site_create({.with_simulator = false});
    // Starts where the container does, as a shorter file is another kind of damage, and stops one
    // byte short of the whole file, which is undamaged.
    for (size_t cut = CONTAINER_OFFSET; cut < whole.size(); cut++) {
        Expected e = expected_for_cut(entries, cut);
        RunResult r = list_in(site, whole.substr(0, cut));
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Fatal, because the substr below throws when the output is shorter than the expected
        // lines.
        ASSERT_EQ(r.out.compare(0, e.lines.size(), e.lines), 0) << r.out;
        std::string damage = r.out.substr(e.lines.size());
        std::string head = std::string(INSTALLER_FILE) + " is damaged: entry " + std::to_string(e.entry);
        EXPECT_EQ(damage.compare(0, head.size(), head), 0) << damage;
        EXPECT_NE(damage.find("at byte offset " + std::to_string(e.offset) + ": " +
                              container_fault_text(e.fault) + "\n"),
                  std::string::npos)
            << damage;
        EXPECT_EQ(std::count(damage.begin(), damage.end(), '\n'), 1) << damage;
        EXPECT_EQ(r.status, 1);
    }
}

TEST(ListingDamage, FileShorterThanTheProgramIsDamage)
{
    SimSite site = sim_site_create({.with_simulator = false});
    // No header can be read from so short a file, yet the damage is still reported against entry
    // 1.
    RunResult r = list_in(site, std::string(1000, '\0'));
    EXPECT_EQ(r.out.rfind(std::string(INSTALLER_FILE) + " is damaged: entry 1", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("shorter than the installer program"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(ListingDamage, MalformedHeadersAreDamage)
{
    struct Case {
        std::string header;
        ContainerFault fault;
    };
    // Size -1 marks the terminator, so -2 is the nearest negative size that is an error.
    // TWENTYCHARACTERS.DAT fills the 20-byte name field and leaves no room for a closing zero. The
    // other sizes are 0, so that only the name is at fault.
    const Case cases[] = {
        {entry_header("MINUS2.DAT", -2), CONTAINER_BAD_SIZE},
        {entry_header("TWENTYCHARACTERS.DAT", 0), CONTAINER_NAME_UNTERMINATED},
        {entry_header("A\x1b[2J.DAT", 0), CONTAINER_NAME_CONTROL},
        {entry_header("TAB\t.DAT", 0), CONTAINER_NAME_CONTROL},
        {entry_header("DEL\x7f.DAT", 0), CONTAINER_NAME_CONTROL},
    };
    for (const Case& c : cases) {
        std::string file = installer_file({sized_entry("FIRST.DAT", 3)});
        // The terminator gives way to the bad header and a real terminator.
        file.resize(file.size() - ENTRY_HEADER_SIZE);
        // Taken after the old terminator is gone and before the bad header is added, so it is the
        // offset where that header begins.
        long long offset = (long long)file.size();
        file += c.header + entry_header("X", -1);
        SimSite site = sim_site_create({.with_simulator = false});
        RunResult r = list_in(site, file);
        SCOPED_TRACE(container_fault_text(c.fault));
        std::string first = "      FIRST.DAT        3\n";
        ASSERT_EQ(r.out.compare(0, first.size(), first), 0) << r.out;
        std::string damage = r.out.substr(first.size());
        EXPECT_EQ(damage.rfind(std::string(INSTALLER_FILE) + " is damaged: entry 2", 0), 0u) << damage;
        EXPECT_NE(damage.find("at byte offset " + std::to_string(offset) + ": " +
                              container_fault_text(c.fault)),
                  std::string::npos)
            << damage;
        // The damaged names hold escape, tab and delete bytes, none of which may reach the user's
        // terminal as they are.
        EXPECT_TRUE(printable(r.out + r.err)) << "raw bytes in " << r.out + r.err;
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
