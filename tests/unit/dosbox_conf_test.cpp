// The drive map of a DOSBox user: settings files and the drive map that
// results when there is no Wine prefix, which settings file is read, and
// whole runs of hlvinstl (an install, a launch through a stand-in dosbox)
// in a world that has only a DOSBox settings file.
//
// The in-process tests point HOME at a throwaway directory and WINEPREFIX
// at a directory that does not exist; the fixture puts both back.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "dos/dosfs.h"
#include "dos/drive_state.h"
#include "test_text.h"
#include "world.h"

namespace {

// Every mapped drive as "X:root" separated by blanks, the throwaway
// directory written as "$".
std::string drive_map_text(const std::string& base)
{
    std::string text;
    for (int d = 0; d < DRIVE_COUNT; d++) {
        if (!drive_is_mapped(d))
            continue;
        std::string root = drive_root(d);
        // A root equal to the base becomes a bare "$", which is how "mount d ~" can be expected as
        // "D:$". The root "/" of Z: is shorter than the base, fails the comparison and is printed
        // whole.
        if (root.compare(0, base.size(), base) == 0)
            root = "$" + root.substr(base.size());
        text += (text.empty() ? "" : " ") + std::string(1, (char)('A' + d)) + ":" + root;
    }
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that itself contains `from` is
    // not expanded again. `from` must not be empty: an empty string is found at every position and
    // the loop would never end.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class DosboxConf : public ::testing::Test {
protected:
    World w;
    std::string base; // the world's root, fully resolved: HOME
    ProcessState saved;

    void SetUp() override
    {
        // Has to come before the first setenv and the chdir below, since it records what TearDown
        // puts back. XDG_CONFIG_HOME is in the list because WhichSettingsFileIsRead changes it
        // too.
        saved = process_state_save({"WINEPREFIX", "HOME", "XDG_CONFIG_HOME"});
        ASSERT_FALSE(saved.cwd.empty());
        w = world_create();
        char real[PATH_MAX];
        // Drive roots come back with links resolved, so the base has to be resolved as well, or
        // drive_map_text would not recognise it at the front of a root.
        ASSERT_NE(realpath(w.root.c_str(), real), nullptr);
        base = real;
        setenv("HOME", base.c_str(), 1);
        setenv("WINEPREFIX", (base + "/no-wine").c_str(), 1);
        // A value inherited from the user's session would take the place of HOME/.config and could
        // bring real settings into the tests.
        unsetenv("XDG_CONFIG_HOME");
        for (const char* dir : {"dos", "my dos", "games", "cd", "dos/TEMP"})
            make_dirs(base + "/" + dir);
        write_file(base + "/file", "not a directory");
        // With the working directory at HOME, "dos" and "./games" in a mount line name directories
        // that exist. The case that expects only Z: from them therefore shows that relative paths
        // are refused, not merely missing.
        ASSERT_EQ(chdir(base.c_str()), 0);
    }

    void TearDown() override
    {
        // The environment goes back first because the reload on the next line reads it. The world
        // is removed last, when the working directory no longer lies inside it.
        EXPECT_TRUE(process_state_restore(saved));
        drive_map_load();
        world_remove(w);
    }

    // Writes `conf` ("$" standing for HOME) as the file `rel` below HOME.
    void write_conf(const std::string& rel, const std::string& conf)
    {
        std::string path = base + "/" + rel;
        make_dirs(path.substr(0, path.rfind('/')));
        write_file(path, replace_all(conf, "$", base));
    }

    // The map is state of the whole process, so it is loaded afresh on every call; a test can
    // change files or variables and call this again.
    std::string loaded_map()
    {
        drive_map_load();
        return drive_map_text(base);
    }
};

TEST_F(DosboxConf, MountLinesGiveTheDriveMap)
{
    struct Case {
        const char* conf; // "$" is HOME
        // Drives stand in letter order, not in the order of the mount lines, because
        // drive_map_text walks the letters from A.
        const char* map;
    };
    const Case cases[] = {
        {"[autoexec]\nmount c \"$/my dos\"\n", "C:$/my dos Z:/"},
        {"[autoexec]\nmount c ~/dos\nmount d ~\nmount e \"~/my dos\"\n",
         "C:$/dos D:$ E:$/my dos Z:/"},
        {"[autoexec]\n@mount C: $/dos\n", "C:$/dos Z:/"},
        {"[AutoExec]\n  \tMoUnT c $/dos -freesize 1024\n", "C:$/dos Z:/"},
        {"[autoexec]\r\nmount c $/dos\r\nmount d \"$/my dos\"\r\n", "C:$/dos D:$/my dos Z:/"},
        // Drives of another type than a directory are left out.
        {"[autoexec]\nmount d $/cd -t cdrom\nmount a $/cd -t floppy\nmount e $/cd -T CDROM -usecd 0\n"
         "mount f $/cd -t\nmount g $/cd -t dir\n",
         "G:$/cd Z:/"},
        // The first usable mount of a letter counts.
        {"[autoexec]\nmount c $/dos\nmount c $/games\n", "C:$/dos Z:/"},
        {"[autoexec]\nmount c $/missing\nmount c $/games\n", "C:$/games Z:/"},
        {"[autoexec]\nmount c dos\nmount d ./games\nmount e ~games\n", "Z:/"},
        {"[dosbox]\nmount c $/dos\n", "Z:/"},
        {"mount c $/dos\n[autoexec]\n", "Z:/"},
        {"[autoexec]\nmount c $/dos\n[sdl]\nmount d $/games\n", "C:$/dos Z:/"},
        {"[autoexec]\nmount c $/missing\nmount d $/file\n", "Z:/"},
        {"[autoexec]\nimgmount d $/cd.iso -t iso\nmount -u c\nmount -t cdrom d $/cd\n", "Z:/"},
        {"[autoexec]\nmountc $/dos\nmount cd $/dos\nmount 1 $/dos\nmount c\nmount c \"$/dos\n"
         "# mount c $/dos\nrem mount c $/dos\n",
         "Z:/"},
        {"[autoexec]\nmount z $/dos\nmount y /\n", "Y:/ Z:$/dos"},
        {"[autoexec]\nmount c $/dos/TEMP/..\n", "C:$/dos Z:/"},
        {"[autoexec]\nmount c $/dos", "C:$/dos Z:/"},
        {"", "Z:/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        // Every case writes the same file name, so each one replaces the settings of the case
        // before and no second file competes with it.
        write_conf(".dosbox/dosbox-0.74-3.conf", c.conf);
        EXPECT_EQ(loaded_map(), c.map);
    }
}

// A run of slashes counts as one in a path, so a shortened line would still mount C: and be
// noticed.
TEST_F(DosboxConf, LineLongerThanTheLimitIsLeftOutNotCut)
{
    // Cut anywhere, the path of C: would still name $/dos.
    write_conf(".dosbox/dosbox-0.74-3.conf",
               "[autoexec]\nmount c $/dos" + std::string(9000, '/') + "\nmount d $/dos\n");
    // D: in the result shows that reading goes on with the line after the overlong one.
    EXPECT_EQ(loaded_map(), "D:$/dos Z:/");
}

// The position in `files` carries no priority. Numbers in the names count as numbers: 0.74-10
// beats 0.74-2 and 0.74 beats 0.9, where a comparison as text would choose the other one.
TEST_F(DosboxConf, WhichSettingsFileIsRead)
{
    struct Case {
        std::vector<const char*> files; // below HOME; file i mounts C: at HOME/ri
        const char* xdg;                // XDG_CONFIG_HOME below HOME, or nullptr
        int read;                       // the file whose mount counts, -1 for none
    };
    const Case cases[] = {
        {{".dosbox/dosbox-0.75.conf", ".dosbox/dosbox-0.74-3.conf", ".dosbox/dosbox-SVN.conf"},
         nullptr, 1},
        {{".dosbox/dosbox-0.74.conf", ".dosbox/dosbox-0.74-10.conf", ".dosbox/dosbox-0.74-2.conf"},
         nullptr, 1},
        {{".dosbox/dosbox-0.9.conf", ".dosbox/dosbox-0.74.conf"}, nullptr, 1},
        {{".config/dosbox/dosbox-staging.conf", ".dosbox/dosbox-0.74-2.conf"}, nullptr, 1},
        {{".config/dosbox/dosbox-staging.conf"}, nullptr, 0},
        {{".dosbox/dosbox.conf", ".dosbox/dosbox-.conf", ".dosbox/dosbox-0.74.txt",
          ".config/dosbox/dosbox-staging.conf"},
         nullptr, 3},
        {{".config/dosbox/dosbox-staging.conf", "xdg/dosbox/dosbox-staging.conf"}, "xdg", 1},
        {{".config/dosbox/dosbox-staging.conf"}, "xdg", -1},
        {{}, nullptr, -1},
    };
    int run = 0;
    for (const Case& c : cases) {
        // A new home for each case keeps the settings files of earlier cases out of the choice.
        std::string home = "home" + std::to_string(run++);
        SCOPED_TRACE(home);
        make_dirs(base + "/" + home);
        setenv("HOME", (base + "/" + home).c_str(), 1);
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", (base + "/" + home + "/" + c.xdg).c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        for (size_t i = 0; i < c.files.size(); i++) {
            std::string root = home + "/r" + std::to_string(i);
            make_dirs(base + "/" + root);
            // Here HOME is a directory below the base, while write_conf still works from the base,
            // both for the file's place and for "$". That is why the home's name is written out in
            // both.
            write_conf(home + "/" + c.files[i], "[autoexec]\nmount c $/" + root + "\n");
        }
        std::string expected = "Z:/";
        // Each file mounts a different root, so the map tells which one was read: in the first
        // case `read` is 1 and the text is "C:$/home0/r1 Z:/".
        if (c.read >= 0)
            expected = "C:$/" + home + "/r" + std::to_string(c.read) + " " + expected;
        EXPECT_EQ(loaded_map(), expected);
    }
}

TEST_F(DosboxConf, WineDrivesWinOverDosbox)
{
    write_conf(".dosbox/dosbox-0.74-3.conf", "[autoexec]\nmount c $/dos\nmount d $/games\n");
    make_dirs(base + "/no-wine/dosdevices");
    ASSERT_EQ(symlink((base + "/games").c_str(), (base + "/no-wine/dosdevices/c:").c_str()), 0);
    // Neither D: from the settings file nor the Z: fallback appears: an existing dosdevices
    // directory replaces both instead of being merged with them.
    EXPECT_EQ(loaded_map(), "C:$/games");
}

TEST_F(DosboxConf, WithoutHomeNoSettingsAreRead)
{
    write_conf(".dosbox/dosbox-0.74-3.conf", "[autoexec]\nmount c $/dos\n");
    setenv("WINEPREFIX", "/nonexistent-prefix", 1);
    unsetenv("HOME");
    EXPECT_EQ(loaded_map(), "Z:/");
    // An empty HOME has to count like an unset one. The settings file is still on disk, so only
    // the variable decides the result.
    setenv("HOME", "", 1);
    EXPECT_EQ(loaded_map(), "Z:/");
}

TEST(DosboxWorld, InstallWithOnlyADosboxSettingsFile)
{
    DosboxSite d = dosbox_site_create();
    const SimSite& s = d.site;
    dosbox_stand_in(d, dosbox_recorder(d));
    write_file(s.cwd + "/" + INSTALLER_FILE, sample_installer());
    RunResult r = dosbox_site_run(d, {}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_SAME_BYTES(read_file(s.scenery + "/OSTREL.SC1"), sample_scenery());
    EXPECT_SAME_BYTES(read_file(s.situatio + "/OSTREL3.STN"), sample_situation());
    EXPECT_SAME_BYTES(read_file(s.cwd + "/HLVFORM.DAT"), sample_form());
    // The scenery file must end up in its own directory only, with no copy left beside the
    // installer.
    EXPECT_FALSE(file_exists(s.cwd + "/OSTREL.SC1"));
    EXPECT_NE(r.err.find("Successful Installation."), std::string::npos) << r.err;
}

TEST(DosboxWorld, LaunchMountsTheSameRoots)
{
    DosboxSite d = dosbox_site_create();
    dosbox_stand_in(d, dosbox_recorder(d));
    write_file(d.site.cwd + "/" + INSTALLER_FILE,
               installer_file({literal_entry("HLVFORM.DAT", "form")}));
    // The batch file is what the expected "call fs" line further down refers to, named there
    // without its extension.
    write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
    RunResult r = dosbox_site_run(d, {"-L"}, "y\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string args = read_file(d.record);
    char c[PATH_MAX], cd[PATH_MAX];
    // The mount lines carry resolved paths, so the expected ones are resolved before comparing.
    ASSERT_TRUE(realpath(d.site.drive.c_str(), c));
    ASSERT_TRUE(realpath(d.cd.c_str(), cd));
    // The line breaks around the text make it match a whole line, so a longer path or extra
    // options after the quote would fail.
    EXPECT_NE(args.find("\nmount C \"" + std::string(c) + "\"\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\nmount D \"" + std::string(cd) + "\"\n"), std::string::npos) << args;
    EXPECT_EQ(args.find("mount E"), std::string::npos) << "the cdrom is left out: " << args;
    EXPECT_EQ(args.find("mount Z"), std::string::npos) << args;
    EXPECT_NE(args.find("\nC:\n"), std::string::npos) << args;
    EXPECT_NE(args.find("\ncall fs\n"), std::string::npos) << args;
}

} // namespace
