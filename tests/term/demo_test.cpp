// The README's run command, run as a newcomer runs it: the first command of
// the README's Quick start, typed from a subdirectory of the clone into a
// shell in an 80x25 pseudo-terminal, answered with Enter at both screens and
// both questions and q at the launch prompt. The demo world must then hold
// the placed files, and the command must say where the world is.
//
// The command builds in a fresh build directory (HLV_BUILD_DIR) so that it
// never touches the binaries of the test run, and makes its world under the
// test's own TMPDIR, where the test finds it.
#include <dirent.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "vt_screen.h"
#include "world.h"

namespace {

// The first line of the first fenced code block of the Quick start section.
std::string readme_run_command()
{
    std::string readme = read_file(std::string(HLV_SOURCE_DIR) + "/README.md");
    size_t section = readme.find("\n## Quick start");
    if (section == std::string::npos)
        return "";
    size_t fence = readme.find("\n```", section);
    if (fence == std::string::npos)
        return "";
    size_t start = readme.find('\n', fence + 1);
    if (start == std::string::npos)
        return "";
    start++;
    size_t end = readme.find('\n', start);
    return readme.substr(start, end - start);
}

// The line of the report after the run that lists `file` with its size.
std::string report_line(const std::string& output, const std::string& file)
{
    size_t at = 0;
    while ((at = output.find(file + " ", at)) != std::string::npos) {
        size_t start = output.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = output.find_first_of("\r\n", at);
        std::string line = output.substr(start, end - start);
        if (line.find(" bytes") != std::string::npos)
            return line;
        at += file.size();
    }
    return "";
}

// However the test ends: the command is stopped, then the scratch directory
// (its build and its demo world) removed.
struct ScratchGuard {
    World* world;
    ~ScratchGuard() { world_remove(*world); }
};
struct TermGuard {
    TermRun* run;
    ~TermGuard() { term_stop(run); }
};

// A step of the session: wait until the screen shows `text`, then type.
struct SessionStep {
    const char* text;
    const char* keys;
};

const SessionStep SESSION[] = {
    {"Press <ENTER> to continue...", "\r"},                   // welcome
    {"System Requirements:", "\r"},                           // requirements
    {"Enter desired drive or press ENTER to accept default: ", "\r"},
    {"Enter change or press ENTER to accept default: ", "\r"},
    {"Do you want to start Fltsim or Quit [Y/Q]: ", "q\r"},
};

// The build runs before the first screen; every later screen follows a key.
const int FIRST_SCREEN_TIMEOUT_MS = 250000;
const int SCREEN_TIMEOUT_MS = 20000;

} // namespace

TEST(Demo, ReadmeRunCommandInstallsIntoTheDemoWorld)
{
    std::string command = readme_run_command();
    ASSERT_NE(command.find("scripts/run.sh"), std::string::npos)
        << "the Quick start's first command: " << command;

    World scratch = world_create();
    ScratchGuard guard{&scratch};
    TermOptions options;
    options.argv = {"/bin/sh", "-c", command};
    options.cwd = std::string(HLV_SOURCE_DIR) + "/tests";
    // A TMPDIR with a blank: the lines printed at the end still work in a
    // shell.
    const std::string tmpdir = scratch.root + "/tmp dir";
    make_dirs(tmpdir);
    options.env = {"HLV_BUILD_DIR=" + scratch.root + "/build", "TMPDIR=" + tmpdir};
    TermRun t;
    TermGuard term_guard{&t};
    ASSERT_TRUE(term_start(&t, options));

    int timeout = FIRST_SCREEN_TIMEOUT_MS;
    for (const SessionStep& step : SESSION) {
        ASSERT_TRUE(term_wait_text(&t, step.text, timeout))
            << "waiting for \"" << step.text << "\"\n"
            << term_dump(&t) << "\nlast output:\n"
            << t.output.substr(t.output.size() > 2000 ? t.output.size() - 2000 : 0);
        term_settle(&t);
        term_type(&t, step.keys);
        timeout = SCREEN_TIMEOUT_MS;
    }
    ASSERT_TRUE(term_wait_exit(&t, SCREEN_TIMEOUT_MS)) << term_dump(&t);
    EXPECT_EQ(term_exit_code(&t), 0) << t.output;

    std::vector<std::string> worlds = names_beginning(tmpdir, "hlv-demo.");
    ASSERT_EQ(worlds.size(), 1u) << t.output;
    std::string world = tmpdir + "/" + worlds[0];
    std::string c = world + "/c";

    // The placed files are the sample package's own bytes: the order form and
    // the situation file as kept in samples/, the scenery file as the build
    // that the command ran generated it.
    const std::string samples = std::string(HLV_SOURCE_DIR) + "/samples/";
    const std::string scenery = scratch.root + "/build/samples/OSTREL.SC1";
    ASSERT_TRUE(file_exists(scenery));
    for (const char* placed : {"/FltSim5/scenery/OSTREL.SC1", "/FltSim5/situatio/OSTREL3.STN",
                               "/TEMP/HLVFORM.DAT"})
        EXPECT_TRUE(file_exists(c + placed)) << placed;
    EXPECT_EQ(read_file(c + "/FltSim5/scenery/OSTREL.SC1"), read_file(scenery));
    EXPECT_EQ(read_file(c + "/FltSim5/situatio/OSTREL3.STN"), read_file(samples + "OSTREL3.STN"));
    EXPECT_EQ(read_file(c + "/TEMP/HLVFORM.DAT"), read_file(samples + "HLVFORM.DAT"));
    EXPECT_FALSE(file_exists(c + "/TEMP/OSTREL.SC1"));
    EXPECT_FALSE(file_exists(c + "/TEMP/OSTREL3.STN"));
    EXPECT_FALSE(file_exists(c + "/TEMP/tmp.hlv"));
    EXPECT_EQ(read_file(c + "/FltSim5/FS.BAT"),
              read_file(std::string(HLV_SOURCE_DIR) + "/samples/demo/FS.BAT"));

    // The report after the run: the world's files, those the installer wrote
    // marked, and the line that removes the world.
    const char* const MARK = "<- written by the installer";
    const struct {
        const char* file;
        bool written;
    } REPORTED[] = {
        {"OSTREL.SC1", true},  {"OSTREL3.STN", true}, {"HLVFORM.DAT", true},
        {INSTALLER_FILE, false}, {"FS.BAT", false},
    };
    for (const auto& r : REPORTED) {
        std::string line = report_line(t.output, r.file);
        ASSERT_FALSE(line.empty()) << r.file << " is not in the report:\n" << t.output;
        EXPECT_EQ(line.find(MARK) != std::string::npos, r.written) << line;
    }
    EXPECT_NE(t.output.find("rm -rf '" + world + "'"), std::string::npos) << t.output;
    EXPECT_NE(t.output.find("cd '" + c + "'"), std::string::npos) << t.output;
}
