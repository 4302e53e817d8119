// Extraction and placement: cleanup_allowed on its own, and whole install
// runs of hlvinstl in a throwaway drive map (C: and A: mapped to temporary
// directories), with standard input at its end so that the screens return
// at once and the dialog takes C:\ and FltSim5.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/install.h"
#include "package/entries.h"
#include "check_record.h"
#include "container/container.h"
#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

TEST(CleanupAllowed, CurrentDirectoryTexts)
{
    struct Case {
        const char* text;
        bool allowed;
    };
    const Case cases[] = {
        {"A:\\", true},
        {"B:\\SCENERY", true},
        {"a:\\scenery", false},
        {"C:\\", true},
        {"C:\\FLTSIM5\\SCENERY", false},
        {"C:\\FS5\\SITUATIO", false},
        {"D:\\SCENERY2\\OLD", false},
        {"C:\\SCENE", true},
        {"C:\\MYSCENERY", true},
        {"c:\\fs5\\scenery", false},
        {"C:\\SITUATI", true},
        {"C:\\situations\\x", false},
        {"C:\\\\SCENERY\\\\", false},
        {"C:\\TEMP\\SCENERY", false},
        {"", true},
    };
    for (const Case& c : cases) {
        char copy[80];
        snprintf(copy, sizeof copy, "%s", c.text);
        EXPECT_EQ(cleanup_allowed(copy), c.allowed) << c.text;
        EXPECT_STREQ(copy, c.text) << "the text is not changed";
    }
}

// One block in which code 0 stands for "aa" and code k for two codes k-1,
// so that each of the `codes` codes 7 of the packed data expands to 256
// bytes 'a': a small payload with a large expansion.
std::string doubling_stream(unsigned codes)
{
    std::string s = "\x07"
                    "aa";
    for (int k = 1; k < 8; k++)
        s += std::string(2, (char)(k - 1));
    s += "\xFF\x88\xF6";
    s += (char)(codes >> 8);
    s += (char)(codes & 0xFF);
    s += std::string(codes, '\x07');
    return s;
}

const std::string& FORM = sample_form();
const std::string& SCENERY = sample_scenery();
const std::string& SITUATION = sample_situation();

// The site of the whole installs (C:\TEMP and the simulator's C:\FltSim5),
// with drive A mapped to an empty root/a besides.
SimSite site_with_drive_a()
{
    SimSite site = sim_site_create();
    world_map_drive(site.world, 'A', "a");
    return site;
}

// Writes the installer file of `entries` in `dir` and runs it there.
RunResult install(const SimSite& site, const std::string& dir,
                  const std::vector<FixtureEntry>& entries, long long file_size_limit = -1)
{
    write_file(dir + "/" + INSTALLER_FILE, installer_file(entries));
    return run_program({built("hlvinstl")}, dir, &site.world, "", {}, file_size_limit);
}

// A whole install from one directory: the files it leaves and where, the
// files gone, and a text the progress line holds. Paths are below the
// world's root (c is drive C, a drive A).
struct CleanupCase {
    const char* what;
    std::string dir;
    std::vector<std::pair<std::string, std::string>> kept; // path, content
    std::vector<std::string> gone;
    std::string progress; // empty: not looked at
};

std::vector<CleanupCase> cleanup_cases()
{
    const std::string scenery = "c/FltSim5/scenery/", situatio = "c/FltSim5/situatio/";
    return {
        {"from C:\\TEMP the files are placed and the extracted copies deleted",
         "c/TEMP",
         {{scenery + "OSTREL.SC1", SCENERY},
          {situatio + "OSTREL3.STN", SITUATION},
          {"c/TEMP/HLVFORM.DAT", FORM}},
         {"c/TEMP/OSTREL.SC1", "c/TEMP/OSTREL3.STN", "c/TEMP/tmp.hlv", scenery + "HLVFORM.DAT",
          situatio + "HLVFORM.DAT"},
         "Extracting (approx. 6 min.)....Successful Installation."},
        {"from the scenery directory nothing is deleted",
         "c/FltSim5/scenery",
         {{scenery + "OSTREL.SC1", SCENERY},
          {scenery + "OSTREL3.STN", SITUATION},
          {scenery + "HLVFORM.DAT", FORM},
          {situatio + "OSTREL3.STN", SITUATION}},
         {scenery + "tmp.hlv"},
         "Successful Installation."},
        {"from drive A the extracted copies are deleted",
         "a",
         {{scenery + "OSTREL.SC1", SCENERY},
          {situatio + "OSTREL3.STN", SITUATION},
          {"a/HLVFORM.DAT", FORM}},
         {"a/OSTREL.SC1", "a/OSTREL3.STN", "a/tmp.hlv"},
         ""},
    };
}

TEST(Install, PlacesTheFilesAndCleansUpWhereAllowed)
{
    for (const CleanupCase& c : cleanup_cases()) {
        SCOPED_TRACE(c.what);
        SimSite iw = site_with_drive_a();
        RunResult r = install(iw, iw.world.root + "/" + c.dir, sample_entries());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        for (const auto& [path, content] : c.kept)
            EXPECT_SAME_BYTES(read_file(iw.world.root + "/" + path), content) << path;
        for (const std::string& path : c.gone)
            EXPECT_FALSE(file_exists(iw.world.root + "/" + path)) << path;
        if (!c.progress.empty()) {
            EXPECT_TRUE(contains(r.err, c.progress)) << r.err;
        }
    }
}

// Drive A is the simulator's scenery directory itself: the scenery file is
// copied onto itself, and although cleanup is allowed on drive A, the only
// copy is not deleted.
TEST(Install, FileCopiedOntoItselfIsNeverDeleted)
{
    SimSite iw = site_with_drive_a();
    unlink((iw.world.prefix + "/dosdevices/a:").c_str());
    ASSERT_EQ(symlink(iw.scenery.c_str(), (iw.world.prefix + "/dosdevices/a:").c_str()), 0);
    RunResult r = install(iw, iw.scenery, sample_entries());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_SAME_BYTES(read_file(iw.scenery + "/OSTREL.SC1"), SCENERY);
    EXPECT_SAME_BYTES(read_file(iw.situatio + "/OSTREL3.STN"), SITUATION);
    EXPECT_FALSE(file_exists(iw.scenery + "/OSTREL3.STN")) << "deleted after its copy";
}

TEST(Install, KindsAreTakenFromTheNameWithLetterCase)
{
    SimSite iw = site_with_drive_a();
    RunResult r = install(iw, iw.cwd, {literal_entry("lower.sc1", "a"), literal_entry("lower.stn", "b"),
                                       literal_entry("BOTH.STN.SC1", "c"),
                                       literal_entry("EMPTY.SC1", ""), literal_entry("EMPTY.STN", "")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(iw.cwd + "/lower.sc1"), "a");
    EXPECT_EQ(read_file(iw.cwd + "/lower.stn"), "b");
    EXPECT_FALSE(file_exists(iw.scenery + "/lower.sc1"));
    EXPECT_FALSE(file_exists(iw.situatio + "/lower.stn"));
    EXPECT_EQ(read_file(iw.scenery + "/BOTH.STN.SC1"), "c");
    EXPECT_FALSE(file_exists(iw.situatio + "/BOTH.STN.SC1"));
    EXPECT_TRUE(file_exists(iw.scenery + "/EMPTY.SC1"));
    EXPECT_EQ(read_file(iw.scenery + "/EMPTY.SC1"), "");
    EXPECT_TRUE(file_exists(iw.situatio + "/EMPTY.STN"));
    EXPECT_FALSE(file_exists(iw.cwd + "/EMPTY.SC1"));
    EXPECT_FALSE(file_exists(iw.cwd + "/BOTH.STN.SC1"));
}

TEST(Install, OldFilesAreReplaced)
{
    SimSite iw = site_with_drive_a();
    write_file(iw.cwd + "/tmp.hlv", std::string(200000, 'x'));
    write_file(iw.cwd + "/HLVFORM.DAT", std::string(90000, 'y'));
    write_file(iw.scenery + "/OSTREL.SC1", std::string(100, 'z'));
    RunResult r = install(iw, iw.cwd, sample_entries());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(file_exists(iw.cwd + "/tmp.hlv"));
    EXPECT_SAME_BYTES(read_file(iw.cwd + "/HLVFORM.DAT"), FORM);
    EXPECT_SAME_BYTES(read_file(iw.scenery + "/OSTREL.SC1"), SCENERY);
}

// The staging file cannot be created: a directory takes its name. In the
// second case a file tmp.hlv and a directory TMP.HLV stand side by side; the
// first entry stages in the file, whose deletion leaves only the directory,
// which matches the name without regard to case for the second entry.
TEST(Install, StagingFileThatCannotBeCreatedEndsTheRun)
{
    struct Case {
        bool plant_file;
        std::string message;
    };
    const Case cases[] = {{false, "1) Error opening tmp.hlv: Is a directory\n"},
                          {true, "2) Error opening tmp.hlv: Is a directory\n"}};
    for (const Case& c : cases) {
        SimSite iw = site_with_drive_a();
        make_dirs(iw.cwd + (c.plant_file ? "/TMP.HLV" : "/tmp.hlv"));
        if (c.plant_file)
            write_file(iw.cwd + "/tmp.hlv", "old");
        RunResult r = install(iw, iw.cwd, {literal_entry("OSTREL.SC1", SCENERY),
                                           literal_entry("OSTREL3.STN", SITUATION)});
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(iw.scenery + "/OSTREL.SC1") == SCENERY, c.plant_file);
        EXPECT_FALSE(file_exists(iw.situatio + "/OSTREL3.STN"));
        EXPECT_FALSE(file_exists(iw.cwd + "/OSTREL3.STN"));
        EXPECT_FALSE(contains(r.err, "Successful Installation.")) << "no closing text";
        EXPECT_FALSE(contains(r.err, "Installation incomplete.")) << "no closing text";
        EXPECT_FALSE(contains(r.err, "Do you want to start")) << "no launch offer";
    }
}

// Installs the sample from the site's C:\TEMP, where something stands in
// the way of one entry: the run ends with status 1 and the closing text of
// an incomplete install, never the one of success.
RunResult install_incomplete(const SimSite& iw)
{
    RunResult r = install(iw, iw.cwd, sample_entries());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "...Installation incomplete.")) << r.err;
    EXPECT_FALSE(contains(r.err, "Successful")) << r.err;
    return r;
}

TEST(InstallMends, MissingPlacementDirectoryKeepsTheExtractedCopy)
{
    SimSite iw = site_with_drive_a();
    rmdir(iw.scenery.c_str());
    RunResult r = install_incomplete(iw);
    EXPECT_SAME_BYTES(read_file(iw.cwd + "/OSTREL.SC1"), SCENERY);
    EXPECT_FALSE(file_exists(iw.scenery));
    EXPECT_SAME_BYTES(read_file(iw.situatio + "/OSTREL3.STN"), SITUATION);
    EXPECT_FALSE(file_exists(iw.cwd + "/OSTREL3.STN"));
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(contains(r.out, "OSTREL.SC1")) << r.out;
    EXPECT_TRUE(contains(r.out, "C:\\FltSim5\\scenery")) << r.out;
}

// A copy that fails after the check: the place of the copy in the scenery
// directory is taken by a directory.
TEST(InstallMends, FailedCopyKeepsTheExtractedCopy)
{
    SimSite iw = site_with_drive_a();
    make_dirs(iw.scenery + "/OSTREL.SC1/inside");
    RunResult r = install_incomplete(iw);
    EXPECT_SAME_BYTES(read_file(iw.cwd + "/OSTREL.SC1"), SCENERY);
    EXPECT_TRUE(contains(r.out, "OSTREL.SC1")) << r.out;
    EXPECT_TRUE(contains(r.out, "C:\\FltSim5\\scenery")) << r.out;
    // The copy ran with >NUL; its reason is still given.
    EXPECT_TRUE(contains(r.out, "OSTREL.SC1 was not placed: it could not be copied to "
                                "C:\\FltSim5\\scenery: Is a directory\n"))
        << r.out;
}

// A full disk, by a file size limit: in one case the expanded file outgrows
// it, in the other the staged payload does. Nothing cut short is left or
// placed; the small situation file behind it is still installed.
TEST(InstallMends, FullDiskIsReportedAndNothingTruncatedStays)
{
    const long long limit = 50000;
    struct Case {
        FixtureEntry big;
        const char* file; // the file named in the message
    };
    std::string doubling = doubling_stream(400); // 102400 bytes expanded
    const Case cases[] = {
        {FixtureEntry{"BIG.SC1", doubling, (int32_t)doubling.size()}, "BIG.SC1"},
        {literal_entry("BIG.SC1", varied_bytes(60000, 4)), "tmp.hlv"},
    };
    for (const Case& c : cases) {
        SimSite iw = site_with_drive_a();
        RunResult r = install(iw, iw.cwd, {c.big, literal_entry("SMALL.STN", "small")}, limit);
        SCOPED_TRACE(c.file);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, c.file)) << r.out;
        EXPECT_TRUE(contains(r.out, "BIG.SC1")) << r.out;
        EXPECT_FALSE(file_exists(iw.cwd + "/BIG.SC1"));
        EXPECT_FALSE(file_exists(iw.scenery + "/BIG.SC1"));
        EXPECT_FALSE(file_exists(iw.cwd + "/tmp.hlv"));
        EXPECT_EQ(read_file(iw.situatio + "/SMALL.STN"), "small");
        EXPECT_TRUE(contains(r.err, "Installation incomplete.")) << r.err;
    }
}

// Run inside the scenery directory over an installed file: an expansion
// that fails (a full disk) keeps the installed file as it was.
TEST(InstallMends, InsideTheSceneryAFailedExpansionKeepsTheInstalledFile)
{
    SimSite iw = site_with_drive_a();
    write_file(iw.scenery + "/BIG.SC1", "the installed scenery");
    std::string doubling = doubling_stream(400); // 102400 bytes expanded
    RunResult r = install(iw, iw.scenery, {FixtureEntry{"BIG.SC1", doubling, (int32_t)doubling.size()}},
                             50000);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Error writing BIG.SC1: File too large")) << r.out;
    EXPECT_EQ(read_file(iw.scenery + "/BIG.SC1"), "the installed scenery");
    EXPECT_FALSE(file_exists(iw.scenery + "/tmp.hlv"));
}

// A small file system (tmpfs, root only) mounted on a directory for as
// long as the record lives; `mounted` false where mounting is not allowed.
struct SmallDisk {
    std::string at;
    bool mounted = false;
    SmallDisk(const std::string& dir, long long bytes) : at(dir)
    {
        std::string options = "size=" + std::to_string(bytes);
        mounted = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

unsigned long long free_bytes_at(const std::string& dir, unsigned long long* block_size = nullptr)
{
    struct statvfs fs;
    EXPECT_EQ(statvfs(dir.c_str(), &fs), 0) << dir;
    if (block_size)
        *block_size = fs.f_frsize;
    return (unsigned long long)fs.f_bavail * fs.f_frsize;
}

// The free space of a placement directory: a small file system mounted
// there (root only) takes no entry larger than it.
TEST(InstallMends, AnEntryLargerThanThePlacementDirectoryIsRefusedBeforeWriting)
{
    SimSite iw = site_with_drive_a();
    SmallDisk disk(iw.scenery, 64 * 1024);
    if (!disk.mounted)
        GTEST_SKIP() << "needs root to mount a small file system";
    unsigned long long block;
    const unsigned long long free_bytes = free_bytes_at(iw.scenery, &block);
    std::string doubling = doubling_stream(400); // 102400 bytes expanded
    RunResult r = install(iw, iw.cwd, {literal_entry("HLVFORM.DAT", FORM),
                                       FixtureEntry{"BIG.SC1", doubling, (int32_t)doubling.size()}});
    EXPECT_EQ(r.status, 1);
    // One file, rounded up to whole blocks at most.
    EXPECT_TRUE(contains(r.out, "Nothing was installed: the installation needs " +
                                    std::to_string(102400 + block - 1) +
                                    " bytes on the disk of C:\\FltSim5\\scenery, and it has " +
                                    std::to_string(free_bytes) + " bytes free\n"))
        << r.out;
    EXPECT_EQ(snapshot(iw.scenery), "");
    EXPECT_FALSE(file_exists(iw.cwd + "/HLVFORM.DAT")) << "nothing is written";
    EXPECT_FALSE(file_exists(iw.cwd + "/tmp.hlv"));
}

// The space check against fill levels of a small file system that holds
// the whole drive C (the installer file is a link to one outside it), run
// from C:\TEMP or from the scenery directory: an install that starts never
// fails for space; below its peak it is refused before its first write,
// with room to spare it installs in full. The peak counts the files in
// whole blocks: each entry's staging file and expanded file at once, then
// a placed entry's copy beside its extracted file (none for a file copied
// onto itself), which is deleted after the copy only from C:\TEMP.
struct FillLevel {
    const char* name;
    long long disk_kib; // the file system's size
    std::vector<std::pair<std::string, size_t>> entries; // name, expanded size
    long long free_bytes; // when the install starts...
    bool from_peak;       // ...counted from the install's peak
    bool installs;
    bool in_scenery = false; // run from the scenery directory, not C:\TEMP
};

const std::vector<std::pair<std::string, size_t>> THREE_KINDS = {
    {"HLVFORM.DAT", 3000}, {"CITY.SC1", 200000}, {"CITY.STN", 300000}};

const FillLevel FILL_LEVELS[] = {
    {"one entry of 560000 bytes, 622 KiB free", 1000, {{"BIG.DAT", 560000}}, 622 * 1024, false,
     false},
    {"three entries of 300000 bytes, 800 KiB free", 1400,
     {{"ONE.SC1", 300000}, {"TWO.STN", 300000}, {"THREE.DAT", 300000}}, 800 * 1024, false, false},
    {"far below the peak", 2048, THREE_KINDS, -256 * 1024, true, false},
    {"a block below the peak", 2048, THREE_KINDS, -4096, true, false},
    {"a little above the peak", 2048, THREE_KINDS, 32 * 1024, true, true},
    {"far above the peak", 2048, THREE_KINDS, 512 * 1024, true, true},
    // The scenery file is copied onto itself there and counted once.
    {"in the scenery, a block below the peak", 2048, THREE_KINDS, -4096, true, false, true},
    {"in the scenery, above the peak", 2048, THREE_KINDS, 400 * 1024, true, true, true},
};

void PrintTo(const FillLevel& c, std::ostream* os) { *os << c.name; }

class SpaceCheck : public testing::TestWithParam<FillLevel> {};

unsigned long long in_blocks(unsigned long long bytes, unsigned long long block)
{
    return (bytes + block - 1) / block * block;
}

TEST_P(SpaceCheck, AnInstallThatStartsNeverFailsForSpace)
{
    const FillLevel& c = GetParam();
    SimSite iw = site_with_drive_a();
    SmallDisk disk(iw.drive, c.disk_kib * 1024);
    if (!disk.mounted)
        GTEST_SKIP() << "needs root to mount a small file system";
    make_dirs(iw.scenery);
    make_dirs(iw.situatio);
    make_dirs(iw.cwd);
    std::vector<FixtureEntry> entries;
    for (size_t i = 0; i < c.entries.size(); i++)
        entries.push_back(
            literal_entry(c.entries[i].first, varied_bytes(c.entries[i].second, (unsigned)i)));
    const std::string from = c.in_scenery ? iw.scenery : iw.cwd;
    const std::string outside = iw.world.root + "/installer.exe";
    write_file(outside, installer_file(entries));
    ASSERT_EQ(symlink(outside.c_str(), (from + "/" + INSTALLER_FILE).c_str()), 0);

    unsigned long long block;
    const unsigned long long free_now = free_bytes_at(iw.drive, &block);
    unsigned long long held = 0, peak = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        const unsigned long long stored = in_blocks(entries[i].payload.size(), block);
        const unsigned long long expanded = in_blocks(c.entries[i].second, block);
        held += stored + expanded;
        peak = std::max(peak, held);
        held -= stored;
        const int kind = entry_place(entries[i].name.c_str());
        if (kind == 0 || (kind == 1 && c.in_scenery))
            continue;
        held += expanded; // the copy beside the extracted file
        peak = std::max(peak, held);
        if (!c.in_scenery)
            held -= expanded;
    }
    const long long wanted = c.from_peak ? (long long)peak + c.free_bytes : c.free_bytes;
    ASSERT_GT(wanted, 0);
    ASSERT_EQ(c.installs, (unsigned long long)wanted >= peak) << "the case needs the peak " << peak;
    ASSERT_LE((unsigned long long)wanted, free_now) << "the file system is too small for the case";
    write_file(iw.drive + "/filler", std::string(free_now - in_blocks(wanted, block), 'f'));
    const std::string before = snapshot(iw.drive);

    RunResult r = run_program({built("hlvinstl")}, from, &iw.world);
    EXPECT_FALSE(contains(r.out, strerror(ENOSPC))) << r.out;
    if (c.installs) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        for (size_t i = 0; i < entries.size(); i++) {
            const int kind = entry_place(entries[i].name.c_str());
            const std::string dir = kind == 1 ? iw.scenery : kind == 2 ? iw.situatio : from;
            EXPECT_EQ(read_file(dir + "/" + entries[i].name),
                      varied_bytes(c.entries[i].second, (unsigned)i))
                << entries[i].name;
        }
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind("Nothing was installed: the installation needs ", 0), 0u) << r.out;
        EXPECT_TRUE(contains(r.out, " bytes on the disk of the current directory, and it has "))
            << r.out;
        EXPECT_EQ(snapshot(iw.drive), before) << "nothing is written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpaceCheck, testing::ValuesIn(FILL_LEVELS), case_name<FillLevel>);

TEST(InstallMends, SymbolicLinksAreNotWrittenThrough)
{
    for (const char* link_name : {"tmp.hlv", "OSTREL.SC1"}) {
        SimSite iw = site_with_drive_a();
        std::string victim = iw.drive + "/victim";
        write_file(victim, "keep me");
        ASSERT_EQ(symlink(victim.c_str(), (iw.cwd + "/" + link_name).c_str()), 0);
        RunResult r = install(iw, iw.cwd, sample_entries());
        SCOPED_TRACE(link_name);
        EXPECT_EQ(read_file(victim), "keep me");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(file_exists(iw.scenery + "/OSTREL.SC1"));
        if (std::string(link_name) == "tmp.hlv") {
            EXPECT_EQ(r.out, "1) Error opening tmp.hlv: it is a symbolic link\n");
        } else {
            EXPECT_TRUE(contains(r.out, "Error opening OSTREL.SC1 for output from expansion: "
                                        "it is a symbolic link\n"))
                << r.out;
            EXPECT_SAME_BYTES(read_file(iw.situatio + "/OSTREL3.STN"), SITUATION);
            EXPECT_TRUE(contains(r.err, "Installation incomplete.")) << r.err;
        }
    }
}

TEST(InstallMends, EntryFileThatCannotBeCreatedIsNotPlaced)
{
    SimSite iw = site_with_drive_a();
    make_dirs(iw.cwd + "/OSTREL3.STN");
    RunResult r = install_incomplete(iw);
    EXPECT_EQ(r.out, "Error opening OSTREL3.STN for output from expansion: Is a directory\n");
    EXPECT_FALSE(file_exists(iw.situatio + "/OSTREL3.STN"));
    EXPECT_SAME_BYTES(read_file(iw.scenery + "/OSTREL.SC1"), SCENERY);
    EXPECT_FALSE(file_exists(iw.cwd + "/tmp.hlv"));
}

// A file of the entry's name in another letter case is replaced, keeping
// its name on disk: one file, never two that differ only in case.
TEST(InstallMends, PlacementReplacesAFileOfTheNameInAnyCase)
{
    SimSite iw = site_with_drive_a();
    write_file(iw.scenery + "/ostrel.sc1", "old scenery");
    write_file(iw.situatio + "/Ostrel3.Stn", "old situation");
    RunResult r = install(iw, iw.cwd, sample_entries());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_SAME_BYTES(read_file(iw.scenery + "/ostrel.sc1"), SCENERY);
    EXPECT_SAME_BYTES(read_file(iw.situatio + "/Ostrel3.Stn"), SITUATION);
    EXPECT_FALSE(file_exists(iw.scenery + "/OSTREL.SC1"));
    EXPECT_FALSE(file_exists(iw.situatio + "/OSTREL3.STN"));
}

// The names on disk in `dir` that equal `name` without regard to case.
std::vector<std::string> names_like(const std::string& dir, const std::string& name)
{
    std::vector<std::string> like;
    for (const std::string& n : names_beginning(dir, ""))
        if (n.size() == name.size() && strcasecmp(n.c_str(), name.c_str()) == 0)
            like.push_back(n);
    return like;
}

// Entries whose names differ only in letter case (with a sound check
// record) are one file, as on DOS: the later entry replaces the earlier
// one's file under its name on disk, in the current directory and in the
// placement directory alike, and one file of that name remains in each,
// whether the directory was read before the first one was made or not.
TEST(Install, EntriesOfOneNameInAnyCaseMakeOneFile)
{
    struct Case {
        const char* what;
        bool planted; // another file in each directory, so that both are read first
    };
    for (const Case& c : {Case{"directories read before", true}, Case{"nothing there", false}}) {
        SCOPED_TRACE(c.what);
        SimSite iw = site_with_drive_a();
        if (c.planted) {
            write_file(iw.cwd + "/other", "");
            write_file(iw.scenery + "/other", "");
        }
        write_file(iw.cwd + "/" + INSTALLER_FILE,
                   with_check_record(installer_file(
                       {literal_entry("A.SC1", "first"), literal_entry("X.DAT", "x first"),
                        literal_entry("a.SC1", "second"), literal_entry("x.dat", "x second")})));
        RunResult r = site_run(iw);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(names_like(iw.scenery, "A.SC1"), std::vector<std::string>{"A.SC1"});
        EXPECT_EQ(read_file(iw.scenery + "/A.SC1"), "second");
        EXPECT_EQ(names_like(iw.cwd, "A.SC1"), std::vector<std::string>{});
        EXPECT_EQ(names_like(iw.cwd, "X.DAT"), std::vector<std::string>{"X.DAT"});
        EXPECT_EQ(read_file(iw.cwd + "/X.DAT"), "x second");
    }
}

// A file without any write permission bit (read-only, as DOS's attribute
// is, whoever runs the installer: root too) or a symbolic link under an
// entry's name, in the current directory or in a placement directory, is
// neither written through nor replaced: the entry fails with the reason,
// the file stays as it was, and the rest is installed.
TEST(InstallMends, AReadOnlyFileOrALinkUnderAnEntrysNameIsNotReplaced)
{
    struct Case {
        const char* path; // below the world's root
        bool link;
        const char* expected; // standard output
    };
    const Case cases[] = {
        {"c/TEMP/HLVFORM.DAT", false,
         "Error opening HLVFORM.DAT for output from expansion: it is read-only\n"},
        {"c/FltSim5/scenery/OSTREL.SC1", false,
         "OSTREL.SC1 was not placed: it could not be copied to C:\\FltSim5\\scenery: it is "
         "read-only\n"},
        {"c/FltSim5/situatio/OSTREL3.STN", true,
         "OSTREL3.STN was not placed: it could not be copied to C:\\FltSim5\\situatio: it is "
         "a symbolic link\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SimSite iw = site_with_drive_a();
        const std::string path = iw.world.root + "/" + c.path, victim = iw.drive + "/victim";
        write_file(victim, "the user's own");
        if (c.link) {
            ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        } else {
            write_file(path, "the user's own");
            ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        }
        RunResult r = install_incomplete(iw);
        EXPECT_EQ(r.out, c.expected);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        if (!c.link) {
            EXPECT_EQ(st.st_mode & 07777, 0444u) << "its mode is kept";
        }
        EXPECT_EQ(read_file(path), "the user's own");
        EXPECT_EQ(read_file(victim), "the user's own");
        // What was not placed stays extracted; the rest is installed.
        const std::string name = c.path + std::string(c.path).rfind('/') + 1;
        if (name != "HLVFORM.DAT") {
            EXPECT_TRUE(file_exists(iw.cwd + "/" + name)) << "the extracted copy stays";
        }
        EXPECT_TRUE(read_file(iw.scenery + "/OSTREL.SC1") == SCENERY || name == "OSTREL.SC1");
        EXPECT_TRUE(read_file(iw.situatio + "/OSTREL3.STN") == SITUATION || name == "OSTREL3.STN");
    }
}

} // namespace

// A simulator directory whose name holds a blank or a tab, typed in the
// dialog: the copy commands quote the path, so both files are placed.
TEST(Install, APlacementPathWithABlankOrATabIsOneWord)
{
    for (const char* top : {"Fly Sim", "Fly\tSim"}) {
        SCOPED_TRACE(top);
        SimSite iw = site_with_drive_a();
        const std::string sim = iw.drive + "/" + top;
        make_dirs(sim + "/scenery");
        make_dirs(sim + "/situatio");
        write_file(iw.cwd + "/" + INSTALLER_FILE, installer_file(sample_entries()));
        RunResult r = site_run(iw, {}, std::string("\n\n\n") + top + "\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_SAME_BYTES(read_file(sim + "/scenery/OSTREL.SC1"), SCENERY);
        EXPECT_SAME_BYTES(read_file(sim + "/situatio/OSTREL3.STN"), SITUATION);
    }
}
