// The builds of the installer program and the build's guards: the
// hlvinstl that users install, the same program inside the stub, and the
// hardened hlvpack and hlvunpack, read back with readelf; the stub, the
// loader that carries the program packed; the trim step that stops a stub
// too large for its room; the main paths run by hlvinstl and by the stub,
// which must behave alike; and hlvpack's --version and its warning about
// placement marks in lower case.
#include <gtest/gtest.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "container/container.h"
#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

// readelf's view of a program (-W: wide, nothing cut).
std::string readelf(const std::string& option, const std::string& program)
{
    RunResult r = run_program({"/usr/bin/readelf", "-W", option, program}, "/", nullptr);
    EXPECT_EQ(r.status, 0) << "readelf " << option << " " << program << ": " << r.err;
    return r.out;
}

// The sanitizer and fuzzer builds are not hardened: they check otherwise.
#ifdef HLV_HARDENED_BUILD
const bool HARDENED = true;
#else
const bool HARDENED = false;
#endif

// The programs users install, and the program inside every installer
// file (hlvinstl-program, which the stub carries packed).
TEST(Hardening, ProgramsUsersInstallAndTheProgramInsideTheStub)
{
    if (!HARDENED)
        GTEST_SKIP() << "a sanitizer build is not hardened";
    for (const char* name : {"hlvinstl", "hlvpack", "hlvunpack", "hlvinstl-program"}) {
        SCOPED_TRACE(name);
        const std::string program = built_as_installed(name);
        EXPECT_TRUE(contains(readelf("-h", program), "DYN (Position-Independent Executable"))
            << "not PIE";
        const std::string dynamic = readelf("-d", program);
        EXPECT_TRUE(contains(dynamic, "BIND_NOW")) << dynamic;
        EXPECT_TRUE(contains(readelf("-l", program), "GNU_RELRO"));
        const std::string imports = readelf("--dyn-syms", program);
        EXPECT_TRUE(contains(imports, " __stack_chk_fail@")) << "no stack protector";
        // FORTIFY turns copies of known sizes into their checked forms.
        bool checked = false;
        for (const char* f : {"__memcpy_chk@", "__snprintf_chk@", "__fprintf_chk@",
                              "__printf_chk@", "__read_chk@"})
            checked = checked || contains(imports, f);
        EXPECT_TRUE(checked) << "no __*_chk import: not built with _FORTIFY_SOURCE";
    }
    // hlvinstl keeps its symbol table and unwind tables, for backtraces.
    const std::string sections = readelf("-S", built_as_installed("hlvinstl"));
    EXPECT_TRUE(contains(sections, " .symtab ")) << sections;
    EXPECT_TRUE(contains(sections, " .eh_frame ")) << sections;
}

std::string zlib_inflated(const std::string& raw_deflate, size_t size)
{
    std::string out(size + 1, '\0');
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = (Bytef*)raw_deflate.data();
    z.avail_in = (uInt)raw_deflate.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

uint32_t get_le32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (unsigned char)bytes[at + i];
    return v;
}

// The stub is the loader: static, one read+execute segment, a stack that
// is not executable, no C library; it ends with the packed program, which
// zlib expands to hlvinstl-program, hlvinstl stripped (one build for both).
TEST(Stub, IsTheLoaderCarryingTheInstalledProgramPacked)
{
    if (!HARDENED)
        GTEST_SKIP() << "a sanitizer build makes no stub";
    const std::string stub = read_file(built("hlvinstl"));
    const std::string segments = readelf("-l", built("hlvinstl"));
    EXPECT_TRUE(contains(segments, "There are 2 program headers")) << segments;
    EXPECT_EQ(count_of(segments, "  LOAD "), 1) << segments;
    EXPECT_TRUE(contains(segments, " R E ")) << segments;
    EXPECT_TRUE(contains(segments, "GNU_STACK")) << segments;
    EXPECT_FALSE(contains(segments, "INTERP")) << segments;
    EXPECT_FALSE(contains(segments, "DYNAMIC")) << segments;
    EXPECT_LE(stub.size(), (size_t)CONTAINER_OFFSET);

    const std::string packed = read_file(built_as_installed("hlvinstl-program.packed"));
    ASSERT_GT(packed.size(), 8u);
    ASSERT_GT(stub.size(), packed.size());
    EXPECT_TRUE(stub.compare(stub.size() - packed.size(), packed.size(), packed) == 0)
        << "the stub does not end with the packed program";
    const std::string program = read_file(built_as_installed("hlvinstl-program"));
    EXPECT_EQ(get_le32(packed, 0), program.size());
    EXPECT_EQ(get_le32(packed, 4),
              crc32(0, (const Bytef*)program.data(), (uInt)program.size()));
    EXPECT_TRUE(zlib_inflated(packed.substr(8), program.size()) == program);

    World w = world_create();
    RunResult r = run_program({"/usr/bin/strip", "--strip-all", "--remove-section=.comment",
                               "-o", w.root + "/stripped", built_as_installed("hlvinstl")},
                              w.root, nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_SAME_BYTES(read_file(w.root + "/stripped"), program)
        << "the program inside the stub is not the hlvinstl that users install";
    world_remove(w);
}

// The trim step on a program larger than its room fails the build and
// says by how much, with the note it is given; within the room it passes,
// and for a loader that carries a packed program it says what the room is
// worth in bytes of that program.
TEST(TrimProgram, FailsOnAProgramLargerThanItsRoom)
{
    World w = world_create();
    const std::string program = w.root + "/large";
    write_file(program, read_file(built_as_installed("hlvunpack")));
    write_file(w.root + "/inner", std::string(3000, 'i'));
    write_file(w.root + "/packed", std::string(1000, 'p'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* room; // in the line on standard output
    };
    const Case cases[] = {
        {{"41145"}, 1, " bytes of room left"},
        {{"100000000"}, 0, " bytes of room left"},
        {{"100000000", "--carries", "inner", "packed"}, 0,
         "and the installer program, 3000 bytes packed into 1000; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
        std::vector<std::string> argv = {built("trim_program"), program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"build", "it", "with", "g++"});
        RunResult r = run_program(argv, w.root, nullptr);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.room)) << r.out;
        if (c.status != 0) {
            EXPECT_TRUE(contains(r.out, ", -")) << "the room is below zero: " << r.out;
            EXPECT_TRUE(contains(r.err, "bytes too long for the room in front of the container; "
                                        "build it with g++\n")) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (c.args.size() > 1) {
            // The room, three times over in program bytes at a ratio of 3.
            const std::string out = r.out;
            size_t at = out.find(" bytes of room left");
            size_t begin = out.rfind(' ', at - 1) + 1;
            long room = std::stol(out.substr(begin, at - begin));
            EXPECT_TRUE(contains(out, ", about " + std::to_string(room * 3) +
                                          " bytes of installer program at its present ratio\n"))
                << out;
        }
    }
    world_remove(w);
}

// ---- both builds of the installer, the main paths ----------------------

const std::string& SCENERY = sample_scenery();
const std::string& SITUATION = sample_situation();

struct PathCase {
    const char* what;
    std::vector<std::string> args;
    std::string installer;
    std::string answers;
    int status;
    std::vector<std::string> out_holds, err_holds; // texts the outputs hold
    bool placed; // both files in the simulator's directories
    int refusals = 0; // "Invalid path" lines
};

// What a run leaves: its outputs, its status and the drive's files.
struct PathRun {
    RunResult r;
    std::string files;
};

PathRun run_path(const std::string& program, const PathCase& c)
{
    SimSite site = installer_site(c.installer);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PathRun run;
    run.r = run_program(argv, site.cwd, &site.world, c.answers);
    // Each run has a world of its own: its host paths are written as WORLD,
    // so that the two builds' outputs can be compared.
    for (std::string* text : {&run.r.out, &run.r.err})
        for (size_t at = text->find(site.world.root); at != std::string::npos;
             at = text->find(site.world.root, at))
            text->replace(at, site.world.root.size(), "WORLD");
    run.files = snapshot(site.drive);
    if (c.placed) {
        EXPECT_EQ(read_file(site.scenery + "/OSTREL.SC1"), SCENERY) << program;
        EXPECT_EQ(read_file(site.situatio + "/OSTREL3.STN"), SITUATION) << program;
    }
    return run;
}

TEST(BothBuilds, MainPathsBehaveAlike)
{
    const std::string sound = sample_installer();
    const std::string too_long(40, 'D');
    const std::vector<PathCase> cases = {
        {"install", {}, sound, DEFAULT_ANSWERS, 0, {}, {"Successful Installation."}, true},
        {"list", {"-L"}, sound, "\n", 0, {"HLVFORM.DAT", "OSTREL.SC1", "OSTREL3.STN"}, {}, false},
        {"damaged", {}, sound.substr(0, sound.size() - 100), DEFAULT_ANSWERS, 1,
         {std::string(INSTALLER_FILE) + " is damaged: entry "}, {}, false},
        {"dialog refusals", {}, sound,
         "\n\n\n" + too_long + "\n\n\nFlt<Sim\n\n\nNoSuchDir\n\n\n\n\n", 0,
         {},
         {"The directory text holds at most 39 characters.\nInvalid path",
          "The directory text may not hold < > | or \".\nInvalid path",
          "Successful Installation."},
         true, 3},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        PathRun installed = run_path(built_as_installed("hlvinstl"), c);
        PathRun stub = run_path(built("hlvinstl"), c);
        EXPECT_EQ(installed.r.status, c.status) << installed.r.out << installed.r.err;
        for (const std::string& t : c.out_holds)
            EXPECT_TRUE(contains(installed.r.out, t)) << t << " in " << installed.r.out;
        for (const std::string& t : c.err_holds)
            EXPECT_TRUE(contains(installed.r.err, t)) << t << " in " << installed.r.err;
        EXPECT_EQ(count_of(installed.r.err, "Invalid path"), c.refusals);
        EXPECT_EQ(installed.r.status, stub.r.status);
        EXPECT_EQ(installed.r.out, stub.r.out);
        EXPECT_EQ(installed.r.err, stub.r.err);
        EXPECT_EQ(installed.files, stub.files);
    }
}

// ---- hlvpack -------------------------------------------------------------

TEST(PackVersion, PrintsItsName)
{
    RunResult r = run_program({built("hlvpack"), "--version"}, "/", nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.rfind("hlvpack ", 0) == 0 && r.out.size() > 9) << r.out;
    EXPECT_EQ(r.err, "");
}

// A placement mark in another letter case is no mark to the installer:
// hlvpack warns on standard error and packs all the same.
TEST(PackMarkCase, WarnsAndStillPacks)
{
    struct Case {
        const char* name;
        const char* warned; // the mark as it stands in the name, or nullptr
    };
    const Case cases[] = {
        {"city.sc1", ".sc1"},
        {"TOWN.stn", ".stn"},
        {"Town.Sc1", ".Sc1"},
        {"CITY.SC1", nullptr},
        {"TOWN.STN", nullptr},
        {"readme.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = world_create();
        write_file(w.root + "/" + c.name, "content");
        // A stub of its own: a sanitizer build's stub would not fit.
        write_file(w.root + "/stub", "\x7F" "ELF stub");
        RunResult r = run_program({built("hlvpack"), "-o", "out.exe", "--stub", "stub", c.name},
                                  w.root, nullptr);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(file_exists(w.root + "/out.exe"));
        if (c.warned) {
            EXPECT_TRUE(contains(r.err, std::string("hlvpack: warning: ") + c.name +
                                            ": the name holds \"" + c.warned + "\""))
                << r.err;
            EXPECT_TRUE(contains(r.err, "packed all the same\n")) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        world_remove(w);
    }
}

} // namespace
