// The stub's loader, run as users get it: the installer file HLVinstl.exe
// starts the installer program that it carries, from a memory file or,
// where the kernel refuses one, from a temporary file that it removes; a
// file cut short or damaged inside that program, a file-size limit below
// its size and a system that refuses every way each end with their line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

#ifdef HLV_STUB_BUILT

const char LISTING[] = "    HLVFORM.DAT     1580\n     OSTREL.SC1    24153\n    OSTREL3.STN      887\n";

// A site whose current directory holds `file` as an executable
// HLVinstl.exe; `script` is run there by /bin/sh, under `prefix`.
RunResult run_installer_file(const std::string& file, const std::string& script,
                             const std::vector<std::string>& prefix = {})
{
    SimSite site = installer_site(file);
    chmod((site.cwd + "/HLVinstl.exe").c_str(), 0755);
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {"/bin/sh", "-c", script});
    return run_program(argv, site.cwd, &site.world);
}

// Where the packed program lies: the stub ends with it.
struct StubLayout {
    std::string file; // the sample installer as built
    size_t packed_at, packed_size;
};

StubLayout stub_layout()
{
    StubLayout s;
    s.file = read_file(built_as_installed("HLVinstl.exe"));
    const std::string stub = read_file(built("hlvinstl"));
    s.packed_size = read_file(built_as_installed("hlvinstl-program.packed")).size();
    s.packed_at = stub.size() - s.packed_size;
    return s;
}

TEST(Loader, RunsTheProgramItCarriesAsTheInstaller)
{
    const StubLayout s = stub_layout();
    // The program sees the arguments, the name it was started by and the
    // environment, and is named hlvinstl for ps; the memory file is gone
    // with it.
    RunResult r = run_installer_file(
        s.file, "HLV_SEEN=yes exec ./HLVinstl.exe -L </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, LISTING);
    // ps: the program waits at its first screen for input that never comes
    // until its name and command line have been read.
    r = run_installer_file(
        s.file,
        "mkfifo in && { ./HLVinstl.exe <in >/dev/null 2>&1 & } && pid=$! && exec 3>in && "
        "for i in $(seq 500); do [ \"$(cat /proc/$pid/comm)\" = hlvinstl ] && break; "
        "sleep 0.01; done; cat /proc/$pid/comm; tr '\\0' ' ' </proc/$pid/cmdline; echo; "
        "kill $pid");
    EXPECT_EQ(r.out, "hlvinstl\n./HLVinstl.exe \n") << r.err;
    // A kernel before 3.17 has no memory files and one before 3.19 no
    // execveat: the program is written into /dev/shm and run through
    // /proc. strace makes both calls fail so.
    if (!file_exists("/usr/bin/strace")) {
        printf("strace is not installed: the run as on an old kernel is left out\n");
        return;
    }
    r = run_installer_file(s.file, "exec strace -f -qq -e trace=none -e inject=memfd_create:error=ENOSYS "
                                   "-e inject=execveat:error=ENOSYS ./HLVinstl.exe -L </dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, LISTING);
}

TEST(Loader, EndsWithItsLineOnADamagedFileOrASmallFileSizeLimit)
{
    const StubLayout s = stub_layout();
    const size_t PAGE = 4096;
    // A cut at a page boundary inside the packed program leaves pages of
    // the segment beyond the end of the file.
    const size_t cut = (s.packed_at + s.packed_size / 2) / PAGE * PAGE;
    std::string flipped = s.file, no_size = s.file;
    flipped[s.packed_at + s.packed_size / 2] ^= 0x20;
    no_size.replace(s.packed_at, 4, 4, '\0'); // the program's size, little-endian, first
    struct Case {
        const char* what;
        std::string file, script;
        int status;
        std::string out, err_holds;
    };
    const Case cases[] = {
        {"cut inside the program", s.file.substr(0, cut), "exec ./HLVinstl.exe -L", 1, "",
         "This installer file is cut short: it ends inside the installer program that it "
         "carries.\n"},
        {"a byte of the program changed", flipped, "exec ./HLVinstl.exe -L", 1, "",
         "This installer file is damaged: the installer program that it carries does not "
         "expand.\n"},
        {"the program's size changed to 0", no_size, "exec ./HLVinstl.exe -L", 1, "",
         "This installer file is damaged: the installer program that it carries does not "
         "expand.\n"},
        // ulimit -f counts blocks of 512 bytes: 40 are 20480 bytes.
        {"a hard file-size limit below the program", s.file, "ulimit -f 40; exec ./HLVinstl.exe -L",
         1, "", "The file-size limit (ulimit -f) is below the "},
        {"a soft one: the program is written under the hard one", s.file,
         "ulimit -S -f 40; exec ./HLVinstl.exe -L", 0, LISTING, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = run_installer_file(c.file, c.script + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(contains(r.err, c.err_holds)) << r.err;
    }
}

// Where memory files may not be run (vm.memfd_noexec=2, set in a PID
// namespace of the test's own) and directories are mounted noexec (in a
// mount namespace of its own), the program runs from the first directory
// that lets it, and leaves no file there; when none does, one line names
// each refusal. Needs root and namespaces; skipped otherwise.
TEST(Loader, FallsBackToTemporaryFilesAndSaysWhenAllAreRefused)
{
    const std::vector<std::string> UNSHARE = {"/usr/bin/unshare", "--mount", "--pid", "--fork"};
    std::vector<std::string> probe = UNSHARE;
    probe.insert(probe.end(), {"/bin/sh", "-c", "echo 2 >/proc/sys/vm/memfd_noexec && "
                                                "mount -t tmpfs none /mnt"});
    if (run_program(probe, "/", nullptr).status != 0)
        GTEST_SKIP() << "no PID and mount namespaces with vm.memfd_noexec here (needs root "
                        "and a kernel of 6.3 or later)";
    const StubLayout s = stub_layout();
    const std::string refuse_memory = "echo 2 >/proc/sys/vm/memfd_noexec; ";
    const std::string fresh = "mount -t tmpfs none /dev/shm; mount -t tmpfs none /tmp; "
                              "mount -t tmpfs none /var/tmp; ";
    const std::string left = "; ls -A /dev/shm /tmp /var/tmp";
    const std::string NOTHING_LEFT = "/dev/shm:\n\n/tmp:\n\n/var/tmp:\n";
    struct Case {
        const char* what;
        std::string script;
        int status;
        std::string out, err_holds;
    };
    const Case cases[] = {
        {"memory files refused: /dev/shm", refuse_memory + fresh, 0, LISTING + NOTHING_LEFT, ""},
        {"and /dev/shm and /tmp noexec: /var/tmp",
         refuse_memory + fresh + "mount -o remount,noexec /dev/shm; mount -t tmpfs -o ro none /tmp; ",
         0, LISTING + NOTHING_LEFT, ""},
        {"every way refused",
         refuse_memory + fresh + "for d in /dev/shm /tmp /var/tmp; do mount -o remount,noexec $d; done; ",
         1, NOTHING_LEFT,
         "The installer program that this file carries cannot be started: a memory file: cannot "
         "make it (Permission denied); /dev/shm: cannot run a file there (Permission denied); "
         "/tmp: cannot run a file there (Permission denied); /var/tmp: cannot run a file there "
         "(Permission denied). An installed hlvinstl, run in the directory of this file, "
         "installs it too.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The listing's launch question reads no answer from /dev/null.
        RunResult r = run_installer_file(
            s.file, c.script + "./HLVinstl.exe -L </dev/null; status=$?" + left + "; exit $status",
            UNSHARE);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(contains(r.err, c.err_holds)) << r.err;
    }
}

#endif

} // namespace
