// Hostile installer files and hostile surroundings: entry names that would
// write outside the current directory, name a device or drive the terminal;
// symbolic links planted in the current directory; typed paths that climb
// above a drive's root. None may write anything it should not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "damage_line.h"
#include "fixtures.h"
#include "package/names.h"
#include "refused_names.h"
#include "test_text.h"
#include "world.h"

namespace {

const std::string& FORM = sample_form();
const std::string& SCENERY = sample_scenery();
const std::string& SITUATION = sample_situation();

// C: mapped below root/drives, so that both one and two levels above the
// drive's root lie inside the world.
const char DRIVE_DIR[] = "drives/c";

// ---- unsafe entry names ------------------------------------------------

// The one damage line of entry 2 of the installer file.
bool is_damage_line_of_entry_2(const std::string& out)
{
    DamageLine d;
    return parse_damage_line(out, &d) && d.file == INSTALLER_FILE && d.entry == 2;
}

TEST(UnsafeNames, NothingAtAllIsWrittenNotEvenTheGoodEntryBefore)
{
    SimSite site = sim_site_create({.drive_dir = DRIVE_DIR});
    for (const NameCase& c : REFUSED_NAMES) {
        SCOPED_TRACE(c.label);
        write_file(site.cwd + "/" + INSTALLER_FILE,
                   installer_file({literal_entry("HLVFORM.DAT", FORM),
                                   literal_entry(c.name, SCENERY)}));
        const std::string before = snapshot(site.world.root);
        RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(is_damage_line_of_entry_2(r.out)) << "[" << r.out << "]";
        EXPECT_TRUE(printable(r.out)) << "raw control bytes on standard output";
        EXPECT_EQ(r.err, "") << "the console drew a screen";
        EXPECT_EQ(snapshot(site.world.root), before);
        EXPECT_FALSE(file_exists(site.cwd + "/HLVFORM.DAT"));
        EXPECT_FALSE(file_exists(site.cwd + "/tmp.hlv"));
    }
}

// hlvunpack refuses them by the same rule: extraction writes nothing (its
// directory included, even with the good entry alone selected), and the
// test names the entry's reason.
TEST(UnsafeNames, HlvunpackRefusesThemAndWritesNothing)
{
    World w = world_create();
    const std::string file = w.root + "/Setup.exe", dir = w.root + "/out";
    for (const NameCase& c : REFUSED_NAMES) {
        SCOPED_TRACE(c.label);
        write_file(file, installer_file({literal_entry("HLVFORM.DAT", FORM),
                                         literal_entry(c.name, SCENERY)}));
        for (bool only_good : {false, true}) {
            std::vector<std::string> args = {built("hlvunpack"), "-d", dir, file};
            if (only_good)
                args.push_back("HLVFORM.DAT");
            RunResult r = run_program(args, w.root, nullptr);
            EXPECT_EQ(r.status, 1);
            DamageLine d;
            EXPECT_TRUE(parse_unpack_damage_line(r.err, &d) && d.entry == 2 &&
                        d.file == file)
                << "[" << r.err << "]";
            EXPECT_TRUE(printable(r.err)) << "raw control bytes on standard error";
            EXPECT_FALSE(file_exists(dir)) << "the directory was made";
        }
        RunResult r = run_program({built("hlvunpack"), "-t", file}, w.root, nullptr);
        EXPECT_EQ(r.status, 1);
        // A control byte is damage of the header, told on standard error;
        // every other refused name is the entry's own line.
        bool control = false;
        for (unsigned char b : c.name)
            control = control || b < 0x20 || b == 0x7f;
        const std::string reason =
            control ? container_fault_text(CONTAINER_NAME_CONTROL) : unsafe_name_reason(c.name.c_str());
        EXPECT_NE((control ? r.err : r.out).find(reason), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(printable(r.out + r.err));
    }
    world_remove(w);
}

TEST(UnsafeNames, ARefusedNameIsPrintedEscaped)
{
    SimSite site = installer_site(installer_file({literal_entry("HLVFORM.DAT", FORM),
                                                  literal_entry("CON\x1b[31m", SCENERY)}),
                                  {.drive_dir = DRIVE_DIR});
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("entry 2 (CON\\x1B[31m)"), std::string::npos) << r.out;
}

TEST(UnsafeNames, AListingNeverPrintsAControlByteOfAName)
{
    SimSite site = sim_site_create({.drive_dir = DRIVE_DIR});
    for (const char* name : {"A\x1b[2J", "B\x1b]0;title\x07", "C\r\n", "D\x7f"}) {
        SCOPED_TRACE(name);
        write_file(site.cwd + "/" + INSTALLER_FILE,
                   installer_file({literal_entry("HLVFORM.DAT", FORM),
                                   literal_entry(name, SCENERY)}));
        RunResult r = site_run(site, {"-L"}, "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("    HLVFORM.DAT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("is damaged: entry 2"), std::string::npos) << r.out;
        EXPECT_TRUE(printable(r.out)) << "raw control bytes on standard output";
    }
}

// ---- 8-bit control bytes in names that are allowed ---------------------

// Bytes 0x80 to 0x9F are letters of the DOS code page, so such names are
// installed as they are; on standard output they are control codes of
// terminals with 8-bit controls, so a listing and a message show them as
// \xNN (0x9B would open a control sequence). Other 8-bit bytes stay.
TEST(EightBitNames, ControlBytesAreShownEscapedAndTheFilesMadeAsNamed)
{
    const std::string sc1 = "M\x9A" "NCHEN.SC1", stn = "\x9B" "2J\xE9.STN";
    SimSite site = installer_site(
        installer_file({literal_entry(sc1, SCENERY), literal_entry(stn, SITUATION)}), {.drive_dir = DRIVE_DIR});
    RunResult list = site_run(site, {"-L"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, " M\\x9ANCHEN.SC1    70010\n"
                        "    \\x9B2J\xE9.STN     1996\n");
    rmdir((site.drive + "/FltSim5/situatio").c_str());
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(site.drive + "/FltSim5/scenery/" + sc1), SCENERY);
    EXPECT_EQ(read_file(site.cwd + "/" + stn), SITUATION);
    EXPECT_EQ(r.out, "\\x9B2J\xE9.STN was not placed: the directory C:\\FltSim5\\situatio does "
                     "not exist\n");
}

// ---- a sound installer, the control for what follows --------------------

// A whole install of the sample from C:\TEMP that succeeded: status 0,
// each file where it belongs and no staged file left.
void expect_installed_in_full(const SimSite& site, const RunResult& r)
{
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(site.cwd + "/HLVFORM.DAT"), FORM);
    EXPECT_EQ(read_file(site.scenery + "/OSTREL.SC1"), SCENERY);
    EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
    EXPECT_FALSE(file_exists(site.cwd + "/tmp.hlv"));
}

TEST(HostileSurroundings, ASoundInstallerInstallsAsBefore)
{
    SimSite site = installer_site(sample_installer(), {.drive_dir = DRIVE_DIR});
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    expect_installed_in_full(site, r);
}

TEST(HostileSurroundings, FilesAreCreatedReadableByTheUmask)
{
    SimSite site = installer_site(sample_installer(), {.drive_dir = DRIVE_DIR});
    mode_t old = umask(027);
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    umask(old);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(stat((site.cwd + "/HLVFORM.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // 0666 less the umask
}

// ---- symbolic links planted in the current directory --------------------

struct PlantedLink {
    const char* label;
    const char* link;  // name in the current directory
    bool target_exists;
};

const PlantedLink LINKS[] = {
    {"staging file to a file", "tmp.hlv", true},
    {"staging file to nowhere", "tmp.hlv", false},
    {"staging file in capitals", "TMP.HLV", true},
    {"entry file to a file", "HLVFORM.DAT", true},
    {"entry file to nowhere", "HLVFORM.DAT", false},
    {"entry file in lower case", "hlvform.dat", true},
};

TEST(HostileSurroundings, LinksInTheCurrentDirectoryAreNotWrittenThrough)
{
    for (const PlantedLink& c : LINKS) {
        SCOPED_TRACE(c.label);
        SimSite site = installer_site(sample_installer(), {.drive_dir = DRIVE_DIR});
        std::string outside = site.world.root + "/outside";
        make_dirs(outside);
        std::string target = outside + "/precious";
        const std::string precious = "the user's own file\n";
        if (c.target_exists)
            write_file(target, precious);
        ASSERT_EQ(symlink(target.c_str(), (site.cwd + "/" + c.link).c_str()), 0);
        const std::string before = snapshot(outside);

        RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
        // The installer cannot do its work through the link and says so.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Error"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(outside), before) << "the link's target changed";
        if (c.target_exists)
            EXPECT_EQ(read_file(target), precious);
        else
            EXPECT_FALSE(file_exists(target));
    }
}

// ---- hard links, FIFOs and dangling links where the installer writes ----

enum PlantKind { HARD_LINK, FIFO, DANGLING_LINK, DIRECTORY };

struct PlantedObject {
    const char* label;
    const char* name; // below the current directory
    PlantKind kind;
    std::string error; // in the output when refused; "": installs
};

const PlantedObject PLANTED[] = {
    {"hard link as the staging file", "tmp.hlv", HARD_LINK, ""},
    {"hard link as an entry", "HLVFORM.DAT", HARD_LINK, ""},
    {"hard link as a placed entry", "OSTREL.SC1", HARD_LINK, ""},
    {"hard link in the scenery", "../FltSim5/scenery/OSTREL.SC1", HARD_LINK, ""},
    {"hard link as the installer file", INSTALLER_FILE, HARD_LINK, ""},
    {"FIFO as the staging file", "tmp.hlv", FIFO, ""},
    {"FIFO as an entry", "HLVFORM.DAT", FIFO, ""},
    {"FIFO in the scenery", "../FltSim5/scenery/OSTREL.SC1", FIFO, ""},
    {"FIFO as the installer file", INSTALLER_FILE, FIFO,
     "Error opening " + std::string(INSTALLER_FILE) + ": it is not a regular file"},
    {"dangling link as the staging file", "tmp.hlv", DANGLING_LINK,
     "1) Error opening tmp.hlv: it is a symbolic link"},
    {"dangling link as an entry", "OSTREL3.STN", DANGLING_LINK,
     "Error opening OSTREL3.STN for output from expansion: it is a symbolic link"},
    {"dangling link as the installer file", INSTALLER_FILE, DANGLING_LINK,
     "Error opening " + std::string(INSTALLER_FILE) + ": No such file or directory"},
    {"directory as the installer file", INSTALLER_FILE, DIRECTORY,
     "Error opening " + std::string(INSTALLER_FILE) + ": Is a directory"},
};

TEST(HostileSurroundings, PlantedObjectsAreReplacedOrRefusedNeverWrittenThrough)
{
    for (const PlantedObject& c : PLANTED) {
        SCOPED_TRACE(c.label);
        SimSite site = sim_site_create({.drive_dir = DRIVE_DIR});
        const std::string outside = site.world.root + "/outside";
        const std::string victim = outside + "/victim", at = site.cwd + "/" + c.name;
        make_dirs(outside);
        const bool installer = std::string(c.name) == INSTALLER_FILE;
        write_file(victim, installer ? sample_installer() : "the user's own file");
        if (!installer)
            write_file(site.cwd + "/" + INSTALLER_FILE, sample_installer());
        int planted = 0;
        switch (c.kind) {
        case HARD_LINK: planted = link(victim.c_str(), at.c_str()); break;
        case FIFO: planted = mkfifo(at.c_str(), 0666); break;
        case DANGLING_LINK: planted = symlink((outside + "/nothing").c_str(), at.c_str()); break;
        case DIRECTORY: make_dirs(at); break;
        }
        ASSERT_EQ(planted, 0);
        const std::string before = snapshot(outside);

        RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
        EXPECT_EQ(snapshot(outside), before) << "written through";
        if (!c.error.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
        } else {
            expect_installed_in_full(site, r);
        }
    }
}

// ---- typed paths stay on their drive ------------------------------------

TEST(TypedPaths, DotDotInTheAnswersNeverLeavesTheDrive)
{
    SimSite site = installer_site(sample_installer(), {.drive_dir = DRIVE_DIR});
    // Bait one and two levels above C:'s root: were ".." to climb there, the
    // directory answer would pass and the files would be placed in it.
    std::string above = site.world.root + "/drives/outside";
    std::string two_above = site.world.root + "/outside";
    for (const std::string& d : {above, two_above}) {
        make_dirs(d + "/scenery");
        make_dirs(d + "/situatio");
    }
    const std::string above_before = snapshot(above), two_above_before = snapshot(two_above);

    std::string answers = "\n\n"               // the two screens
                          "..\n\n"             // drive "..": no such drive; ENTER
                          "C\n"                // drive C
                          "..\\..\\outside\n"  // C:\..\..\outside is C:\outside: missing
                          "\n"                 // ENTER after the error
                          "\n"                 // drive C again
                          "..\\..\\FltSim5\n"  // C:\..\..\FltSim5 is C:\FltSim5
                          "\n";                // no launch
    RunResult r = site_run(site, {}, answers);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Invalid drive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Invalid path"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(above), above_before);
    EXPECT_EQ(snapshot(two_above), two_above_before);
    EXPECT_EQ(read_file(site.drive + "/FltSim5/scenery/OSTREL.SC1"), SCENERY);
    EXPECT_EQ(read_file(site.drive + "/FltSim5/situatio/OSTREL3.STN"), SITUATION);
}

} // namespace
