// DOS drives and paths: the drive map, path resolution, the current
// directory text and the lookups, in throwaway drive maps.
//
// The tests change the working directory and WINEPREFIX/HOME of the test
// process; the fixture (DriveMapTest) puts both back and reloads the map
// afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drive_map_test.h"
#include "dos/dosfs.h"
#include "world.h"

namespace {

class DosFs : public DriveMapTest {
protected:
    void link_entry(const std::string& name, const std::string& target)
    {
        ASSERT_EQ(symlink(target.c_str(), (w.prefix + "/dosdevices/" + name).c_str()), 0);
    }

    // C: with a few names in mixed case, D:, E: by an upper-case entry,
    // F: a link that leads nowhere.
    void make_layout()
    {
        world_map_drive(w, 'c', "c");
        world_map_drive(w, 'd', "d");
        make_dirs(host("c/FltSim5/SCENERY"));
        make_dirs(host("c/TEMP"));
        make_dirs(host("c/Games"));
        make_dirs(host("c/DUP"));
        make_dirs(host("c/Dup"));
        make_dirs(host("e"));
        write_file(host("c/TEMP/ReadMe.txt"), "hello");
        link_entry("E:", host("e"));
        link_entry("f:", host("nowhere"));
    }
};

std::optional<std::string> resolve(const std::string& dos, size_t capacity = HOST_PATH_SIZE)
{
    std::vector<char> buf(capacity);
    if (!resolve_dos_path(dos.c_str(), buf.data(), capacity))
        return std::nullopt;
    return std::string(buf.data());
}

std::optional<std::string> current_text(size_t limit = CURRENT_DIRECTORY_SIZE)
{
    char buf[HOST_PATH_SIZE];
    strcpy(buf, "unchanged");
    bool ok = current_directory(buf, limit);
    if (!ok) {
        EXPECT_STREQ(buf, "unchanged") << "a failure leaves the buffer alone";
        return std::nullopt;
    }
    return std::string(buf);
}

TEST_F(DosFs, PathsMapOntoTheDrives)
{
    make_layout();
    enter("c/TEMP");
    struct Case {
        std::string dos;
        const char* host; // below the world's root; nullptr: no host path
    };
    const Case cases[] = {
        {"C:\\fltsim5\\scenery", "c/FltSim5/SCENERY"},
        {"c:\\FLTSIM5", "c/FltSim5"},
        {"C:\\Dup", "c/Dup"},                // exact match first
        {"C:\\DUP", "c/DUP"},
        {"C:\\dup", "c/DUP"},                // otherwise the lowest in byte order
        {"C:\\New\\scenery", "c/New/scenery"}, // not on disk: kept as written
        {"C:\\nope\\..\\fltsim5\\scenery", "c/FltSim5/SCENERY"},
        {"C:\\..\\..\\etc", "c/etc"},
        {"C:\\fltsim5\\..\\..\\..\\temp", "c/TEMP"},
        {"C:/FltSim5\\\\scenery//", "c/FltSim5/SCENERY"},
        {"C:\\.\\temp\\.\\readme.TXT", "c/TEMP/ReadMe.txt"},
        {"C:\\", "c"},
        {"readme.txt", "c/TEMP/ReadMe.txt"},   // the current directory of C:
        {"..\\games", "c/Games"},
        {"\\fltsim5", "c/FltSim5"},
        {"..\\..\\..", "c"},
        {"", "c/TEMP"},
        {"C:", "c/TEMP"},
        {"D:", "d"},                           // other drives stand at their root
        {"d:Foo\\bar", "d/Foo/bar"},
        {"e:\\x", "e/x"},                      // entry named "E:"
        {"F:\\", nullptr},                     // a link that leads nowhere maps none
        {"Q:\\", nullptr},
        {"q:readme.txt", nullptr},
        {"C:\\" + std::string(HOST_PATH_SIZE, 'a'), nullptr},
        {"C:\\" + std::string(HOST_PATH_SIZE / 2, 'a') + "\\" +
             std::string(HOST_PATH_SIZE / 2, 'b'),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos.substr(0, 60));
        std::optional<std::string> got = resolve(c.dos);
        if (!c.host) {
            EXPECT_FALSE(got.has_value()) << *got;
            continue;
        }
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, host(c.host));
    }
}

TEST_F(DosFs, ResultLongerThanTheBufferIsRefusedNotCut)
{
    make_layout();
    enter("c");
    std::string expected = host("c/FltSim5/SCENERY");
    EXPECT_EQ(resolve("C:\\fltsim5\\scenery", expected.size() + 1), expected);
    EXPECT_FALSE(resolve("C:\\fltsim5\\scenery", expected.size()).has_value());
}

TEST_F(DosFs, DotDotInTheCurrentDirectoryStopsAtTheDriveRoot)
{
    // A drive whose root lies deep in the host tree: ".." never leaves it.
    world_map_drive(w, 'c', "deep/down/c");
    make_dirs(host("deep/down/c/A"));
    enter("deep/down/c/A");
    EXPECT_EQ(resolve("..\\..\\..\\..\\x"), host("deep/down/c/x"));
    EXPECT_EQ(resolve("C:..\\..\\.."), host("deep/down/c"));
}

TEST_F(DosFs, ExistenceOfPathsAndDriveRoots)
{
    make_layout();
    enter("c/TEMP");
    EXPECT_TRUE(path_exists("C:\\"));
    EXPECT_TRUE(directory_exists("c:\\"));
    EXPECT_TRUE(path_exists("E:\\"));
    EXPECT_FALSE(path_exists("F:\\")) << "a link that leads nowhere maps no drive";
    EXPECT_FALSE(path_exists("Q:\\")) << "not mapped";
    EXPECT_TRUE(path_exists("C:\\TEMP\\README.TXT"));
    EXPECT_FALSE(directory_exists("C:\\TEMP\\README.TXT"));
    EXPECT_TRUE(directory_exists("C:\\fltsim5\\SCENERY"));
    EXPECT_FALSE(path_exists("C:\\fltsim5\\situatio"));
    EXPECT_FALSE(directory_exists("C:\\fltsim5\\situatio"));
}

TEST_F(DosFs, CurrentDirectoryText)
{
    make_layout();
    // A drive whose root lies inside C's: the longer root wins.
    world_map_drive(w, 'g', "c/FltSim5");
    // A drive reached through a linked directory: roots are fully resolved.
    make_dirs(host("h/Work"));
    ASSERT_EQ(symlink(host("h").c_str(), host("hlink").c_str()), 0);
    link_entry("h:", host("hlink"));
    // Directories whose text is 65 and 66 characters: with the zero byte,
    // 66 bytes fit the limit and 67 do not.
    std::string a(30, 'A');
    make_dirs(host("c/" + a + "/" + std::string(31, 'B')));
    make_dirs(host("c/" + a + "/" + std::string(32, 'B')));
    struct Case {
        std::string cwd;
        const char* text; // nullptr: no text
    };
    std::string fits = "C:\\" + a + "\\" + std::string(31, 'B');
    ASSERT_EQ(fits.size() + 1, (size_t)CURRENT_DIRECTORY_SIZE);
    const Case cases[] = {
        {"c", "C:\\"},
        {"c/TEMP", "C:\\TEMP"},
        {"c/Dup", "C:\\Dup"},
        {"d", "D:\\"},
        {"c/FltSim5/SCENERY", "G:\\SCENERY"},
        {"c/FltSim5", "G:\\"},
        {"h/Work", "H:\\Work"},
        {"e", "E:\\"},
        {"", nullptr},      // the world's root lies under no drive
        {"c/" + a + "/" + std::string(31, 'B'), fits.c_str()},
        {"c/" + a + "/" + std::string(32, 'B'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cwd);
        enter(c.cwd);
        std::optional<std::string> got = current_text();
        if (c.text) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.text);
        } else {
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

TEST_F(DosFs, PathWithoutDriveUnderNoMappedDriveUsesTheWorkingDirectory)
{
    world_map_drive(w, 'c', "c");
    make_dirs(host("outside/Sub"));
    enter("outside");
    EXPECT_FALSE(current_text().has_value());
    EXPECT_EQ(resolve("sub\\file"), host("outside/Sub/file"));
    EXPECT_EQ(resolve("C:\\"), host("c"));
}

TEST_F(DosFs, WithoutDosdevicesZIsTheHostRoot)
{
    make_dirs(host("c"));
    setenv("WINEPREFIX", host("none").c_str(), 1);
    enter("c");
    EXPECT_EQ(resolve("Z:\\"), "/");
    EXPECT_EQ(resolve("z:\\etc\\..\\..\\tmp"), "/tmp");
    EXPECT_FALSE(resolve("C:\\").has_value());
    EXPECT_TRUE(path_exists("Z:\\"));
    EXPECT_EQ(resolve("x"), host("c/x"));
}

TEST_F(DosFs, HomeWineIsTheDefaultPrefix)
{
    world_map_drive(w, 'c', "c");
    unsetenv("WINEPREFIX");
    setenv("HOME", host("home").c_str(), 1);
    enter("c");
    EXPECT_FALSE(resolve("C:\\").has_value()) << "no $HOME/.wine: Z: alone";
    EXPECT_EQ(resolve("Z:\\"), "/");

    make_dirs(host("home/.wine/dosdevices"));
    ASSERT_EQ(symlink(host("c").c_str(), host("home/.wine/dosdevices/c:").c_str()), 0);
    enter("c");
    EXPECT_EQ(resolve("C:\\x"), host("c/x"));
    EXPECT_FALSE(resolve("Z:\\").has_value());
    EXPECT_EQ(current_text(), "C:\\");
}

TEST_F(DosFs, OnlyEntriesNamedLikeADriveCount)
{
    make_dirs(host("c"));
    link_entry("c::", host("c"));
    link_entry("com1", host("c"));
    write_file(w.prefix + "/dosdevices/d:", "a file is no drive");
    ASSERT_EQ(mkdir((w.prefix + "/dosdevices/k:").c_str(), 0777), 0);
    enter("c");
    EXPECT_FALSE(resolve("C:\\").has_value());
    EXPECT_FALSE(resolve("D:\\").has_value());
    EXPECT_EQ(resolve("K:\\x"), w.prefix + "/dosdevices/k:/x") << "a directory entry is a root";
    EXPECT_FALSE(resolve("Z:\\").has_value()) << "dosdevices exists: no Z: fallback";
}

// "g:" would be the drive before "G:", but it leads nowhere: "G:" stays
// the drive, with its root whole, whichever entry is read first.
TEST_F(DosFs, ALowerCaseLinkToNothingLeavesTheUpperCaseDrive)
{
    make_dirs(host("g"));
    link_entry("G:", host("g"));
    link_entry("g:", host("nowhere"));
    enter("");
    EXPECT_EQ(resolve("G:\\x"), host("g/x"));
}

TEST_F(DosFs, LoadingAgainStartsAfresh)
{
    make_layout();
    enter("c/TEMP");
    EXPECT_EQ(current_text(), "C:\\TEMP");
    setenv("WINEPREFIX", host("none").c_str(), 1);
    drive_map_load();
    EXPECT_FALSE(resolve("C:\\").has_value());
    EXPECT_EQ(resolve("Z:\\"), "/");
}

TEST_F(DosFs, FindInCurrentDirectory)
{
    world_map_drive(w, 'c', "c");
    write_file(host("c/HLVINSTL.EXE"), "x");
    write_file(host("c/Both.txt"), "x");
    write_file(host("c/BOTH.TXT"), "x");
    enter("c");
    struct Case {
        const char* name;
        const char* found; // nullptr: not found
        size_t capacity;
    };
    const Case cases[] = {
        {"HLVinstl.exe", "HLVINSTL.EXE", HOST_PATH_SIZE},
        {"hlvinstl.EXE", "HLVINSTL.EXE", 13},
        {"hlvinstl.EXE", nullptr, 12}, // no room for the zero byte
        {"Both.txt", "Both.txt", HOST_PATH_SIZE},
        {"both.txt", "BOTH.TXT", HOST_PATH_SIZE},
        {"nothere.exe", nullptr, HOST_PATH_SIZE},
        {"", nullptr, HOST_PATH_SIZE},
        {"../c/HLVINSTL.EXE", nullptr, HOST_PATH_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char found[HOST_PATH_SIZE] = "unchanged";
        bool ok = find_in_current_directory(c.name, found, c.capacity);
        EXPECT_EQ(ok, c.found != nullptr);
        if (ok && c.found) {
            EXPECT_STREQ(found, c.found);
        }
    }
}

} // namespace

namespace {

// A name made after the directory was read is still found without regard
// to case: one the program notes at once, one made by someone else once
// the directory's modification time has moved (set here, as a clock tick
// would move it).
TEST_F(DosFs, ANameMadeAfterTheDirectoryWasReadIsFoundInAnyCase)
{
    world_map_drive(w, 'c', "c");
    write_file(host("c/other"), "x");
    enter("c");
    char found[HOST_PATH_SIZE];
    ASSERT_FALSE(find_in_current_directory("noted.txt", found, sizeof found)) << "read once";
    ASSERT_FALSE(find_in_current_directory("theirs.txt", found, sizeof found));

    write_file(host("c/NOTED.TXT"), "x");
    note_directory_change("NOTED.TXT", true);
    ASSERT_TRUE(find_in_current_directory("noted.txt", found, sizeof found));
    EXPECT_STREQ(found, "NOTED.TXT");

    write_file(host("c/THEIRS.TXT"), "x");
    struct stat st;
    ASSERT_EQ(stat(host("c").c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 2;
    ASSERT_EQ(utimensat(AT_FDCWD, host("c").c_str(), times, 0), 0);
    ASSERT_TRUE(find_in_current_directory("theirs.txt", found, sizeof found));
    EXPECT_STREQ(found, "THEIRS.TXT");
}

} // namespace
