// The installer under failing system calls and their order: whole installs
// run with a shim of tests/shims preloaded that makes one call fail (a
// directory read, a status, an open interrupted by a signal) or records
// the order of syncs and renames; and the file stamp on its own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "call_faults.h"
#include "container/container.h"
#include "fixtures.h"
#include "os/streams.h"
#include "test_text.h"
#include "world.h"

namespace {

const std::string& FORM = sample_form();
const std::string& SCENERY = sample_scenery();
const std::string& SITUATION = sample_situation();

// The simulator's site with the sample installer file in C:\TEMP and, where
// the install goes, files of the entries' names in lower case: an install
// replaces them, and one that cannot read a directory must not write the
// upper-case name beside them.
struct FaultSite {
    SimSite site = installer_site(sample_installer());
    FaultSite()
    {
        write_file(site.cwd + "/hlvform.dat", "old form");
        write_file(site.scenery + "/ostrel.sc1", "old scenery");
        write_file(site.situatio + "/ostrel3.stn", "old situation");
    }
    RunResult install(const std::vector<std::string>& env, const std::string& input = "")
    {
        return site_run(site, {}, input, env);
    }
    std::string fired() const { return site.world.root + "/fired"; }
};

// Names in `dir` that another name there equals without regard to case.
std::vector<std::string> case_twins(const std::string& dir)
{
    std::map<std::string, std::vector<std::string>> by_folded;
    std::vector<std::string> twins;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string folded = e->d_name;
            for (char& c : folded)
                c = (char)toupper((unsigned char)c);
            by_folded[folded].push_back(e->d_name);
        }
        closedir(d);
    }
    for (const auto& [folded, names] : by_folded)
        if (names.size() > 1)
            twins.insert(twins.end(), names.begin(), names.end());
    return twins;
}

// Installs in a site of its own with a shim that fails one call, at the
// first call, the second, ... (fail_each_call_in_turn): `env(at, fs)` is the
// shim's environment for call `at`, `check(fs, r, fired)` judges each run.
// Returns the number of the last run, the one in which the shim no longer
// fired.
static int fail_each_install_call_in_turn(
    const std::string& what, int calls_max,
    const std::function<std::vector<std::string>(int, FaultSite&)>& env,
    const std::function<void(FaultSite&, const RunResult&, bool)>& check)
{
    return fail_each_call_in_turn(what, calls_max, [&](int at) {
        FaultSite fs;
        RunResult r = fs.install(env(at, fs));
        bool fired = file_exists(fs.fired());
        check(fs, r, fired);
        return fired;
    });
}

// readdir fails at its first call, its second, ... until a run makes fewer
// calls than that. A run in which it failed ends with status 1 and the
// system's reason, and never writes a name beside one that differs only in
// case; the run with no failure installs everything over the old files.
TEST(IoFaults, ADirectoryReadErrorAtAnyCallIsAnErrorWithItsReason)
{
    int last = fail_each_install_call_in_turn(
        "readdir", 200,
        [](int at, FaultSite& fs) {
            return preload("readdir_fail", {"HLV_READDIR_FAIL_AT=" + std::to_string(at),
                                            "HLV_READDIR_FAIL_MARK=" + fs.fired()});
        },
        [](FaultSite& fs, const RunResult& r, bool fired) {
            for (const std::string& dir : {fs.site.cwd, fs.site.scenery, fs.site.situatio})
                EXPECT_EQ(case_twins(dir), std::vector<std::string>{}) << dir << "\n" << r.out << r.err;
            if (!fired) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(read_file(fs.site.scenery + "/ostrel.sc1"), SCENERY);
                EXPECT_EQ(read_file(fs.site.situatio + "/ostrel3.stn"), SITUATION);
                EXPECT_EQ(read_file(fs.site.cwd + "/hlvform.dat"), FORM);
                return;
            }
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_TRUE(contains(r.out + r.err, "Input/output error")) << r.out << r.err;
            EXPECT_FALSE(contains(r.err, "Successful Installation.")) << r.err;
        });
    EXPECT_GT(last, 3) << "the install reads the drive map and its directories";
}

// The recorded order: every file renamed into place that stays was synced
// before the rename, and the directory that received it after the rename
// (before the next one). The extracted copies of the placed files, deleted
// once copied, are renamed without waiting for the disk.
TEST(IoFaults, EachPlacedFileIsSyncedBeforeItsRenameAndItsDirectoryAfter)
{
    FaultSite fs;
    std::string log = fs.site.world.root + "/sync.log";
    RunResult r = fs.install(preload("sync_log", {"HLV_SYNC_LOG=" + log}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    std::vector<std::vector<std::string>> lines;
    std::istringstream in(read_file(log));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        lines.push_back(w);
    }
    int renames = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i][0] != "rename")
            continue;
        renames++;
        const std::string& from = lines[i][1];
        const std::string& to = lines[i][2];
        SCOPED_TRACE("rename of " + from + " to " + to);
        bool synced_before = false;
        for (size_t j = 0; j < i; j++)
            synced_before |= lines[j][0] == "fsync" && lines[j][1] == from;
        const bool deleted_later = to.find("/TEMP/OSTREL") != std::string::npos;
        EXPECT_EQ(synced_before, !deleted_later);
        if (deleted_later)
            continue;
        std::string directory = to.substr(0, to.rfind('/'));
        bool directory_after = false;
        for (size_t j = i + 1; j < lines.size() && lines[j][0] != "rename"; j++)
            directory_after |= lines[j][0] == "fsync" && lines[j][1] == directory;
        EXPECT_TRUE(directory_after);
    }
    EXPECT_EQ(renames, 5) << "three expanded entries and two placed copies\n" << read_file(log);
}

// An extracted copy that was to be deleted once placed, but stays (its
// placement directory is missing), is synced where it stays.
TEST(IoFaults, AnExtractedCopyThatStaysAfterAllIsSynced)
{
    FaultSite fs;
    ASSERT_EQ(unlink((fs.site.scenery + "/ostrel.sc1").c_str()), 0);
    ASSERT_EQ(rmdir(fs.site.scenery.c_str()), 0);
    std::string log = fs.site.world.root + "/sync.log";
    RunResult r = fs.install(preload("sync_log", {"HLV_SYNC_LOG=" + log}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string synced = read_file(log);
    const std::string kept = fs.site.cwd + "/OSTREL.SC1";
    size_t renamed = synced.find(" " + kept + "\n");
    ASSERT_NE(renamed, std::string::npos) << synced;
    EXPECT_NE(synced.find("fsync " + kept + "\n", renamed), std::string::npos) << synced;
    EXPECT_EQ(read_file(kept), SCENERY);
    // The situation file was placed and its copy deleted: never synced.
    EXPECT_FALSE(contains(synced, "fsync " + fs.site.cwd + "/OSTREL3.STN")) << synced;
}

// A stat or fstat that fails with EIO is told with the system's reason,
// never as a missing directory, a file in its place or a changed file.
TEST(IoFaults, AStatusThatCannotBeReadIsToldWithTheSystemsReason)
{
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* expected; // a line of standard output
    };
    const Case cases[] = {
        {"the scenery directory",
         {"HLV_STAT_FAIL_PATH=/FltSim5/scenery"},
         "OSTREL.SC1 was not placed: C:\\FltSim5\\scenery: Input/output error\n"},
        {"the drive root in the dialog (the drive map has read it)",
         {"HLV_STAT_FAIL_PATH=/c", "HLV_STAT_FAIL_SKIP=1"},
         "The input has ended; C:\\: Input/output error; nothing was installed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSite fs;
        RunResult r = fs.install(preload("stat_fail", c.env));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
        EXPECT_FALSE(contains(r.out, "does not exist")) << r.out;
        EXPECT_FALSE(contains(r.out, "is a file, not a directory")) << r.out;
    }
}

// fstat of the installer file fails at each of its calls in turn: at its
// open, at the check, before an entry is renamed into place. It is never
// called a changed file.
TEST(IoFaults, AnInstallerFileWhoseStatusCannotBeReadIsNotCalledChanged)
{
    int last = fail_each_install_call_in_turn(
        "fstat", 100,
        [](int at, FaultSite& fs) {
            return preload("stat_fail", {"HLV_FSTAT_FAIL_AT=" + std::to_string(at),
                                         "HLV_FSTAT_FAIL_PATH=/" + std::string(INSTALLER_FILE),
                                         "HLV_STAT_FAIL_MARK=" + fs.fired()});
        },
        [](FaultSite&, const RunResult& r, bool fired) {
            EXPECT_FALSE(contains(r.out, "changed after it was checked")) << r.out;
            if (!fired) {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                return;
            }
            // The open's test for a regular file may pass over a failed
            // fstat; a run that fails tells why.
            if (r.status != 0) {
                EXPECT_TRUE(contains(r.out + r.err, "Input/output error") ||
                            contains(r.out, "the installer file could not be read"))
                    << r.out << r.err;
            }
        });
    EXPECT_GT(last, 4) << "the check and every entry read the installer file's status";
}

// The first open of each file of the install is interrupted by a signal
// (EINTR): the staging file, the files made beside their final names, and
// COPY's source. Each open is tried again and the install is whole.
TEST(IoFaults, AnOpenInterruptedBySignalIsTriedAgain)
{
    struct Case {
        const char* what;
        const char* text; // in the paths whose first open is interrupted
    };
    const Case cases[] = {
        {"the staging file", "tmp.hlv"},
        {"the new files beside their final names", ".~"},
        {"COPY's source", "/TEMP/OSTREL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaultSite fs;
        RunResult r = fs.install(preload("eintr_open", {std::string("HLV_EINTR_OPEN=") + c.text,
                                                        "HLV_EINTR_OPEN_MARK=" + fs.fired()}));
        EXPECT_TRUE(file_exists(fs.fired())) << "the shim interrupted no open";
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(fs.site.scenery + "/ostrel.sc1"), SCENERY);
        EXPECT_EQ(read_file(fs.site.situatio + "/ostrel3.stn"), SITUATION);
        EXPECT_EQ(read_file(fs.site.cwd + "/hlvform.dat"), FORM);
    }
}

// Another file is put under a name that the install has just written, by a
// shim at a call rather than by a race: the extracted scenery file right
// after its rename into place (a symbolic link, or a hard link of another
// file), and the staging file right after its close. The placement copies
// only the file that was expanded, and the expansion reads only the staging
// file that was written: the entry fails with the reason, nothing of the
// swapped file is placed, and the rest is installed.
TEST(IoFaults, AFileSwappedInAfterItWasWrittenIsNotPlaced)
{
    struct Case {
        const char* after; // the call after which the swap is made
        const char* path;  // ...on the file whose name ends so
        const char* how;
        const char* expected; // a line of standard output
    };
    const Case cases[] = {
        {"rename", "OSTREL.SC1", "link",
         "OSTREL.SC1 was not placed: it could not be copied to C:\\FltSim5\\scenery: it is a "
         "symbolic link\n"},
        {"rename", "OSTREL.SC1", "hard",
         "OSTREL.SC1 was not placed: it could not be copied to C:\\FltSim5\\scenery: it was "
         "replaced since it was expanded\n"},
        {"close", "/tmp.hlv", "link",
         "Error opening tmp.hlv for input to expansion: it was replaced since it was written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.after) + " of " + c.path + " by a " + c.how + " link");
        FaultSite fs;
        const std::string secret = fs.site.world.root + "/SECRET";
        write_file(secret, "secret");
        RunResult r = fs.install(preload("swap_file", {std::string("HLV_SWAP_AFTER=") + c.after,
                                                       std::string("HLV_SWAP_PATH=") + c.path,
                                                       "HLV_SWAP_WITH=" + secret,
                                                       std::string("HLV_SWAP_HOW=") + c.how,
                                                       "HLV_SWAP_MARK=" + fs.fired()}));
        ASSERT_TRUE(file_exists(fs.fired())) << "the shim swapped nothing";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_TRUE(contains(r.err, "Installation incomplete.")) << r.err;
        EXPECT_EQ(read_file(secret), "secret");
        EXPECT_EQ(read_file(fs.site.scenery + "/ostrel.sc1"),
                  std::string(c.after) == "rename" ? "old scenery" : SCENERY);
        EXPECT_EQ(read_file(fs.site.situatio + "/ostrel3.stn"), SITUATION);
        EXPECT_EQ(read_file(fs.site.cwd + "/hlvform.dat"),
                  std::string(c.after) == "close" ? "old form" : FORM);
        for (const std::string& dir : {fs.site.scenery, fs.site.situatio})
            for (const std::string& name : names_beginning(dir, ""))
                EXPECT_NE(read_file(dir + "/" + name), "secret") << dir << "/" << name;
    }
}

// The directory of a file renamed into place cannot be synced after the
// rename: the file is there and whole, so it counts as installed; a
// warning names the file and the directory, and the run ends with status 0
// and the closing text of success.
TEST(IoFaults, ADirectoryThatCannotBeSyncedAfterTheRenameIsAWarning)
{
    struct Case {
        const char* suffix; // of the directory whose sync fails
        const char* expected; // a line of standard output
    };
    const Case cases[] = {
        {"/FltSim5/scenery",
         "Warning: OSTREL.SC1 was placed, but C:\\FltSim5\\scenery could not be synced: "
         "Input/output error (the file may not survive a power cut)\n"},
        {"/TEMP",
         "Warning: HLVFORM.DAT was extracted, but C:\\TEMP could not be synced: Input/output "
         "error (the file may not survive a power cut)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        FaultSite fs;
        RunResult r = fs.install(
            preload("dir_sync_fail", {std::string("HLV_DIR_SYNC_FAIL_PATH=") + c.suffix}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.expected)) << r.out;
        EXPECT_TRUE(contains(r.err, "Successful Installation.")) << r.err;
        EXPECT_EQ(read_file(fs.site.scenery + "/ostrel.sc1"), SCENERY);
        EXPECT_EQ(read_file(fs.site.situatio + "/ostrel3.stn"), SITUATION);
        EXPECT_EQ(read_file(fs.site.cwd + "/hlvform.dat"), FORM);
        EXPECT_FALSE(file_exists(fs.site.cwd + "/OSTREL.SC1")) << "the extracted copy is deleted";
    }
}

// The extracted copy of a placed file cannot be deleted (EIO): the file is
// placed, the failure is reported with the file and the reason, and the
// run ends with status 1.
TEST(IoFaults, AFailedDeleteOfTheExtractedCopyIsAFailure)
{
    FaultSite fs;
    RunResult r = fs.install(preload("unlink_fail", {"HLV_UNLINK_FAIL_PATH=/TEMP/OSTREL.SC1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "OSTREL.SC1 was placed, but its extracted copy could not be deleted: "
                     "Input/output error\n");
    EXPECT_TRUE(contains(r.err, "Installation incomplete.")) << r.err;
    EXPECT_EQ(read_file(fs.site.scenery + "/ostrel.sc1"), SCENERY);
    EXPECT_EQ(read_file(fs.site.cwd + "/OSTREL.SC1"), SCENERY);
    EXPECT_EQ(read_file(fs.site.situatio + "/ostrel3.stn"), SITUATION);
    EXPECT_FALSE(file_exists(fs.site.cwd + "/OSTREL3.STN"));
}

// The stamp tells one state of a file from another by what an edit
// changes; what the file system changes on its own (the blocks a file
// holds change as a fresh file is written back) or reading changes is no
// change.
TEST(FileStamp, OnlyWhatAnEditChangesCounts)
{
    struct Case {
        const char* what;
        void (*change)(struct stat*);
        bool same;
    };
    const Case cases[] = {
        {"the block count (writeback)", [](struct stat* s) { s->st_blocks += 8; }, true},
        {"the preferred block size", [](struct stat* s) { s->st_blksize *= 2; }, true},
        {"the access time", [](struct stat* s) { s->st_atim.tv_sec += 5; }, true},
        {"the device", [](struct stat* s) { s->st_dev++; }, false},
        {"the inode (another file)", [](struct stat* s) { s->st_ino++; }, false},
        {"the size", [](struct stat* s) { s->st_size--; }, false},
        {"the write time", [](struct stat* s) { s->st_mtim.tv_sec++; }, false},
        {"the write time's nanoseconds", [](struct stat* s) { s->st_mtim.tv_nsec++; }, false},
        {"the change time", [](struct stat* s) { s->st_ctim.tv_sec++; }, false},
        {"the change time's nanoseconds", [](struct stat* s) { s->st_ctim.tv_nsec++; }, false},
    };
    struct stat base;
    ASSERT_EQ(stat(built("hlvinstl").c_str(), &base), 0);
    for (const Case& c : cases) {
        FileStamp before, after;
        before.status = base;
        after.status = base;
        c.change(&after.status);
        settle_stamp(&before);
        settle_stamp(&after);
        EXPECT_EQ(same_stamp(&before, &after), c.same) << c.what;
    }
}

} // namespace
