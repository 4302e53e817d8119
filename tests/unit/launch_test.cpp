// The offer to start the simulator, run as whole programs in a throwaway
// drive map: the answers, the message for a missing fs.bat, the batch-file
// path of a target below a subdirectory, and the start through DOSBox (a
// stand-in script on PATH that records its arguments, and the real one).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "world.h"

namespace {

const std::string LISTING = "    HLVFORM.DAT        9\n";

// Drive C (the Wine prefix of dosbox_site_create) with C:\TEMP holding an
// installer file of one entry, and C:\FltSim5 without the simulator's
// directories; root/bin on PATH for a stand-in dosbox.
DosboxSite launch_site()
{
    DosboxSite d = dosbox_site_create({.from_settings = false, .with_simulator = false});
    make_dirs(d.site.drive + "/FltSim5");
    write_file(d.site.cwd + "/" + INSTALLER_FILE,
               installer_file({literal_entry("HLVFORM.DAT", "form")}));
    return d;
}

TEST(Launch, PromptOnRowTwentyFour)
{
    DosboxSite d = launch_site();
    RunResult r = dosbox_site_run(d, {"-L"}, "");
    // A line of its own; its blank at the end goes with the empty answer.
    EXPECT_EQ(r.err, "Do you want to start Fltsim or Quit [Y/Q]:\n");
}

// Each answer twice: with FS.BAT in place (an answer that starts runs the
// stand-in DOSBox) and without it (an answer that starts looks for the
// batch file and says it is missing; any other answer looks for nothing).
TEST(Launch, OnlyAnAnswerBeginningWithYStarts)
{
    struct Case {
        const char* input;
        bool starts;
    };
    const Case cases[] = {
        {"y\n", true},  {"Y\n", true},  {"yes\n", true}, {"Yq\n", true},
        {"\n", false},  {"q\n", false}, {"n\n", false},  {" y\n", false},
        {"", false},    {"Q\n", false}, {"ny\n", false},
    };
    const std::string missing =
        "\n    Looking for C:\\FltSim5\\fs.bat and it does not exist, quiting\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("answer \"") + c.input + "\"");
        {
            DosboxSite d = launch_site();
            dosbox_stand_in(d, dosbox_recorder(d));
            write_file(d.site.drive + "/FltSim5/FS.BAT", "@echo off\r\n");
            RunResult r = dosbox_site_run(d, {"-L"}, c.input);
            EXPECT_EQ(file_exists(d.record), c.starts);
            EXPECT_EQ(r.out, c.starts ? LISTING + dosbox_log_line(d) : LISTING);
            EXPECT_EQ(r.status, 0);
        }
        DosboxSite d = launch_site();
        RunResult r = dosbox_site_run(d, {"-L"}, c.input);
        EXPECT_EQ(r.out, c.starts ? LISTING + missing : LISTING) << "without FS.BAT";
        EXPECT_EQ(r.status, 0) << "without FS.BAT";
    }
}

TEST(Launch, StartsTheBatchFileInDosboxWithDriveCMounted)
{
    DosboxSite d = launch_site();
    dosbox_stand_in(d, dosbox_recorder(d));
    write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
    RunResult r = dosbox_site_run(d, {"-L"}, "y\n");
    EXPECT_EQ(r.status, 0);
    std::string args = read_file(d.record);
    char resolved[4096];
    ASSERT_TRUE(realpath(d.site.drive.c_str(), resolved));
    // The host root, quoted or not.
    bool mounted = false;
    for (const std::string& root : {std::string(resolved), d.site.drive})
        for (const std::string& shown : {root, "\"" + root + "\""})
            mounted = mounted || args.find("\nmount C " + shown + "\n") != std::string::npos;
    EXPECT_TRUE(mounted) << args;
    EXPECT_NE(args.find("\ncall fs\n"), std::string::npos) << args;
    std::string lower = args;
    for (char& ch : lower)
        ch = (char)tolower((unsigned char)ch);
    EXPECT_NE(lower.find("\ncd "), std::string::npos) << args;
    EXPECT_NE(lower.find("fltsim5"), std::string::npos) << args;
}

// Through the dialog: the directory answer games\FltSim5 (Enter at both
// screens and at the drive question).
TEST(Launch, TargetBelowASubdirectory)
{
    for (bool present : {false, true}) {
        DosboxSite d = launch_site();
        dosbox_stand_in(d, dosbox_recorder(d));
        make_dirs(d.site.drive + "/games/FltSim5");
        if (present)
            write_file(d.site.drive + "/games/FltSim5/fs.bat", "@echo off\r\n");
        RunResult r = dosbox_site_run(d, {}, "\n\n\ngames\\FltSim5\ny\n");
        SCOPED_TRACE(present ? "fs.bat present" : "fs.bat missing");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (present) {
            EXPECT_EQ(r.out, dosbox_log_line(d));
            std::string args = read_file(d.record);
            EXPECT_NE(args.find("\ncall fs\n"), std::string::npos) << args;
            EXPECT_NE(args.find("FltSim5"), std::string::npos) << args;
        } else {
            EXPECT_EQ(r.out, "\n    Looking for C:\\games\\FltSim5\\fs.bat and it does not exist, "
                             "quiting\n");
            EXPECT_FALSE(file_exists(d.record));
        }
    }
}

// A directory answer holding a blank or a tab: the launch's CD quotes it as
// the placement's COPY does, so that fs.bat is found there and started.
TEST(Launch, ADirectoryWithABlankOrATabIsEnteredWhole)
{
    for (const std::string name : {"My Games", "My\tGames"}) {
        SCOPED_TRACE(name);
        DosboxSite d = launch_site();
        dosbox_stand_in(d, dosbox_recorder(d));
        make_dirs(d.site.drive + "/" + name);
        write_file(d.site.drive + "/" + name + "/fs.bat", "@echo off\r\n");
        RunResult r = dosbox_site_run(d, {}, "\n\n\n" + name + "\ny\n");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, dosbox_log_line(d));
        std::string args = read_file(d.record);
        EXPECT_NE(args.find("\ncall fs\n"), std::string::npos) << args;
        EXPECT_NE(args.find(name), std::string::npos) << args;
    }
}

// Whether DOSBox starts depends on a display; what a stand-in DOSBox writes
// on its standard output and error never reaches the installer's, which is
// a file here: it goes to DOSBox's log, which a line names.
TEST(Launch, DisplaysAndRedirectedOutput)
{
    struct Case {
        std::vector<std::string> env; // NAME=VALUE, or NAME alone to unset it
        bool starts;
    };
    const Case cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, false},
        {{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, false},
        {{"DISPLAY=:7", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, true},
        {{"DISPLAY", "WAYLAND_DISPLAY=wayland-7", "SDL_VIDEODRIVER"}, true},
        {{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER=dummy"}, true},
    };
    for (const Case& c : cases) {
        DosboxSite d = launch_site();
        SCOPED_TRACE(c.env[0] + " " + c.env[1] + " " + c.env[2]);
        dosbox_stand_in(d, "echo DOSBox banner\necho DOSBox noise >&2\ntouch '" + d.record +
                                "'\n");
        write_file(d.site.drive + "/FltSim5/fs.bat", "@echo off\r\n");
        RunResult r = dosbox_site_run(d, {"-L"}, "y\n", c.env);
        EXPECT_EQ(file_exists(d.record), c.starts);
        EXPECT_EQ(r.out.find("DOSBox banner"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("DOSBox noise"), std::string::npos) << r.err;
        if (c.starts) {
            EXPECT_EQ(r.out, LISTING + dosbox_log_line(d));
            EXPECT_EQ(read_file(d.log), "DOSBox banner\nDOSBox noise\n");
            continue;
        }
        EXPECT_FALSE(file_exists(d.log));
        // The listing, then one line: the reason and the command.
        ASSERT_EQ(r.out.rfind(LISTING, 0), 0u) << r.out;
        std::string line = r.out.substr(LISTING.size());
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.rfind("fs.bat needs DOSBox in a graphical session", 0), 0u) << line;
        EXPECT_NE(line.find("run: " + d.bin + "/dosbox -noautoexec -c 'mount C "), std::string::npos)
            << line;
        EXPECT_NE(line.find(" -c C: -c 'cd \\FltSim5' -c 'call fs' -c exit\n"), std::string::npos)
            << line;
    }
}

// The real DOSBox, headless and under timeout, runs the simulator's batch
// file, which leaves a file behind: in C:\FltSim5 after a listing, and,
// through the dialog, in directories whose names DOSBox has no 8.3 name
// for (one long, one with a blank).
TEST(Launch, RealDosboxRunsTheBatchFile)
{
    if (access("/usr/bin/dosbox", X_OK) != 0)
        GTEST_SKIP() << "dosbox is not installed";
    struct Case {
        const char* host_directory; // below drive C
        const char* input;
    };
    const Case cases[] = {
        {"FltSim5", "y\n"},
        {"FlightSim5", "\n\n\nFlightSim5\ny\n"},
        {"My Games/FltSim5", "\n\n\nMy Games\\FltSim5\ny\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host_directory);
        DosboxSite d = launch_site();
        dosbox_stand_in(d, "exec timeout 60 /usr/bin/dosbox \"$@\"\n");
        std::string simulator = d.site.drive + "/" + c.host_directory;
        make_dirs(simulator);
        write_file(simulator + "/fs.bat", "@echo off\r\necho flown > FLOWN.TXT\r\n");
        std::vector<std::string> args;
        if (std::string(c.input) == "y\n")
            args.push_back("-L");
        RunResult r = dosbox_site_run(d, args, c.input);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string flown = read_file(simulator + "/FLOWN.TXT");
        if (flown.empty())
            flown = read_file(simulator + "/flown.txt");
        EXPECT_NE(flown.find("flown"), std::string::npos) << r.out << r.err;
    }
}

} // namespace
