// Installer files are handed to other people's systems: the program that
// the stub carries needs no glibc newer than 2.17 (2012), and it lists and
// installs the sample package under Debian 11's glibc 2.31, when that is
// at hand (scripts/old_glibc.sh fetches it into BUILD/old-glibc; the test
// command does).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

#ifdef HLV_STUB_BUILT

// The glibc versions that `readelf -V` says the program needs.
std::vector<std::string> glibc_versions_needed(const std::string& program)
{
    RunResult r = run_program({"/usr/bin/readelf", "-W", "-V", program}, "/", nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> versions;
    for (size_t at = r.out.find("Name: GLIBC_"); at != std::string::npos;
         at = r.out.find("Name: GLIBC_", at + 1)) {
        size_t begin = at + 6, end = r.out.find_first_of(" \n", begin);
        versions.push_back(r.out.substr(begin, end - begin));
    }
    return versions;
}

// GLIBC_2.17 and below: 2.2.5, 2.3.4, 2.17; not 2.18, 2.33, 2.34.
bool at_most_2_17(const std::string& version)
{
    int major = 0, minor = 0;
    if (sscanf(version.c_str(), "GLIBC_%d.%d", &major, &minor) != 2)
        return false;
    return major < 2 || (major == 2 && minor <= 17);
}

TEST(OldGlibc, TheProgramNeedsNoGlibcAbove2_17)
{
    const std::vector<std::string> versions =
        glibc_versions_needed(built_as_installed("hlvinstl-program"));
    EXPECT_FALSE(versions.empty()) << "no version needs read";
    for (const std::string& v : versions)
        EXPECT_TRUE(at_most_2_17(v)) << v;
    // The loader needs no C library at all.
    EXPECT_TRUE(glibc_versions_needed(built("hlvinstl")).empty());
}

TEST(OldGlibc, ListsAndInstallsUnderDebian11sGlibc)
{
    const std::string libs = built_as_installed("old-glibc/lib/x86_64-linux-gnu");
    const std::string ld = libs + "/ld-2.31.so";
    if (!file_exists(ld))
        GTEST_SKIP() << "Debian 11's glibc is not in " << built_as_installed("old-glibc")
                     << " (scripts/old_glibc.sh fetches it there)";
    const std::vector<std::string> program = {ld, "--library-path", libs,
                                              built_as_installed("hlvinstl-program")};
    SimSite site = installer_site(sample_installer());
    std::vector<std::string> list = program;
    list.push_back("-L");
    RunResult r = run_program(list, site.cwd, &site.world, "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* name : {"HLVFORM.DAT", "OSTREL.SC1", "OSTREL3.STN"})
        EXPECT_TRUE(contains(r.out, name)) << r.out;
    r = run_program(program, site.cwd, &site.world, DEFAULT_ANSWERS);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "Successful Installation.")) << r.err;
    EXPECT_SAME_BYTES(read_file(site.scenery + "/OSTREL.SC1"), sample_scenery());
    EXPECT_SAME_BYTES(read_file(site.situatio + "/OSTREL3.STN"), sample_situation());
}

#endif

} // namespace
