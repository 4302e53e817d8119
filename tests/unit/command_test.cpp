// The built-in command interpreter in throwaway drive maps: COPY, DEL, CD,
// drive changes, >NUL, the refusals, and DOS programs handed to DOSBox (a
// stand-in that records its arguments, and the real one, headless).
//
// The commands change the working directory and the tests set WINEPREFIX,
// HOME, PATH and the SDL variables of the test process; the fixture
// (DriveMapTest) puts them all back and reloads the drive map afterwards. Standard output is
// caught by pointing descriptor 1 at a temporary file.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/command.h"
#include "drive_map_test.h"
#include "dos/dosfs.h"
#include "test_text.h"
#include "world.h"

namespace {

struct Ran {
    CommandStatus status;
    std::string out;
};

Ran run(const std::string& command_line)
{
    fflush(stdout);
    FILE* caught = tmpfile();
    int saved = dup(1);
    dup2(fileno(caught), 1);
    CommandStatus status = run_command(command_line.c_str());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    rewind(caught);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, caught)) > 0)
        out.append(buf, n);
    fclose(caught);
    return {status, out};
}

std::string working_directory()
{
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "";
}

std::string current_text()
{
    char text[HOST_PATH_SIZE] = "";
    if (!current_directory(text, sizeof text))
        return "(none)";
    return text;
}

class Command : public DriveMapTest {
protected:
    std::vector<std::string> saved_variables() override
    {
        return {"WINEPREFIX", "HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "PATH",
                "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    }

    void SetUp() override
    {
        DriveMapTest::SetUp();
        // No display unless a test gives one (or a video driver).
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("XDG_STATE_HOME");
        if (!HasFatalFailure())
            lay_out();
    }

    // A new world laid out as at the start of a test.
    void fresh_world()
    {
        make_world();
        if (!HasFatalFailure())
            lay_out();
    }

    // C: with the simulator's directories and a file in TEMP (and a link
    // to it), D: empty; the working directory C:\TEMP.
    void lay_out()
    {
        world_map_drive(w, 'c', "c");
        world_map_drive(w, 'd', "d");
        make_dirs(host("c/FltSim5/scenery"));
        make_dirs(host("c/FltSim5/situatio"));
        make_dirs(host("c/TEMP"));
        write_file(host("c/TEMP/ReadMe.txt"), "hello");
        ASSERT_EQ(symlink("ReadMe.txt", host("c/TEMP/link.txt").c_str()), 0);
        enter("c/TEMP");
    }

    // A stand-in `dosbox` alone on PATH that writes its arguments, one a
    // line, to root/dosbox.log. It needs no display: SDL_VIDEODRIVER is set.
    void stand_in_dosbox(const std::string& body = "")
    {
        make_dirs(host("bin"));
        std::string script = body.empty()
            ? "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + host("dosbox.log") + "'\n"
            : body;
        write_file(host("bin/dosbox"), script);
        ASSERT_EQ(chmod(host("bin/dosbox").c_str(), 0755), 0);
        setenv("PATH", host("bin").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
};

// A drive entry that is a link leading nowhere, or to a file, maps no
// drive: every command says "Invalid drive" and the drive map stays as it
// was (the link is neither deleted nor replaced).
TEST_F(Command, ADriveWhoseLinkLeadsNowhereHasNoRoot)
{
    const std::string devices = w.prefix + "/dosdevices/";
    ASSERT_EQ(symlink(host("gone").c_str(), (devices + "e:").c_str()), 0);
    ASSERT_EQ(symlink(host("c/TEMP/ReadMe.txt").c_str(), (devices + "f:").c_str()), 0);
    drive_map_load();
    const std::string before = snapshot(w.prefix);
    for (const char* line : {"DEL E:", "del e:\\", "COPY readme.txt E:", "copy readme.txt e:\\x",
                             "E:", "CD E:\\", "DEL F:", "COPY readme.txt F:"}) {
        SCOPED_TRACE(line);
        Ran r = run(line);
        EXPECT_EQ(r.status, COMMAND_FAILED);
        EXPECT_EQ(r.out, "Invalid drive\n");
    }
    EXPECT_EQ(snapshot(w.prefix), before);
    EXPECT_EQ(read_file(host("c/TEMP/ReadMe.txt")), "hello");
    EXPECT_FALSE(file_exists(host("gone")));
}

TEST_F(Command, CommandTable)
{
    struct Case {
        const char* line;
        CommandStatus status;
        const char* out;
        const char* file;    // checked afterwards, below the world's root
        const char* content; // its content; nullptr: it must not exist
    };
    const Case cases[] = {
        {"COPY readme.txt C:\\FltSim5\\scenery", COMMAND_OK, "        1 file(s) copied\n",
         "c/FltSim5/scenery/ReadMe.txt", "hello"},
        {"copy README.TXT c:\\fltsim5\\New.txt", COMMAND_OK, "        1 file(s) copied\n",
         "c/FltSim5/New.txt", "hello"},
        {"Copy ReadMe.txt C:\\FltSim5\\scenery >NUL", COMMAND_OK, "",
         "c/FltSim5/scenery/ReadMe.txt", "hello"},
        {"copy readme.txt c:\\fltsim5\\SITUATIO\\ > nul", COMMAND_OK, "",
         "c/FltSim5/situatio/ReadMe.txt", "hello"},
        {"COPY readme.txt d:", COMMAND_OK, "        1 file(s) copied\n", "d/ReadMe.txt", "hello"},
        {"\tCOPY   readme.txt\t\tcopy.txt  ", COMMAND_OK, "        1 file(s) copied\n",
         "c/TEMP/copy.txt", "hello"},
        {"COPY readme.txt README.TXT", COMMAND_SAME_FILE, "File cannot be copied onto itself\n",
         "c/TEMP/ReadMe.txt", "hello"},
        {"COPY readme.txt .", COMMAND_SAME_FILE, "File cannot be copied onto itself\n",
         "c/TEMP/ReadMe.txt", "hello"},
        {"COPY readme.txt C:\\TEMP >NUL", COMMAND_SAME_FILE, "", "c/TEMP/ReadMe.txt", "hello"},
        {"COPY readme.txt link.txt", COMMAND_SAME_FILE, "File cannot be copied onto itself\n",
         "c/TEMP/ReadMe.txt", "hello"},
        {"COPY link.txt C:\\temp", COMMAND_FAILED, "Cannot read link.txt: it is a symbolic link\n",
         "c/TEMP/ReadMe.txt", "hello"},
        {"COPY link.txt x.txt", COMMAND_FAILED, "Cannot read link.txt: it is a symbolic link\n",
         "c/TEMP/x.txt", nullptr},
        {"COPY nothere.txt x.txt", COMMAND_FAILED, "File not found\n", "c/TEMP/x.txt", nullptr},
        {"COPY C:\\FltSim5 x.txt", COMMAND_FAILED, "File not found\n", "c/TEMP/x.txt", nullptr},
        {"COPY readme.txt Q:\\x.txt", COMMAND_FAILED, "Invalid drive\n", nullptr, nullptr},
        {"COPY readme.txt", COMMAND_FAILED, "Required parameter missing\n", nullptr, nullptr},
        {"COPY readme.txt a.txt b.txt", COMMAND_FAILED, "Too many parameters\n", "c/TEMP/a.txt",
         nullptr},
        {"DEL readme.txt", COMMAND_OK, "", "c/TEMP/ReadMe.txt", nullptr},
        {"del C:\\TEMP\\README.TXT >NUL", COMMAND_OK, "", "c/TEMP/ReadMe.txt", nullptr},
        {"DEL readme.txt>NUL", COMMAND_OK, "", "c/TEMP/ReadMe.txt", nullptr},
        {"del NOPE.TXT", COMMAND_FAILED, "File not found\n", nullptr, nullptr},
        {"del nope.txt >nul", COMMAND_FAILED, "", nullptr, nullptr},
        {"DEL", COMMAND_FAILED, "Required parameter missing\n", nullptr, nullptr},
        {"DEL readme.txt link.txt", COMMAND_FAILED, "Too many parameters\n", "c/TEMP/ReadMe.txt",
         "hello"},
        {"DEL C:\\FltSim5", COMMAND_FAILED, "Cannot delete C:\\FltSim5: it is a directory\n",
         nullptr, nullptr},
        {"CD", COMMAND_OK, "C:\\TEMP\n", nullptr, nullptr},
        {"chdir >NUL", COMMAND_OK, "", nullptr, nullptr},
        {"CD D:", COMMAND_OK, "D:\\\n", nullptr, nullptr},
        {"CD C:\\NOPE", COMMAND_FAILED, "Invalid directory\n", nullptr, nullptr},
        {"CD readme.txt", COMMAND_FAILED, "Invalid directory\n", nullptr, nullptr},
        {"CD Q:\\", COMMAND_FAILED, "Invalid drive\n", nullptr, nullptr},
        {"CD \\FltSim5 scenery", COMMAND_FAILED, "Too many parameters\n", nullptr, nullptr},
        {"Q:", COMMAND_FAILED, "Invalid drive\n", nullptr, nullptr},
        {"q:\\ >NUL", COMMAND_FAILED, "", nullptr, nullptr},
        {"D: readme.txt", COMMAND_FAILED, "Too many parameters\n", nullptr, nullptr},
        {"FOO", COMMAND_FAILED, "Bad command or file name\n", nullptr, nullptr},
        {"readme.txt", COMMAND_FAILED, "Bad command or file name\n", nullptr, nullptr},
        {"nothing >NUL", COMMAND_FAILED, "", nullptr, nullptr},
        {"COPY readme.txt x.txt | more", COMMAND_FAILED,
         "Redirection and pipes are not supported, except >NUL\n", "c/TEMP/x.txt", nullptr},
        {"DEL readme.txt > out.txt", COMMAND_FAILED,
         "Redirection and pipes are not supported, except >NUL\n", "c/TEMP/ReadMe.txt", "hello"},
        {"DEL readme.txt >>NUL", COMMAND_FAILED,
         "Redirection and pipes are not supported, except >NUL\n", "c/TEMP/ReadMe.txt", "hello"},
        {"COPY x.txt readme.txt < in", COMMAND_FAILED,
         "Redirection and pipes are not supported, except >NUL\n", "c/TEMP/ReadMe.txt", "hello"},
        {"", COMMAND_OK, "", nullptr, nullptr},
        {"   ", COMMAND_OK, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fresh_world();
        Ran r = run(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        if (c.file && c.content) {
            EXPECT_EQ(read_file(host(c.file)), c.content);
        } else if (c.file) {
            EXPECT_FALSE(file_exists(host(c.file)));
        }
    }
}

TEST_F(Command, CdToTheRootThenRelativeNamesResolveThere)
{
    EXPECT_EQ(run("cd \\").status, COMMAND_OK);
    EXPECT_EQ(working_directory(), host("c"));
    EXPECT_EQ(current_text(), "C:\\");
    EXPECT_EQ(run("CD").out, "C:\\\n");
    EXPECT_EQ(run("COPY temp\\readme.txt top.txt").status, COMMAND_OK);
    EXPECT_EQ(read_file(host("c/top.txt")), "hello");

    EXPECT_EQ(run("CHDIR fltsim5\\SCENERY").status, COMMAND_OK);
    EXPECT_EQ(current_text(), "C:\\FltSim5\\scenery");
    EXPECT_EQ(working_directory(), host("c/FltSim5/scenery"));
    EXPECT_EQ(run("cd ..\\..\\..\\..").status, COMMAND_OK);
    EXPECT_EQ(current_text(), "C:\\");
}

// A word in double quotes is one word, blanks and all; the quotes are not
// part of it, wherever in the word they stand.
TEST_F(Command, QuotedWordsHoldBlanks)
{
    make_dirs(host("c/My Games/Sim"));
    struct Case {
        const char* line;
        CommandStatus status;
        const char* out;
    };
    const Case cases[] = {
        {"COPY readme.txt \"C:\\My Games\\Sim\"", COMMAND_OK, "        1 file(s) copied\n"},
        {"COPY \"read\"me.txt \"C:\\My Games\"\\Sim\\Two.txt", COMMAND_OK,
         "        1 file(s) copied\n"},
        {"COPY readme.txt C:\\My Games\\Sim", COMMAND_FAILED, "Too many parameters\n"},
        {"DEL \"C:\\My Games\\Sim\\Two.txt\"", COMMAND_OK, ""},
        {"CD \"\\My Games\\Sim\"", COMMAND_OK, ""},
        {"CD", COMMAND_OK, "C:\\My Games\\Sim\n"},
        {"CD \"\\My Games", COMMAND_OK, ""}, // an open quote runs to the line's end
        {"CD", COMMAND_OK, "C:\\My Games\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Ran r = run(c.line);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(read_file(host("c/My Games/Sim/ReadMe.txt")), "hello");
    EXPECT_FALSE(file_exists(host("c/My Games/Sim/Two.txt")));
}

TEST_F(Command, EachDriveKeepsItsOwnDirectory)
{
    make_dirs(host("d/Sub"));
    EXPECT_EQ(run("D:").status, COMMAND_OK);
    EXPECT_EQ(current_text(), "D:\\");
    EXPECT_EQ(working_directory(), host("d"));
    EXPECT_EQ(run("COPY C:readme.txt here.txt >NUL").status, COMMAND_OK)
        << "C: alone is C's current directory, C:\\TEMP";
    EXPECT_EQ(read_file(host("d/here.txt")), "hello");

    EXPECT_EQ(run("c:\\").status, COMMAND_OK);
    EXPECT_EQ(current_text(), "C:\\TEMP");
    EXPECT_EQ(working_directory(), host("c/TEMP"));

    // A CD that names another drive moves that drive only.
    EXPECT_EQ(run("CD d:\\sub").status, COMMAND_OK);
    EXPECT_EQ(working_directory(), host("c/TEMP"));
    EXPECT_EQ(run("CD D:").out, "D:\\Sub\n");
    EXPECT_EQ(run("d:").status, COMMAND_OK);
    EXPECT_EQ(current_text(), "D:\\Sub");
    EXPECT_EQ(working_directory(), host("d/Sub"));
}

// A copy that fails part of the way leaves no partial file, neither under
// the destination's name nor under a temporary one, and an older file of
// that name keeps its content.
TEST_F(Command, FailedWriteLeavesNoPartialCopy)
{
    write_file(host("c/TEMP/big.bin"), std::string(200000, 'x'));
    write_file(host("c/FltSim5/old.bin"), "old");
    struct Case {
        const char* line;
        const char* dest;
        const char* after; // the destination's content afterwards; null: absent
    };
    const Case cases[] = {
        {"COPY big.bin C:\\FltSim5\\scenery", "c/FltSim5/scenery/big.bin", nullptr},
        {"COPY big.bin C:\\FltSim5\\old.bin", "c/FltSim5/old.bin", "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fflush(stdout);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Files may grow to 64 KiB only; past that write fails (EFBIG).
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {65536, 65536};
            setrlimit(RLIMIT_FSIZE, &limit);
            FILE* out = fopen(host("out.txt").c_str(), "w");
            dup2(fileno(out), 1);
            _exit(run_command(c.line));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), COMMAND_FAILED);
        if (c.after)
            EXPECT_EQ(read_file(host(c.dest)), c.after);
        else
            EXPECT_FALSE(file_exists(host(c.dest)));
        // Nothing but old.bin and the two empty directories: no temporary file.
        std::string tree = snapshot(host("c/FltSim5"));
        EXPECT_EQ(std::count(tree.begin(), tree.end(), '\n'), 3) << tree;
        EXPECT_EQ(read_file(host("out.txt")).rfind("Cannot write C:\\FltSim5\\", 0), 0u)
            << read_file(host("out.txt"));
        EXPECT_EQ(read_file(host("c/TEMP/big.bin")).size(), 200000u);
    }
}

// A destination that is a symbolic link, or a file without any write
// permission bit (for root too), is neither written through nor replaced:
// the copy fails with the reason and both stay as they were.
TEST_F(Command, CopyRefusesALinkOrAReadOnlyFileAtTheDestination)
{
    struct Case {
        bool link;
        const char* out;
    };
    const Case cases[] = {
        {true, "Cannot write C:\\FltSim5\\scenery: it is a symbolic link\n"},
        {false, "Cannot write C:\\FltSim5\\scenery: it is read-only\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        fresh_world();
        const std::string dest = host("c/FltSim5/scenery/ReadMe.txt");
        write_file(host("outside.txt"), "outside");
        if (c.link) {
            ASSERT_EQ(symlink(host("outside.txt").c_str(), dest.c_str()), 0);
        } else {
            write_file(dest, "read-only");
            ASSERT_EQ(chmod(dest.c_str(), 0444), 0);
        }
        Ran r = run("COPY ReadMe.txt C:\\FltSim5\\scenery");
        EXPECT_EQ(r.status, COMMAND_FAILED);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(read_file(host("outside.txt")), "outside");
        struct stat st;
        ASSERT_EQ(lstat(dest.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.link);
        EXPECT_EQ(read_file(dest), c.link ? "outside" : "read-only");
        EXPECT_EQ(names_beginning(host("c/FltSim5/scenery"), "ReadMe.txt.~").size(), 0u)
            << "no file left beside it";
    }
}

TEST_F(Command, LongLinesAreTakenWholeOrRefused)
{
    // A line of exactly COMMAND_LINE_MAX characters runs; one more is
    // refused without running a cut version of it.
    std::string line = "COPY readme.txt C:\\FltSim5\\" + std::string(200, 'N') + ".txt";
    line += std::string(COMMAND_LINE_MAX - line.size(), ' ');
    ASSERT_EQ(line.size(), (size_t)COMMAND_LINE_MAX);
    EXPECT_EQ(run(line).status, COMMAND_OK);
    EXPECT_EQ(read_file(host("c/FltSim5/" + std::string(200, 'N') + ".txt")), "hello");

    Ran r = run("DEL readme.txt" + std::string(COMMAND_LINE_MAX - 14, ' ') + "x");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "Command line too long: 1025 characters, at most 1024 are taken\n");
    EXPECT_EQ(read_file(host("c/TEMP/ReadMe.txt")), "hello");
}

TEST_F(Command, NoHostShellSeesTheLine)
{
    write_file(host("c/TEMP/FS.BAT"), "@echo off\r\n");
    stand_in_dosbox();
    const char* lines[] = {
        "fs;touch HACKED",
        "fs && touch HACKED",
        "$(touch HACKED)",
        "`touch HACKED`",
        "COPY readme.txt $(touch${IFS}HACKED)", // copies to a file of that name
        "DEL `touch HACKED`",
        "CD ;touch HACKED",
    };
    for (const char* l : lines) {
        SCOPED_TRACE(l);
        run(l);
        EXPECT_FALSE(file_exists(host("c/TEMP/HACKED")));
        EXPECT_FALSE(file_exists(host("c/HACKED")));
        EXPECT_FALSE(file_exists(host("dosbox.log"))) << "DOSBox was not to be started";
    }
    EXPECT_EQ(read_file(host("c/TEMP/ReadMe.txt")), "hello");
}

TEST_F(Command, ProgramsRunInDosbox)
{
    std::string d_root = world_map_drive(w, 'd', "d drive");
    world_map_drive(w, 'z', "z");
    stand_in_dosbox();
    struct Case {
        std::vector<std::string> files; // in C:\FltSim5
        const char* typed;
        const char* run; // the last command before "exit"
    };
    const Case cases[] = {
        {{"FS.BAT"}, "fs", "call fs"},
        {{"fs.bat"}, "FS", "call FS"},
        {{"FS.BAT", "FS.EXE"}, "fs", "fs"},
        {{"FS.BAT", "FS.EXE", "FS.COM"}, "Fs", "Fs"},
        {{"FS.BAT", "FS.EXE"}, "fs.bat", "call fs.bat"},
        {{"Game.exe"}, "GAME.EXE", "GAME.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const char* f : {"FS.BAT", "fs.bat", "FS.EXE", "FS.COM", "Game.exe"})
            unlink(host(std::string("c/FltSim5/") + f).c_str());
        for (const std::string& f : c.files)
            write_file(host("c/FltSim5/" + f), "x");
        unlink(host("dosbox.log").c_str());
        enter("c/FltSim5");
        EXPECT_EQ(run(c.typed).status, COMMAND_OK);
        std::vector<std::string> expected = {
            "-noautoexec",
            "-c", "mount C \"" + host("c") + "\"",
            "-c", "mount D \"" + host("d drive") + "\"",
            "-c", "C:",
            "-c", "cd \\FltSim5",
            "-c", c.run,
            "-c", "exit",
        };
        EXPECT_EQ(lines_of(read_file(host("dosbox.log"))), expected);
    }

    // From the drive's root, and after a change of drive.
    enter("c");
    EXPECT_EQ(run("D:").status, COMMAND_OK);
    make_dirs(d_root + "/Sim");
    write_file(d_root + "/Sim/FS.BAT", "x");
    EXPECT_EQ(run("cd sim").status, COMMAND_OK);
    EXPECT_EQ(run("fs").status, COMMAND_OK);
    std::vector<std::string> log = lines_of(read_file(host("dosbox.log")));
    ASSERT_EQ(log.size(), 13u);
    EXPECT_EQ(log[6], "D:");
    EXPECT_EQ(log[8], "cd \\Sim");
}

// A directory with a name that is not 8.3 has no name of ours in DOSBox:
// it is mounted under the highest free letter and the program started
// there. Directories of 8.3 names keep the usual "cd".
TEST_F(Command, DirectoriesDosboxCannotNameAreMounted)
{
    stand_in_dosbox();
    struct Case {
        const char* directory; // below C:\, host and DOS name alike
        bool short_names;
    };
    const Case cases[] = {
        {"FltSim5", true},        {"FS5.V1", true},           {"Sim-1_~$", true},
        {"FlightSim5", false},    {"My Games/FltSim5", false}, {"FltSim5.Long", false},
        {"A.B.C", false},         {"FltSim5/Scenery.Files", false}, {"Sim+1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        make_dirs(host(std::string("c/") + c.directory));
        write_file(host(std::string("c/") + c.directory + "/FS.BAT"), "x");
        enter(std::string("c/") + c.directory);
        unlink(host("dosbox.log").c_str());
        EXPECT_EQ(run("fs").status, COMMAND_OK);
        std::string dos = std::string("\\") + c.directory;
        std::replace(dos.begin(), dos.end(), '/', '\\');
        std::vector<std::string> expected = {
            "-noautoexec",
            "-c", "mount C \"" + host("c") + "\"",
            "-c", "mount D \"" + host("d") + "\"",
        };
        std::vector<std::string> reach = {"-c", "C:", "-c", "cd " + dos};
        if (!c.short_names)
            reach = {"-c", "mount Y \"" + host(std::string("c/") + c.directory) + "\"", "-c", "Y:"};
        expected.insert(expected.end(), reach.begin(), reach.end());
        for (const char* tail : {"-c", "call fs", "-c", "exit"})
            expected.push_back(tail);
        EXPECT_EQ(lines_of(read_file(host("dosbox.log"))), expected);
    }

    // With every letter but Z mapped, no letter is left: one line says so,
    // and DOSBox is not started.
    for (char letter = 'A'; letter <= 'Y'; letter++)
        if (letter != 'C' && letter != 'D')
            world_map_drive(w, letter, std::string("drive-") + letter);
    enter("c/FlightSim5");
    unlink(host("dosbox.log").c_str());
    Ran r = run("fs");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "Cannot run fs: DOSBox cannot name C:\\FlightSim5, and no drive letter is free\n");
    EXPECT_FALSE(file_exists(host("dosbox.log")));
}

// Without a display DOSBox is not started: one line names the program and
// gives the command that starts it, quoted for a shell.
TEST_F(Command, WithoutADisplayTheCommandIsShown)
{
    stand_in_dosbox();
    unsetenv("SDL_VIDEODRIVER");
    make_dirs(host("c/Flight's Sim"));
    write_file(host("c/Flight's Sim/fs.bat"), "x");
    enter("c/Flight's Sim");
    Ran r = run("FS");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "fs.bat needs DOSBox in a graphical session; from a desktop, run: " +
                         host("bin/dosbox") + " -noautoexec -c 'mount C \"" + host("c") +
                         "\"' -c 'mount D \"" + host("d") + "\"' -c 'mount Y \"" +
                         host("c/Flight'\\''s Sim") + "\"' -c Y: -c 'call FS' -c exit\n");
    EXPECT_FALSE(file_exists(host("dosbox.log")));
}

TEST_F(Command, ProgramStatusAndSilencing)
{
    write_file(host("c/TEMP/FS.BAT"), "x");
    // A stand-in that talks and fails.
    stand_in_dosbox("#!/bin/sh\necho from-dosbox\nexit 3\n");
    Ran r = run("fs");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    // What DOSBox itself writes goes to its log below HOME, which one line
    // names, never into the installer's standard output.
    const std::string log = w.root + "/.local/state/hlvinstl/dosbox.log";
    EXPECT_EQ(r.out, "DOSBox's output goes to " + log +
                         "\nDOSBox ended with a failure running FS.BAT\n");
    EXPECT_EQ(read_file(log), "from-dosbox\n");
    r = run("fs >NUL");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "");
    r = run("fs now");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "Too many parameters\n");
}

TEST_F(Command, WithoutDosboxOnPathOneClearLine)
{
    write_file(host("c/TEMP/FS.BAT"), "x");
    make_dirs(host("empty"));
    // A dosbox in a relative PATH entry (here the current directory) is
    // passed over.
    write_file(host("c/TEMP/dosbox"), "#!/bin/sh\ntouch RAN\n");
    ASSERT_EQ(chmod(host("c/TEMP/dosbox").c_str(), 0755), 0);
    setenv("PATH", (host("empty") + ":.::").c_str(), 1);
    Ran r = run("fs");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "FS.BAT is a DOS program and needs DOSBox, which is not installed "
                     "(Debian package dosbox)\n");
    EXPECT_FALSE(file_exists(host("c/TEMP/RAN")));
}

TEST_F(Command, ProgramOnNoMountableDrive)
{
    stand_in_dosbox();
    make_dirs(host("outside"));
    write_file(host("outside/FS.BAT"), "x");
    enter("outside");
    Ran r = run("fs");
    EXPECT_EQ(r.status, COMMAND_FAILED);
    EXPECT_EQ(r.out, "Cannot run fs in DOSBox: the current directory is on no drive that "
                     "DOSBox can mount\n");
    EXPECT_FALSE(file_exists(host("dosbox.log")));
    // There is no DOS text for this directory: CD shows the host's.
    EXPECT_EQ(run("CD").out, host("outside") + "\n");
}

TEST_F(Command, RealDosboxRunsTheBatchFile)
{
    if (access("/usr/bin/dosbox", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/dosbox is not installed (Debian package dosbox)";
    // DOSBox always ends with status 0: what counts is the file FS.BAT writes.
    write_file(host("c/FltSim5/FS.BAT"), "@echo off\r\necho flown> RESULT.TXT\r\n");
    stand_in_dosbox("#!/bin/sh\nexec /usr/bin/timeout 60 /usr/bin/dosbox \"$@\" >/dev/null 2>&1\n");
    setenv("HOME", base.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(run("cd \\").status, COMMAND_OK);
    EXPECT_EQ(run("C:\\").status, COMMAND_OK);
    EXPECT_EQ(run("cd FltSim5").status, COMMAND_OK);
    run("fs");
    char found[HOST_PATH_SIZE];
    ASSERT_TRUE(find_in_current_directory("result.txt", found, sizeof found));
    std::string text = read_file(host("c/FltSim5/") + found);
    EXPECT_EQ(text.substr(0, 5), "flown");
}

} // namespace
