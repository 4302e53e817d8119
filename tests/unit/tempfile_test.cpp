// Temporary files: what stands under a name is replaced, never written
// through, refused where asked, and an ending signal removes every file in
// the making while files finished before it stay, and a signal held back
// ends the run when it is released.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/tempfile.h"
#include "world.h"

namespace {

struct TempDir {
    World w = world_create();
    std::string dir = w.root + "/d";
    TempDir() { make_dirs(dir); }
    ~TempDir() { world_remove(w); }
    std::string at(const char* name) const { return dir + "/" + name; }
};

bool write_fd(int fd, const std::string& bytes)
{
    bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    return close(fd) == 0 && ok;
}

// Names in the directory, one per line, sorted: no stray temporary file.
std::string names(const std::string& dir)
{
    std::vector<std::string> all;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            all.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(all.begin(), all.end());
    std::string out;
    for (const std::string& n : all)
        out += n + "\n";
    return out;
}

// What stands under the final name before the file is written there.
enum Planted { NOTHING, OLD_FILE, HARD_LINK, FIFO, SYMLINK, DIRECTORY };

struct PlantCase {
    const char* label;
    Planted planted;
    int how;
    int error; // 0: the new file takes the name
};

const PlantCase PLANT_CASES[] = {
    {"nothing, beside", NOTHING, TEMP_BESIDE, 0},
    {"an older file, beside", OLD_FILE, TEMP_BESIDE, 0},
    {"a hard link, beside", HARD_LINK, TEMP_BESIDE, 0},
    {"a FIFO, beside", FIFO, TEMP_BESIDE, 0},
    {"a symbolic link, beside", SYMLINK, TEMP_BESIDE, 0},
    {"a symbolic link, beside, refused", SYMLINK, TEMP_BESIDE | TEMP_REFUSE_LINK, ELOOP},
    {"a directory, beside", DIRECTORY, TEMP_BESIDE, EISDIR},
    {"an older file, replaced", OLD_FILE, TEMP_REPLACE, 0},
    {"a hard link, replaced", HARD_LINK, TEMP_REPLACE, 0},
    {"a FIFO, replaced", FIFO, TEMP_REPLACE, 0},
    {"a symbolic link, replaced, refused", SYMLINK, TEMP_REPLACE | TEMP_REFUSE_LINK, ELOOP},
    {"a directory, replaced", DIRECTORY, TEMP_REPLACE, EISDIR},
};

TEST(TempFile, WhatStandsUnderTheNameIsReplacedOrRefusedNeverWrittenThrough)
{
    for (const PlantCase& c : PLANT_CASES) {
        SCOPED_TRACE(c.label);
        TempDir t;
        const std::string out = t.at("OUT.SC1"), victim = t.w.root + "/victim";
        write_file(victim, "the user's file");
        int planted = 0;
        switch (c.planted) {
        case NOTHING: break;
        case OLD_FILE: write_file(out, "older"); break;
        case HARD_LINK: planted = link(victim.c_str(), out.c_str()); break;
        case FIFO: planted = mkfifo(out.c_str(), 0666); break;
        case SYMLINK: planted = symlink(victim.c_str(), out.c_str()); break;
        case DIRECTORY: make_dirs(out); break;
        }
        ASSERT_EQ(planted, 0);
        const std::string before = snapshot(t.dir);

        int fd = temp_create(TEMP_ENTRY, out.c_str(), c.how);
        if (c.error) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_EQ(snapshot(t.dir), before) << "nothing changed";
        } else {
            ASSERT_GE(fd, 0) << strerror(errno);
            ASSERT_TRUE(write_fd(fd, "new"));
            if (c.how & TEMP_REPLACE) {
                temp_remove(TEMP_ENTRY); // the staging file's end
                EXPECT_FALSE(file_exists(out));
            } else {
                if (c.planted == OLD_FILE) {
                    EXPECT_EQ(read_file(out), "older") << "kept until the new one is whole";
                }
                int unsynced = -1;
                ASSERT_TRUE(temp_commit(TEMP_ENTRY, out.c_str(), &unsynced)) << strerror(errno);
                EXPECT_EQ(unsynced, 0) << "the directory was synced";
                struct stat st;
                ASSERT_EQ(lstat(out.c_str(), &st), 0);
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(read_file(out), "new");
            }
            EXPECT_EQ(names(t.dir), c.how & TEMP_REPLACE ? "" : "OUT.SC1\n");
        }
        EXPECT_EQ(read_file(victim), "the user's file");
    }
}

TEST(TempFile, AFailedFileIsRemovedAndTheOlderOneKept)
{
    TempDir t;
    const std::string out = t.at("OUT.STN");
    write_file(out, "older");
    int fd = temp_create(TEMP_COPY, out.c_str(), TEMP_BESIDE);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_fd(fd, "half"));
    const std::string beside = "OUT.STN.~" + std::to_string(getpid()) + ".";
    EXPECT_EQ(names(t.dir).rfind("OUT.STN\n" + beside, 0), 0u) << names(t.dir);
    temp_remove(TEMP_COPY);
    EXPECT_EQ(names(t.dir), "OUT.STN\n");
    EXPECT_EQ(read_file(out), "older");
}

// A name beside the file left by a process of the same id (killed, its
// id given again, as 1 in every container): the file is made under the
// next count instead, and what stands under the stale names stays.
TEST(TempFile, AStaleNameOfTheSameProcessIdIsPassedBy)
{
    TempDir t;
    const std::string out = t.at("BIG3.DAT");
    // The count the next name takes: that of a name made now, plus one.
    int fd = temp_create(TEMP_ENTRY, out.c_str(), TEMP_BESIDE);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_fd(fd, ""));
    const std::string made = names(t.dir);
    temp_remove(TEMP_ENTRY);
    const std::string beside = "BIG3.DAT.~" + std::to_string(getpid()) + ".";
    ASSERT_EQ(made.rfind(beside, 0), 0u) << made;
    const unsigned next = (unsigned)std::stoul(made.substr(beside.size())) + 1;
    std::vector<std::string> stale = {"BIG3.DAT"};
    for (unsigned n = next; n < next + 3; n++) {
        write_file(t.at((beside + std::to_string(n)).c_str()), "stale");
        stale.push_back(beside + std::to_string(n));
    }
    std::sort(stale.begin(), stale.end());
    std::string expected;
    for (const std::string& name : stale)
        expected += name + "\n";
    fd = temp_create(TEMP_ENTRY, out.c_str(), TEMP_BESIDE);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(write_fd(fd, "new"));
    int unsynced;
    ASSERT_TRUE(temp_commit(TEMP_ENTRY, out.c_str(), &unsynced)) << strerror(errno);
    EXPECT_EQ(read_file(out), "new");
    EXPECT_EQ(names(t.dir), expected);
    for (unsigned n = next; n < next + 3; n++)
        EXPECT_EQ(read_file(t.at((beside + std::to_string(n)).c_str())), "stale");
}

TEST(TempFile, ANameTooLongIsRefusedNotCut)
{
    TempDir t;
    std::string out = t.dir + "/" + std::string(TEMP_PATH_SIZE - t.dir.size() - 4, 'x');
    EXPECT_EQ(temp_create(TEMP_ENTRY, out.c_str(), TEMP_BESIDE), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(names(t.dir), "");
}

// In a child: a finished file, then one file of each kind in the making,
// then the signal. The child must die of that signal, leaving only the
// finished file.
TEST(TempFile, AnEndingSignalRemovesTheFilesInTheMaking)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir t;
        const std::string done = t.at("DONE.SC1"), stage = t.at("tmp.hlv");
        const std::string entry = t.at("BIG.SC1"), copy = t.at("COPY.SC1");
        write_file(copy, "older");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(sig, SIG_DFL);
            temp_guard_start();
            int fd = temp_create(TEMP_ENTRY, done.c_str(), TEMP_BESIDE), unsynced;
            if (fd < 0 || !write_fd(fd, "done") || !temp_commit(TEMP_ENTRY, done.c_str(), &unsynced))
                _exit(2);
            int a = temp_create(TEMP_STAGING, stage.c_str(), TEMP_REPLACE);
            int b = temp_create(TEMP_ENTRY, entry.c_str(), TEMP_BESIDE);
            int c = temp_create(TEMP_COPY, copy.c_str(), TEMP_BESIDE);
            if (a < 0 || b < 0 || c < 0 || !write_fd(b, "part"))
                _exit(3);
            raise(sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(names(t.dir), "COPY.SC1\nDONE.SC1\n");
        EXPECT_EQ(read_file(done), "done");
        EXPECT_EQ(read_file(copy), "older");
    }
}

// The program's own removal, for the test below: a fixed buffer, as the
// handler may use nothing else.
char own_file[512];
void remove_own_file()
{
    unlink(own_file);
}

// An ending signal while the signals are held: the program goes on to the
// release and ends there by that signal, after the slot's file and, by
// the program's own removal, its other file are removed.
TEST(TempFile, AHeldSignalEndsTheRunAtTheReleaseAndRunsTheProgramsRemoval)
{
    for (int sig : {SIGPIPE, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir t;
        const std::string own = t.at("OWN.DIR"), entry = t.at("BIG.SC1"), after = t.at("AFTER");
        ASSERT_LT(own.size(), sizeof own_file);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(sig, SIG_DFL);
            memcpy(own_file, own.c_str(), own.size() + 1);
            temp_guard_start();
            temp_guard_also(remove_own_file);
            temp_guard_hold(true);
            int fd = temp_create(TEMP_ENTRY, entry.c_str(), TEMP_BESIDE);
            if (fd < 0 || !write_fd(fd, "part"))
                _exit(2);
            int o = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (o < 0 || close(o) != 0)
                _exit(3);
            raise(sig); // held: the run goes on
            int a = open(after.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (a < 0 || close(a) != 0)
                _exit(4);
            temp_guard_hold(false);
            _exit(5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(names(t.dir), "AFTER\n");
    }
}

// A file size limit is a write error, not the end of the process.
TEST(TempFile, AFileSizeLimitIsAWriteError)
{
    TempDir t;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        temp_guard_start();
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = temp_create(TEMP_ENTRY, t.at("BIG").c_str(), TEMP_BESIDE);
        std::string big(5000, 'x');
        ssize_t first = write(fd, big.data(), big.size()); // short: 1000
        ssize_t second = write(fd, big.data(), big.size());
        _exit(first == 1000 && second < 0 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
