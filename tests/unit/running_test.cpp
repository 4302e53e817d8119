// What may happen to a run while it works: a second run in the same
// directory, the working directory renamed under it, the installer file
// changed after its check, and the ending signals at each stage of an
// entry. The run is started in the background with its answers held back
// (it waits at the first screen) or given at once; a run that must stand
// still in the middle of its work stops itself (SIGSTOP, by the shim
// tests/shims/stop_after_write.c) after its first write to the file of
// that moment, so that the moment cannot pass before the test acts.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "os/streams.h"
#include "test_text.h"
#include "world.h"

namespace {


// One installer run in the background, in its own session (no terminal),
// its output in files beside the world.
struct Background {
    pid_t pid = -1;
    int input = -1;
    std::string tag = "run"; // names its output files
    std::string out_path, err_path;

    // From `cwd` (the site's C:\TEMP when empty), with the "NAME=value"
    // entries of `env` set; a `file_size_limit` of 0 or more is set with
    // SIGXFSZ at its default, as a shell's ulimit -f.
    void start(const SimSite& site, const std::string& cwd = "", long long file_size_limit = -1,
               const std::vector<std::string>& env = {})
    {
        out_path = site.world.root + "/" + tag + ".out";
        err_path = site.world.root + "/" + tag + ".err";
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setsid();
            int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in[0], 0);
            dup2(out, 1);
            dup2(err, 2);
            close(in[0]);
            close(in[1]);
            if (chdir((cwd.empty() ? site.cwd : cwd).c_str()) != 0)
                _exit(126);
            setenv("WINEPREFIX", site.world.prefix.c_str(), 1);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            child_as_shell_starts(file_size_limit);
            std::string program = built("hlvinstl");
            execl(program.c_str(), program.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(in[0]);
        input = in[1];
    }

    // The answers, all at once; a run that has ended already (refused at
    // start-up) reads none, and its closed input is no failure.
    void answer(const std::string& text)
    {
        signal(SIGPIPE, SIG_IGN);
        ssize_t n = write(input, text.data(), text.size());
        ASSERT_TRUE(n == (ssize_t)text.size() || (n < 0 && errno == EPIPE)) << strerror(errno);
        close(input);
        input = -1;
    }

    // The exit status, or 128 + the signal that ended the run.
    int wait_end()
    {
        if (input >= 0)
            close(input);
        input = -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        pid = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }

    std::string out() const { return read_file(out_path); }
    std::string err() const { return read_file(err_path); }

    ~Background()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (input >= 0)
            close(input);
    }
};

// Polls (every 100 microseconds, for at most 60 s) until `moment` holds.
bool wait_for(const std::function<bool()>& moment)
{
    for (int i = 0; i < 600000; i++) {
        if (moment())
            return true;
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The run waits at the first screen once its transcript has begun.
bool at_first_screen(const Background& run)
{
    return wait_for([&] { return !run.err().empty(); });
}

const std::string& FORM = sample_form();
const std::string& SCENERY = sample_scenery();
const std::string& SITUATION = sample_situation();

// ---- two runs in one directory -----------------------------------------

// The first run holds the directory from start-up on: while it waits at
// its first screen, and while it is stopped in the middle of a copy. The
// second says so in one line, with status 1, and writes nothing.
TEST(TwoRuns, OnlyOneWorksInADirectory)
{
    for (bool stop_mid_copy : {false, true}) {
        SCOPED_TRACE(stop_mid_copy ? "stopped in the middle of a copy" : "at the first screen");
        // More than one write buffer, so that the copy stops half done.
        const std::string big = varied_bytes(4 * STREAM_BUFFER_SIZE, 4);
        SimSite site = installer_site(installer_file({literal_entry("BIG.SC1", big),
                                                      literal_entry("OSTREL3.STN", SITUATION)}));
        Background first;
        first.start(site, "", -1,
                    stop_mid_copy ? stop_after_write({site.scenery + "/BIG.SC1.~"})
                                  : std::vector<std::string>{});
        ASSERT_TRUE(at_first_screen(first));
        if (stop_mid_copy) {
            first.answer(DEFAULT_ANSWERS);
            int ended = 0;
            ASSERT_TRUE(wait_stopped(first.pid, &ended)) << ended << first.err();
            ASSERT_EQ(names_beginning(site.scenery, "BIG.SC1.~").size(), 1u);
        }
        const std::string before = snapshot(site.world.root);
        RunResult second = site_run(site, {}, DEFAULT_ANSWERS);
        EXPECT_EQ(second.status, 1);
        // The one line, and nothing drawn (the transcript would be there).
        EXPECT_EQ(second.err, "Another installer is at work in this directory; nothing was done.\n");
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(snapshot(site.world.root), before) << "the second run wrote";
        if (stop_mid_copy)
            ASSERT_EQ(kill(first.pid, SIGCONT), 0);
        else
            first.answer(DEFAULT_ANSWERS);
        EXPECT_EQ(first.wait_end(), 0) << first.out() << first.err();
        EXPECT_SAME_BYTES(read_file(site.scenery + "/BIG.SC1"), big);
        EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
    }
}

// Two runs started at the same moment, with their answers given: exactly
// one installs, the other says so and ends with status 1. Each run stops
// itself at its first write of the staged payload, so the one that works
// stands still holding the directory until the other has ended; were both
// let in, both would stop there.
TEST(TwoRuns, StartedTogetherExactlyOneInstalls)
{
    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE(round);
        const std::string big = varied_bytes(70000, 7);
        SimSite site = installer_site(installer_file({literal_entry("BIG.SC1", big),
                                                      literal_entry("OSTREL3.STN", SITUATION)}));
        const std::vector<std::string> stop = stop_after_write({site.cwd + "/tmp.hlv"});
        Background a, b;
        b.tag = "second";
        a.start(site, "", -1, stop);
        b.start(site, "", -1, stop);
        a.answer(DEFAULT_ANSWERS);
        b.answer(DEFAULT_ANSWERS);
        // Until each run has stopped or ended: 0 running, 1 stopped, 2 ended.
        // Each is waited for in turn: a stopped run stays stopped.
        int state[2] = {0, 0}, status[2] = {-1, -1};
        Background* runs[2] = {&a, &b};
        for (int i = 0; i < 2; i++) {
            int st = -1;
            if (wait_stopped(runs[i]->pid, &st)) {
                state[i] = 1;
            } else if (st != -1) {
                state[i] = 2;
                status[i] = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
                runs[i]->pid = -1;
            }
        }
        EXPECT_EQ(state[0] + state[1], 3) << "one run stopped at its work, the other ended";
        for (int i = 0; i < 2; i++) {
            if (state[i] == 1) {
                ASSERT_EQ(kill(runs[i]->pid, SIGCONT), 0);
                status[i] = runs[i]->wait_end();
            }
        }
        EXPECT_EQ(std::min(status[0], status[1]), 0);
        EXPECT_EQ(std::max(status[0], status[1]), 1);
        EXPECT_EQ((status[0] ? a : b).err(),
                  "Another installer is at work in this directory; nothing was done.\n");
        EXPECT_SAME_BYTES(read_file(site.scenery + "/BIG.SC1"), big);
        EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
    }
}

// A run killed outright leaves no lock: the next one installs in full, and
// no file of the lock is left anywhere.
TEST(TwoRuns, AKilledRunNeverBlocksTheNext)
{
    SimSite site = installer_site(sample_installer());
    const std::string before = snapshot(site.drive);
    {
        Background killed;
        killed.start(site);
        ASSERT_TRUE(at_first_screen(killed));
        ASSERT_EQ(kill(killed.pid, SIGKILL), 0);
        EXPECT_EQ(killed.wait_end(), 128 + SIGKILL);
    }
    EXPECT_EQ(snapshot(site.drive), before) << "a file left by the killed run";
    RunResult next = site_run(site, {}, DEFAULT_ANSWERS);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_SAME_BYTES(read_file(site.scenery + "/OSTREL.SC1"), SCENERY);
}

// ---- the working directory swapped while the run waits -----------------

TEST(WhileItWaits, TheRunStaysInTheDirectoryItStartedIn)
{
    SimSite site = installer_site(sample_installer());
    Background run;
    run.start(site);
    ASSERT_TRUE(at_first_screen(run));
    const std::string moved = site.drive + "/TEMP.OLD";
    ASSERT_EQ(rename(site.cwd.c_str(), moved.c_str()), 0);
    make_dirs(site.cwd);
    write_file(site.cwd + "/OSTREL.SC1", "foreign");
    run.answer(DEFAULT_ANSWERS);
    EXPECT_EQ(run.wait_end(), 0) << run.out() << run.err();
    EXPECT_SAME_BYTES(read_file(site.scenery + "/OSTREL.SC1"), SCENERY);
    EXPECT_SAME_BYTES(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
    EXPECT_SAME_BYTES(read_file(moved + "/HLVFORM.DAT"), FORM);
    EXPECT_FALSE(file_exists(moved + "/OSTREL.SC1")) << "extracted copy deleted there";
    EXPECT_EQ(read_file(site.cwd + "/OSTREL.SC1"), "foreign");
    EXPECT_EQ(names_beginning(site.cwd, "O"), std::vector<std::string>{"OSTREL.SC1"});
    EXPECT_EQ(names_beginning(site.cwd, "").size(), 3u) << "., .. and the foreign file alone";
}

// ---- the installer file changed after its check ------------------------

// One byte of the scenery entry's payload changed in place while the first
// screen waits (the size stays): no entry is placed or left under its name.
TEST(WhileItWaits, AChangedInstallerFileIsNotInstalled)
{
    const std::string file = sample_installer();
    SimSite site = installer_site(file);
    Background run;
    run.start(site);
    ASSERT_TRUE(at_first_screen(run));
    int fd = open((site.cwd + "/" + INSTALLER_FILE).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t at = (off_t)file.size() - 100; // inside the last payload's literals
    ASSERT_EQ(pwrite(fd, "!", 1, at), 1);
    ASSERT_EQ(close(fd), 0);
    run.answer(DEFAULT_ANSWERS);
    EXPECT_EQ(run.wait_end(), 1);
    const std::string out = run.out();
    EXPECT_NE(out.find("Error expanding OSTREL3.STN: the installer file changed after it was "
                       "checked\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(file_exists(site.situatio + "/OSTREL3.STN"));
    EXPECT_FALSE(file_exists(site.scenery + "/OSTREL.SC1"));
    EXPECT_EQ(names_beginning(site.cwd, "").size(), 3u) << "., .. and the installer file";
    EXPECT_NE(run.err().find("Installation incomplete."), std::string::npos);
}

// ---- an expansion larger than the disk ---------------------------------

TEST(BeforeWriting, AnExpansionLargerThanTheFreeSpaceIsRefused)
{
    SimSite site = sim_site_create();
    struct statvfs fs;
    ASSERT_EQ(statvfs(site.cwd.c_str(), &fs), 0);
    const unsigned long long free_bytes = (unsigned long long)fs.f_bavail * fs.f_frsize;
    const unsigned codes = (unsigned)(free_bytes >> 28) + 2;
    ASSERT_LT(codes, 65536u) << "a file system of more than 16 TiB free";
    const std::string payload = quarter_gigabyte_codes(codes);
    write_file(site.cwd + "/" + INSTALLER_FILE,
               installer_file({literal_entry("HLVFORM.DAT", FORM),
                               FixtureEntry{"BIG.SC1", payload, (int32_t)payload.size()}}));
    const std::string before = snapshot(site.drive);
    RunResult r = site_run(site, {}, DEFAULT_ANSWERS);
    EXPECT_EQ(r.status, 1);
    // The copy is written beside the extracted file, on the same disk.
    const std::string line = "Nothing was installed: the installation needs ";
    ASSERT_EQ(r.out.rfind(line, 0), 0u) << r.out;
    EXPECT_GE(std::stoull(r.out.substr(line.size())), 2 * ((unsigned long long)codes << 28)) << r.out;
    EXPECT_NE(r.out.find(" bytes on the disk of the current directory, and it has "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(snapshot(site.drive), before) << "nothing is staged or written";
    EXPECT_NE(r.err.find("Installation incomplete."), std::string::npos) << r.err;
}

// ---- interrupts ---------------------------------------------------------

enum Stage { STAGING, EXPANSION, COPY };

struct Interrupt {
    const char* label;
    int sig;
    Stage stage;
    bool in_scenery; // run inside the scenery directory, over an installed file
};

const Interrupt INTERRUPTS[] = {
    {"SIGINT while staging", SIGINT, STAGING, false},
    {"SIGTERM while staging", SIGTERM, STAGING, false},
    {"SIGHUP while staging", SIGHUP, STAGING, false},
    {"SIGINT while expanding", SIGINT, EXPANSION, false},
    {"SIGTERM while expanding", SIGTERM, EXPANSION, false},
    {"SIGHUP while expanding", SIGHUP, EXPANSION, false},
    {"SIGINT while copying", SIGINT, COPY, false},
    {"SIGTERM while copying", SIGTERM, COPY, false},
    {"SIGHUP while copying", SIGHUP, COPY, false},
    {"SIGINT while staging in the scenery", SIGINT, STAGING, true},
    {"SIGTERM while expanding in the scenery", SIGTERM, EXPANSION, true},
    {"SIGHUP while expanding in the scenery", SIGHUP, EXPANSION, true},
    {"SIGPIPE while staging", SIGPIPE, STAGING, false},
    {"SIGPIPE while expanding", SIGPIPE, EXPANSION, false},
    {"SIGPIPE while copying", SIGPIPE, COPY, false},
    {"SIGPIPE while expanding in the scenery", SIGPIPE, EXPANSION, true},
};

// Every name in a directory that is a temporary file of the installer.
std::vector<std::string> temporary_files(const std::string& dir)
{
    std::vector<std::string> found = names_beginning(dir, "tmp.hlv");
    for (const std::string& n : names_beginning(dir, ""))
        if (n.find(".~") != std::string::npos)
            found.push_back(n);
    return found;
}

long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The run stops itself after its first write of the stage's file; the
// entry spans several write buffers, so that the file is then part-written.
TEST(Interrupts, NothingHalfDoneLooksInstalledAndNothingOldIsLost)
{
    const std::string big = varied_bytes(4 * STREAM_BUFFER_SIZE, 5);
    const std::string old_install = "the complete older install";
    for (const Interrupt& c : INTERRUPTS) {
        SCOPED_TRACE(c.label);
        SimSite site = sim_site_create();
        const std::string cwd = c.in_scenery ? site.scenery : site.cwd;
        write_file(cwd + "/" + INSTALLER_FILE,
                   installer_file({literal_entry("BIG.SC1", big),
                                   literal_entry("OSTREL3.STN", SITUATION)}));
        if (c.in_scenery)
            write_file(site.scenery + "/BIG.SC1", old_install);
        const std::string watched = c.stage == COPY ? site.scenery : cwd;
        auto at_stage = [&] {
            std::vector<std::string> beside = names_beginning(watched, "BIG.SC1.~");
            long long staged = file_size(cwd + "/tmp.hlv");
            if (c.stage == STAGING)
                return beside.empty() && staged > 0 && staged < (long long)big.size();
            return beside.size() == 1 && file_size(watched + "/" + beside[0]) > 0 &&
                   file_size(watched + "/" + beside[0]) < (long long)big.size();
        };
        const std::string file = c.stage == STAGING ? cwd + "/tmp.hlv" : watched + "/BIG.SC1.~";
        Background run;
        run.start(site, cwd, -1, stop_after_write({file}));
        run.answer(DEFAULT_ANSWERS);
        int ended = 0;
        ASSERT_TRUE(wait_stopped(run.pid, &ended)) << ended << run.out() << run.err();
        ASSERT_TRUE(at_stage()) << "stopped elsewhere than at the stage";
        ASSERT_EQ(kill(run.pid, c.sig), 0);
        ASSERT_EQ(kill(run.pid, SIGCONT), 0);
        EXPECT_EQ(run.wait_end(), 128 + c.sig);

        for (const std::string& dir : {cwd, site.scenery, site.situatio})
            EXPECT_EQ(temporary_files(dir), std::vector<std::string>{}) << dir;
        const std::string placed = site.scenery + "/BIG.SC1";
        if (c.in_scenery) {
            EXPECT_EQ(read_file(placed), old_install) << "the older file is lost";
        } else {
            EXPECT_FALSE(file_exists(placed)) << "a placed file before its copy ended";
        }
        if (!c.in_scenery && file_exists(cwd + "/BIG.SC1")) {
            EXPECT_TRUE(c.stage == COPY && read_file(cwd + "/BIG.SC1") == big)
                << "an extracted file before its expansion ended";
        }
        EXPECT_FALSE(file_exists(site.situatio + "/OSTREL3.STN"));

        RunResult again = run_program({built("hlvinstl")}, cwd, &site.world, DEFAULT_ANSWERS);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_SAME_BYTES(read_file(placed), big);
        EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
    }
}

// A file size limit (ulimit -f) with SIGXFSZ at its default: a write error
// with its reason, not a killed run, and nothing cut short is left.
TEST(Interrupts, AFileSizeLimitIsAWriteErrorWithItsReason)
{
    SimSite site = installer_site(installer_file({literal_entry("BIG.SC1", varied_bytes(300000, 6)),
                                                  literal_entry("OSTREL3.STN", SITUATION)}));
    Background run;
    run.start(site, "", 200000);
    run.answer(DEFAULT_ANSWERS);
    EXPECT_EQ(run.wait_end(), 1);
    EXPECT_NE(run.out().find("File too large"), std::string::npos) << run.out();
    EXPECT_FALSE(file_exists(site.cwd + "/BIG.SC1"));
    EXPECT_FALSE(file_exists(site.scenery + "/BIG.SC1"));
    EXPECT_EQ(temporary_files(site.cwd), std::vector<std::string>{});
    EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION);
}

} // namespace
