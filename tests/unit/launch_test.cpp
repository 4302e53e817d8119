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

// Drive C with C:\TEMP (holding an installer file of one entry) and
// C:\FltSim5; a bin directory for a stand-in dosbox.
struct LaunchWorld {
    SimSite site = sim_site_create("c", true, false);
    World& w = site.world;
    std::string c = site.drive, temp = site.cwd;
    std::string bin = w.root + "/bin", record = w.root + "/dosbox-arguments";
    LaunchWorld()
    {
        make_dirs(c + "/FltSim5");
        make_dirs(bin);
        write_file(temp + "/" + INSTALLER_FILE, installer_file({literal_entry("HLVFORM.DAT", "form")}));
    }

    // A dosbox that writes each of its arguments on a line of `record`.
    void stand_in_dosbox()
    {
        std::string script = "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                             record + "'\n";
        write_file(bin + "/dosbox", script);
        chmod((bin + "/dosbox").c_str(), 0755);
    }

    std::vector<std::string> env() const
    {
        return {"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + w.root,
                "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    }

    RunResult list(const std::string& input)
    {
        return run_program({built("hlvinstl"), "-L"}, temp, &w, input, env());
    }
};

TEST(Launch, PromptOnRowTwentyFour)
{
    LaunchWorld lw;
    RunResult r = lw.list("");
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
            LaunchWorld lw;
            lw.stand_in_dosbox();
            write_file(lw.c + "/FltSim5/FS.BAT", "@echo off\r\n");
            RunResult r = lw.list(c.input);
            EXPECT_EQ(file_exists(lw.record), c.starts);
            EXPECT_EQ(r.out, LISTING);
            EXPECT_EQ(r.status, 0);
        }
        LaunchWorld lw;
        RunResult r = lw.list(c.input);
        EXPECT_EQ(r.out, c.starts ? LISTING + missing : LISTING) << "without FS.BAT";
        EXPECT_EQ(r.status, 0) << "without FS.BAT";
    }
}

TEST(Launch, StartsTheBatchFileInDosboxWithDriveCMounted)
{
    LaunchWorld lw;
    lw.stand_in_dosbox();
    write_file(lw.c + "/FltSim5/fs.bat", "@echo off\r\n");
    RunResult r = lw.list("y\n");
    EXPECT_EQ(r.status, 0);
    std::string args = read_file(lw.record);
    char resolved[4096];
    ASSERT_TRUE(realpath(lw.c.c_str(), resolved));
    // The host root, quoted or not.
    bool mounted = false;
    for (const std::string& root : {std::string(resolved), lw.c})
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
        LaunchWorld lw;
        lw.stand_in_dosbox();
        make_dirs(lw.c + "/games/FltSim5");
        if (present)
            write_file(lw.c + "/games/FltSim5/fs.bat", "@echo off\r\n");
        RunResult r = run_program({built("hlvinstl")}, lw.temp, &lw.w,
                                  "\n\n\ngames\\FltSim5\ny\n", lw.env());
        SCOPED_TRACE(present ? "fs.bat present" : "fs.bat missing");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (present) {
            EXPECT_EQ(r.out, "");
            std::string args = read_file(lw.record);
            EXPECT_NE(args.find("\ncall fs\n"), std::string::npos) << args;
            EXPECT_NE(args.find("FltSim5"), std::string::npos) << args;
        } else {
            EXPECT_EQ(r.out, "\n    Looking for C:\\games\\FltSim5\\fs.bat and it does not exist, "
                             "quiting\n");
            EXPECT_FALSE(file_exists(lw.record));
        }
    }
}

// Whether DOSBox starts depends on a display; what a stand-in DOSBox writes
// on its standard output and error never reaches the installer's, which is
// a file here (and there is no terminal, so it goes nowhere).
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
        LaunchWorld lw;
        SCOPED_TRACE(c.env[0] + " " + c.env[1] + " " + c.env[2]);
        write_file(lw.bin + "/dosbox", "#!/bin/sh\necho DOSBox banner\necho DOSBox noise >&2\n"
                                       "touch '" + lw.record + "'\n");
        chmod((lw.bin + "/dosbox").c_str(), 0755);
        write_file(lw.c + "/FltSim5/fs.bat", "@echo off\r\n");
        std::vector<std::string> env = lw.env();
        env.insert(env.end(), c.env.begin(), c.env.end());
        RunResult r = run_program({built("hlvinstl"), "-L"}, lw.temp, &lw.w, "y\n", env);
        EXPECT_EQ(file_exists(lw.record), c.starts);
        EXPECT_EQ(r.out.find("DOSBox banner"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("DOSBox noise"), std::string::npos) << r.err;
        if (c.starts) {
            EXPECT_EQ(r.out, LISTING);
            continue;
        }
        // The listing, then one line: the reason and the command.
        ASSERT_EQ(r.out.rfind(LISTING, 0), 0u) << r.out;
        std::string line = r.out.substr(LISTING.size());
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(line.rfind("fs.bat needs DOSBox in a graphical session", 0), 0u) << line;
        EXPECT_NE(line.find("run: " + lw.bin + "/dosbox -noautoexec -c 'mount C "), std::string::npos)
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
        LaunchWorld lw;
        write_file(lw.bin + "/dosbox", "#!/bin/sh\nexec timeout 60 /usr/bin/dosbox \"$@\"\n");
        chmod((lw.bin + "/dosbox").c_str(), 0755);
        std::string simulator = lw.c + "/" + c.host_directory;
        make_dirs(simulator);
        write_file(simulator + "/fs.bat", "@echo off\r\necho flown > FLOWN.TXT\r\n");
        std::vector<std::string> argv = {built("hlvinstl")};
        if (std::string(c.input) == "y\n")
            argv.push_back("-L");
        RunResult r = run_program(argv, lw.temp, &lw.w, c.input, lw.env());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string flown = read_file(simulator + "/FLOWN.TXT");
        if (flown.empty())
            flown = read_file(simulator + "/flown.txt");
        EXPECT_NE(flown.find("flown"), std::string::npos) << r.out << r.err;
    }
}

} // namespace
