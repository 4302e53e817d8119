// hlvunpack run as a program: listing, testing, extraction and -p over our
// own installers and a DOS-style file, selection by pattern and case,
// existing files and links at the target, a full disk, signals, and the
// command line with its exit status.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "call_faults.h"
#include "check_record.h"
#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

// Bytes with runs and variety, so that the packer makes pairs.
std::string scenery_bytes(size_t size)
{
    std::string s;
    unsigned v = 99;
    for (size_t i = 0; i < size; i++) {
        v = v * 1103515245u + 12345u;
        s += (i / 50) % 4 == 0 ? (char)(v >> 24) : (char)("OSTREL night lights "[i % 20]);
    }
    return s;
}

// The files packed into every installer of the table, by name.
std::map<std::string, std::string> packed_files()
{
    std::string form;
    for (int i = 0; i < 300; i++)
        form += "Halvorn order form, line " + std::to_string(i) + "\r\n";
    return {{"HLVFORM.DAT", form},
            {"OSTREL.SC1", scenery_bytes(61198)},
            {"OSTREL3.STN", scenery_bytes(1991).substr(7)},
            {"EMPTY.DAT", ""}};
}

const char* const PACK_ORDER[] = {"HLVFORM.DAT", "OSTREL.SC1", "OSTREL3.STN", "EMPTY.DAT"};

// An installer packed by hlvpack behind `stub`; throws when packing fails.
std::string pack_installer(const std::string& stub)
{
    World w = world_create();
    write_file(w.root + "/stub", stub);
    std::vector<std::string> argv = {built("hlvpack"), "-o", w.root + "/out.exe", "--stub",
                                     w.root + "/stub"};
    for (const auto& [name, content] : packed_files()) {
        write_file(w.root + "/" + name, content);
    }
    for (const char* name : PACK_ORDER)
        argv.push_back(w.root + "/" + name);
    RunResult r = run_program(argv, w.root, nullptr);
    std::string out = read_file(w.root + "/out.exe");
    world_remove(w);
    if (r.status != 0)
        throw std::runtime_error("hlvpack failed: " + r.err);
    return out;
}

struct Sample {
    const char* label;
    std::string file;
};

std::vector<Sample> samples()
{
    // A program's first bytes, standing in for the installer program.
    std::string elf = std::string("\x7F" "ELF\x02\x01\x01", 7) + std::string(300, '\0');
    // A DOS program that fills the space in front of the container.
    std::string mz = "MZ" + std::string(CONTAINER_OFFSET - 2, '\x90');
    return {{"our own installer", pack_installer(elf)}, {"a DOS-style file", pack_installer(mz)}};
}

bool has_record(const std::string& file)
{
    size_t end = map_container(file).end;
    return file.compare(end, CHECK_MAGIC_SIZE, CHECK_MAGIC) == 0;
}

// The files below `dir`, as snapshot gives them, their paths without the
// leading slash.
std::vector<std::string> files_written(const std::string& dir)
{
    std::vector<std::string> names;
    for (const std::string& line : lines_of(snapshot(dir)))
        names.push_back(line.substr(1, line.find(' ') - 1));
    return names;
}

// `env` (perhaps of preload()) with tests/shims/tmpfile_fail.c preloaded
// too, in the mode `how` ("refuse": no file of no name is made, so the
// entries take the named temporary files; "descriptor": no link by the
// descriptor, so through /proc). Unchanged for "".
std::vector<std::string> with_tmpfile_fail(std::vector<std::string> env, const std::string& how)
{
    if (how.empty())
        return env;
    const std::string lib = built("libhlv_tmpfile_fail.so");
    auto preloaded = std::find_if(env.begin(), env.end(), [](const std::string& v) {
        return v.rfind("LD_PRELOAD=", 0) == 0;
    });
    if (preloaded != env.end())
        *preloaded += ":" + lib;
    else
        env = preload("tmpfile_fail", env);
    env.push_back("HLV_TMPFILE_FAIL=" + how);
    return env;
}

struct Unpacker {
    World w;
    std::string file; // the installer's path
    Unpacker(const std::string& bytes, const std::string& name = "Setup.EXE")
        : w(world_create()), file(w.root + "/" + name)
    {
        write_file(file, bytes);
    }
    ~Unpacker() { world_remove(w); }
    RunResult operator()(std::vector<std::string> args, long long size_limit = -1,
                         const std::vector<std::string>& env = {}) const
    {
        args.insert(args.begin(), built("hlvunpack"));
        return run_program(args, w.root, nullptr, "", env, size_limit);
    }
};

// The ways an entry's file is made while the file is checked, for the
// tables of -d.
struct Way {
    const char* label;
    const char* tmpfile_fail; // the shim's mode (with_tmpfile_fail), "" for none
    int descriptors;          // ulimit -n of the run, 0 to leave it
    long long size_limit;     // ulimit -f of the run, in bytes, or -1
};
const Way WAYS[] = {
    {"files of no name", "", 0, -1},
    {"files of no name, linked through /proc", "descriptor", 0, -1},
    {"named temporary files", "refuse", 0, -1},
    // Of 80, 64 are kept in reserve: a few files of no name are held, and
    // the entries behind them go into the spool, each copied out to a
    // file of its own in the moves.
    {"descriptors for a few files, the rest spooled", "", 80, -1},
    // The spool copied out by reading and writing, where the kernel cannot
    // copy between the two files.
    {"the rest spooled, copied out by reading", "copy", 80, -1},
    // A file size limit, which the spool could pass: named files instead.
    {"descriptors for a few files, the rest named", "", 80, 1 << 20},
};

// hlvunpack ARGS run the way `way`.
RunResult unpack_by(const Unpacker& run, const Way& way, std::vector<std::string> args)
{
    const std::vector<std::string> env = with_tmpfile_fail({}, way.tmpfile_fail);
    if (way.descriptors == 0)
        return run(args, way.size_limit, env);
    args.insert(args.begin(), {"/bin/sh", "-c",
                               "ulimit -n " + std::to_string(way.descriptors) +
                                   " && exec \"$0\" \"$@\"",
                               built("hlvunpack")});
    return run_program(args, run.w.root, nullptr, "", env, way.size_limit);
}

TEST(Unpack, ListsTestsExtractsAndPipesEveryKindOfInstallerFile)
{
    const auto files = packed_files();
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.label);
        Unpacker run(s.file);
        const ContainerMap map = map_container(s.file);

        // -l: one line per entry against the files packed, then the totals.
        RunResult r = run({"-l", run.file});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 2 + std::size(PACK_ORDER) + 2) << r.out;
        unsigned long long total = 0, stored_total = 0;
        for (size_t i = 0; i < std::size(PACK_ORDER); i++) {
            const std::string& content = files.at(PACK_ORDER[i]);
            unsigned long long stored = map.headers[i + 1] - map.headers[i] - ENTRY_HEADER_SIZE;
            char ratio[8] = "-";
            if (stored > 0 && !content.empty())
                snprintf(ratio, sizeof ratio, "%d%%",
                         (int)(100.0 - 100.0 * (double)stored / (double)content.size() + 0.5));
            char want[128];
            snprintf(want, sizeof want, "%9zu  %8llu  %5s  %s", content.size(), stored, ratio,
                     PACK_ORDER[i]);
            EXPECT_EQ(lines[2 + i], want);
            total += content.size();
            stored_total += stored;
        }
        EXPECT_NE(lines.back().find(std::to_string(total)), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(std::to_string(stored_total)), std::string::npos);
        EXPECT_NE(lines.back().find("4 files"), std::string::npos) << lines.back();

        r = run({"-l", "-q", run.file});
        EXPECT_EQ(r.out, "HLVFORM.DAT\nOSTREL.SC1\nOSTREL3.STN\nEMPTY.DAT\n");

        // -t: every entry OK, its checksum verified when the file has them.
        r = run({"-t", run.file});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string ok = has_record(s.file) ? "OK, checksum verified" : "OK";
        for (const char* name : PACK_ORDER) {
            std::string line = "    testing: " + std::string(name);
            line.resize(13 + 19, ' ');
            EXPECT_NE(r.out.find(line + "  " + ok + "\n"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.out.find("carries no checksums") == std::string::npos, has_record(s.file));

        // Extraction into a directory made with its parents.
        const std::string dir = run.w.root + "/out/sub";
        r = run({"-d", dir, run.file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "  extracting: HLVFORM.DAT\n  extracting: OSTREL.SC1\n"
                         "  extracting: OSTREL3.STN\n  extracting: EMPTY.DAT\n");
        for (const auto& [name, content] : files) {
            EXPECT_TRUE(file_exists(dir + "/" + name)) << name;
            EXPECT_EQ(read_file(dir + "/" + name), content) << name;
        }

        // -p: the expanded bytes alone on standard output.
        r = run({"-p", run.file, "ostrel.sc1"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == files.at("OSTREL.SC1")) << "-p of one entry differs";
        r = run({"-p", run.file});
        std::string all;
        for (const char* name : PACK_ORDER)
            all += files.at(name);
        EXPECT_TRUE(r.out == all) << "-p of every entry differs";
        EXPECT_EQ(r.err, "");
    }
}

TEST(Unpack, SelectsByPatternWithoutRegardToCaseAndWritesLowerCaseWithL)
{
    Unpacker run(samples()[0].file);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::vector<std::string> written; // names in the directory afterwards
        int status;
        std::string unmatched; // a NAME reported as matching nothing
    };
    const Case cases[] = {
        {"one name in other case", {"ostrel3.stn"}, {"OSTREL3.STN"}, 0, ""},
        {"a star", {"OSTREL*"}, {"OSTREL.SC1", "OSTREL3.STN"}, 0, ""},
        {"a question mark", {"ostrel?.stn"}, {"OSTREL3.STN"}, 0, ""},
        {"star and extension", {"*.dat"}, {"EMPTY.DAT", "HLVFORM.DAT"}, 0, ""},
        {"a name that matches nothing", {"HLVFORM.DAT", "NOPE*"}, {"HLVFORM.DAT"}, 1, "NOPE*"},
        {"-L", {"-L", "*.SC1", "hlvform.dat"}, {"hlvform.dat", "ostrel.sc1"}, 0, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = run.w.root + "/sel" + std::to_string(n++);
        std::vector<std::string> args = {"-d", dir};
        size_t first_name = 0;
        if (c.args[0] == "-L") {
            args.push_back("-L");
            first_name = 1;
        }
        args.push_back(run.file);
        args.insert(args.end(), c.args.begin() + (long)first_name, c.args.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> names = files_written(dir);
        EXPECT_EQ(names, c.written);
        if (!c.unmatched.empty()) {
            EXPECT_NE(r.err.find(c.unmatched + ": no entry of that name"), std::string::npos)
                << r.err;
        }
        // -l selects the same entries, with the same status.
        std::vector<std::string> list = {"-l", "-q", run.file};
        list.insert(list.end(), c.args.begin() + (long)first_name, c.args.end());
        r = run(list);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> listed = lines_of(r.out);
        for (std::string& name : names)
            for (char& ch : name)
                ch = (char)toupper((unsigned char)ch);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, names) << r.out;
        EXPECT_EQ(r.err.find("no entry of that name") != std::string::npos, !c.unmatched.empty())
            << r.err;
    }
}

std::string second_stream_damaged(); // below, with the salvage

// Options stand anywhere, -x leaves entries out (the words behind it up to
// the next option), and "--" ends the options: each command line against
// the entries it extracts, then, -lq put in front, the names it lists.
TEST(Unpack, OptionsAfterFileAndExclusionsSelectTheseEntries)
{
    Unpacker run(samples()[0].file);
    const std::vector<std::string> ALL = {"EMPTY.DAT", "HLVFORM.DAT", "OSTREL.SC1",
                                          "OSTREL3.STN"};
    struct Case {
        const char* label;
        std::vector<std::string> args; // FILE and DIR stand for the file and the directory
        std::vector<std::string> selected;
        int status;
    };
    const Case cases[] = {
        {"-d behind FILE", {"FILE", "-d", "DIR"}, ALL, 0},
        {"-dDIR behind FILE and a NAME", {"FILE", "-dDIR", "ostrel*"},
         {"OSTREL.SC1", "OSTREL3.STN"}, 0},
        {"-x behind FILE", {"FILE", "-d", "DIR", "-x", "*.DAT"}, {"OSTREL.SC1", "OSTREL3.STN"}, 0},
        {"-x with two NAMEs", {"-d", "DIR", "FILE", "-x", "EMPTY.DAT", "hlvform.dat"},
         {"OSTREL.SC1", "OSTREL3.STN"}, 0},
        {"a NAME, then -x up to the next option", {"FILE", "OSTREL*", "-x", "*.STN", "-d", "DIR"},
         {"OSTREL.SC1"}, 0},
        {"-xNAME in front of FILE", {"-xEMPTY.DAT", "-d", "DIR", "FILE"},
         {"HLVFORM.DAT", "OSTREL.SC1", "OSTREL3.STN"}, 0},
        {"-- ends the list of -x", {"-d", "DIR", "-x", "*.SC1", "--", "FILE"},
         {"EMPTY.DAT", "HLVFORM.DAT", "OSTREL3.STN"}, 0},
        {"NAMEs behind --", {"-d", "DIR", "FILE", "--", "EMPTY.DAT", "ostrel.sc1"},
         {"EMPTY.DAT", "OSTREL.SC1"}, 0},
        {"an option behind -- is a NAME", {"-d", "DIR", "FILE", "--", "-x"}, {}, 1},
        {"everything left out", {"FILE", "-x", "*", "-d", "DIR"}, {}, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = run.w.root + "/sel" + std::to_string(n++);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            std::string word = a;
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"FILE", run.file},
                                           {"DIR", dir}})
                if (size_t at = word.find(from); at != std::string::npos)
                    word.replace(at, from.size(), to);
            args.push_back(word);
        }
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(files_written(dir), c.selected);
        args.insert(args.begin(), "-lq");
        r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> listed = lines_of(r.out);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, c.selected) << r.out;
    }
}

// Several FILEs, in front of "--": each read on its own, behind a line that
// names it (none with -p or -q), the status the worst of theirs. Without
// "--" the second word is a NAME, as it has always been.
TEST(Unpack, SeveralFilesAreEachReportedAndTheStatusIsTheWorst)
{
    World w = world_create();
    const std::string a = w.root + "/A.EXE", b = w.root + "/B.EXE", bad = w.root + "/BAD.EXE";
    write_file(a, installer_file({literal_entry("ONE.DAT", "one")}, "MZ"));
    write_file(b, installer_file({literal_entry("TWO.DAT", "two")}, "MZ"));
    write_file(bad, second_stream_damaged());
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out; // standard output, whole
        std::string err; // part of standard error, or empty: none
    };
    const Case cases[] = {
        {"two sound files", {"-t", a, b, "--"}, 0,
         a + ":\n    testing: ONE.DAT              OK\n" + a + " carries no checksums.\n" +
             "No errors detected in " + a + ".\n\n" + b +
             ":\n    testing: TWO.DAT              OK\n" + b + " carries no checksums.\n" +
             "No errors detected in " + b + ".\n",
         ""},
        {"a damaged file between two", {"-q", "-d", w.root + "/quiet", a, bad, b, "--"}, 1, "",
         "hlvunpack: " + bad + " is damaged: entry 2 (TWO.DAT)"},
        {"a file that is missing", {"-l", "-q", w.root + "/NONE.EXE", a, "--"}, 1, "ONE.DAT\n",
         "NONE.EXE: No such file or directory"},
        {"-p, the data alone", {"-p", a, b, "--", "*.DAT"}, 0, "onetwo", ""},
        {"extraction into one DIR", {a, "-d", w.root + "/out", b, "--"}, 0,
         a + ":\n  extracting: ONE.DAT\n\n" + b + ":\n  extracting: TWO.DAT\n", ""},
        {"without --, the second word is a NAME", {"-l", "-q", a, b}, 1, "",
         b + ": no entry of that name in " + a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), built("hlvunpack"));
        RunResult r = run_program(args, w.root, nullptr);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
    EXPECT_EQ(read_file(w.root + "/out/ONE.DAT"), "one");
    EXPECT_EQ(read_file(w.root + "/out/TWO.DAT"), "two");
    // The files on either side of the damaged one are extracted.
    EXPECT_EQ(lines_of(snapshot(w.root + "/quiet")).size(), 2u);
    EXPECT_EQ(read_file(w.root + "/quiet/TWO.DAT"), "two");
    world_remove(w);
}

// -l -v: the form of the file on the first line, and each entry's CRC-32
// from the check record (zlib's CRC of its header and payload) when the
// file carries one.
TEST(Unpack, VerboseListingShowsTheFormAndTheRecordsCrcs)
{
    const std::string plain = installer_file({literal_entry("ONE.DAT", "first file"),
                                              literal_entry("TWO.DAT", "second file")},
                                             "MZ");
    std::string elf_plain = plain;
    elf_plain.replace(0, 4, "\x7F" "ELF");
    const struct {
        const char* label;
        std::string file;
        std::string form; // behind "FILE: "
        bool crcs;
    } cases[] = {
        {"ours", samples()[0].file,
         "an installer file from hlvpack (a Linux program), check record HLVCHK02 (with its "
         "footer)",
         true},
        {"ours behind a DOS program", samples()[1].file,
         "an installer file from hlvpack with a DOS program (MZ), check record HLVCHK02 (with "
         "its footer)",
         true},
        {"a DOS installer", plain, "a DOS installer (an MZ program), without a check record",
         false},
        {"the record's first form", with_first_check_record(elf_plain),
         "an installer file from hlvpack (a Linux program), check record HLVCHK01 (the first "
         "form, without a footer)",
         true},
        {"ours without checksums", elf_plain,
         "an installer file from hlvpack (a Linux program), without a check record", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacker run(c.file);
        RunResult r = run({run.file, "-lv"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        const ContainerMap map = map_container(c.file);
        const size_t entries = map.headers.size() - 1;
        ASSERT_EQ(lines.size(), 3 + entries + 2) << r.out;
        EXPECT_EQ(lines[0], run.file + ": " + c.form);
        EXPECT_EQ(lines[1], c.crcs ? "   Length    Stored  Ratio    CRC-32  Name"
                                   : "   Length    Stored  Ratio  Name");
        // The plain listing's lines, with the CRC in front of the name.
        std::vector<std::string> plain_lines = lines_of(run({"-l", run.file}).out);
        for (size_t i = 0; i < entries; i++) {
            std::string want = plain_lines[2 + i];
            if (c.crcs) {
                char crc[16];
                snprintf(crc, sizeof crc, "%08X  ",
                         (unsigned)zlib_crc(c.file.substr(map.headers[i],
                                                          map.headers[i + 1] - map.headers[i])));
                want.insert(want.rfind("  ") + 2, crc);
            }
            EXPECT_EQ(lines[3 + i], want);
        }
    }
}

// Names are code page 437: the listing shows them as UTF-8 where the
// locale's character set is UTF-8 (escaped elsewhere, as before), a NAME
// copied from it selects the entry, extraction writes the bytes as they are
// and, with --utf8, as UTF-8.
TEST(Unpack, NamesOfCodePage437AreShownAsUtf8AndWrittenBothWays)
{
    const std::string raw = "CAF\x82.TXT", utf8 = "CAF\xC3\xA9.TXT";       // é
    const std::string box_raw = "\xC9\xCD\xBB.DAT", box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.DAT"; // ╔═╗
    Unpacker run(installer_file({literal_entry(raw, "coffee"), literal_entry(box_raw, "box")},
                                "MZ"));
    const std::vector<std::string> UTF8_LOCALE = {"LC_ALL=C.UTF-8"}, C_LOCALE = {"LC_ALL=C"};
    struct Case {
        const char* label;
        std::vector<std::string> args; // FILE and DIR stand for the file and a new directory
        std::vector<std::string> env;
        std::string out;                 // standard output, whole
        std::vector<std::string> written; // the names in DIR, sorted by their bytes
    };
    const Case cases[] = {
        {"the listing, UTF-8", {"-lq", "FILE"}, UTF8_LOCALE, utf8 + "\n" + box + "\n", {}},
        {"the listing elsewhere, escaped", {"-lq", "FILE"}, C_LOCALE,
         "CAF\\x82.TXT\n\\xC9\\xCD\\xBB.DAT\n", {}},
        {"the test, its column in characters", {"-t", "FILE"}, UTF8_LOCALE,
         "    testing: " + utf8 + "             OK\n    testing: " + box +
             "              OK\nFILE carries no checksums.\nNo errors detected in FILE.\n",
         {}},
        {"a NAME in UTF-8", {"-p", "FILE", "caf\xC3\xA9.*"}, UTF8_LOCALE, "coffee", {}},
        {"a NAME as the bytes are", {"-p", "FILE", "\xC9*"}, C_LOCALE, "box", {}},
        {"-x in UTF-8", {"-p", "FILE", "-x", box}, UTF8_LOCALE, "coffee", {}},
        {"extracted as they are", {"-d", "DIR", "FILE"}, UTF8_LOCALE,
         "  extracting: " + utf8 + "\n  extracting: " + box + "\n", {raw, box_raw}},
        {"extracted as UTF-8", {"-d", "DIR", "--utf8", "FILE"}, UTF8_LOCALE,
         "  extracting: " + utf8 + "\n  extracting: " + box + "\n", {utf8, box}},
        {"extracted as UTF-8, in lower case", {"-d", "DIR", "--utf8", "-L", "FILE"}, C_LOCALE,
         "  extracting: caf\\x82.txt\n  extracting: \\xC9\\xCD\\xBB.dat\n",
         {"caf\xC3\xA9.txt", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97.dat"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = run.w.root + "/names" + std::to_string(n++);
        std::vector<std::string> args;
        for (std::string a : c.args)
            args.push_back(a == "FILE" ? run.file : a == "DIR" ? dir : a);
        RunResult r = run(args, -1, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = c.out;
        for (size_t at; (at = out.find("FILE")) != std::string::npos;)
            out.replace(at, 4, run.file);
        EXPECT_EQ(r.out, out);
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> written = c.written;
        std::sort(written.begin(), written.end());
        EXPECT_EQ(names, written);
        for (const std::string& name : names)
            EXPECT_EQ(read_file(dir + "/" + name), name.find(".TXT") != std::string::npos ||
                                                           name.find(".txt") != std::string::npos
                                                       ? "coffee"
                                                       : "box");
    }
}

TEST(Unpack, ExistingFilesAreComparedAndLinksNeverWrittenThrough)
{
    const std::string form = packed_files().at("HLVFORM.DAT");
    Unpacker run(samples()[0].file);
    struct Case {
        const char* label;
        const char* option;      // -o, -n or none
        std::string existing;    // content of the file there, "->" for a link,
                                 // "|" for a FIFO, "=" for a socket
        const char* disk_name;   // its name on disk
        int status;
        std::string line;        // on standard output
        bool replaced;           // the entry's content is there afterwards
    };
    const Case cases[] = {
        {"same content", "", form, "HLVFORM.DAT", 0, "  unchanged: HLVFORM.DAT\n", true},
        {"same content, other case", "", form, "hlvform.dat", 0, "  unchanged: HLVFORM.DAT\n",
         true},
        {"other content", "", "older", "HLVFORM.DAT", 1, "", false},
        {"other content with -n", "-n", "older", "HLVFORM.DAT", 0, "  kept: HLVFORM.DAT\n",
         false},
        {"other content with -o, other case", "-o", "older", "HlvForm.Dat", 0,
         "  extracting: HLVFORM.DAT\n", true},
        {"a symbolic link", "", "->", "HLVFORM.DAT", 1, "", false},
        {"a symbolic link with -o", "-o", "->", "HLVFORM.DAT", 0, "  extracting: HLVFORM.DAT\n",
         true},
        // Never opened: a FIFO would hold the run for ever.
        {"a FIFO", "", "|", "HLVFORM.DAT", 1, "", false},
        {"a FIFO in other case with -n", "-n", "|", "hlvform.dat", 0, "  kept: HLVFORM.DAT\n",
         false},
        {"a FIFO with -o", "-o", "|", "HLVFORM.DAT", 0, "  extracting: HLVFORM.DAT\n", true},
        {"a socket", "", "=", "HLVFORM.DAT", 1, "", false},
    };
    int n = 0;
    for (const Way& way : WAYS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.label) + ": " + c.label);
            const std::string dir = run.w.root + "/ex" + std::to_string(n++);
            make_dirs(dir);
            const std::string target = run.w.root + "/link_target" + std::to_string(n);
            const std::string path = dir + "/" + c.disk_name;
            const bool special = c.existing == "|" || c.existing == "=";
            int socket_fd = -1;
            if (c.existing == "->") {
                write_file(target, "the link's own file");
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            } else if (c.existing == "|") {
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            } else if (c.existing == "=") {
                socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
                struct sockaddr_un address = {};
                address.sun_family = AF_UNIX;
                ASSERT_LT(path.size(), sizeof address.sun_path);
                memcpy(address.sun_path, path.c_str(), path.size() + 1);
                ASSERT_EQ(bind(socket_fd, (struct sockaddr*)&address, sizeof address), 0);
            } else {
                write_file(path, c.existing);
            }
            std::vector<std::string> args = {"-d", dir};
            if (*c.option)
                args.push_back(c.option);
            args.push_back(run.file);
            args.push_back("HLVFORM.DAT");
            RunResult r = unpack_by(run, way, args);
            if (socket_fd >= 0)
                close(socket_fd);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.out, c.line);
            if (c.status == 1) {
                EXPECT_NE(r.err.find("other content"), std::string::npos) << r.err;
            }
            // The name on disk is kept; there is exactly one file of that name.
            std::string listing = snapshot(dir);
            EXPECT_EQ(lines_of(listing).size(), 1u) << listing;
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            if (c.replaced) {
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(read_file(path), form);
            } else if (c.existing == "->") {
                EXPECT_TRUE(S_ISLNK(st.st_mode));
            } else if (special) {
                EXPECT_TRUE(c.existing == "|" ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode));
            } else {
                EXPECT_EQ(read_file(path), c.existing);
            }
            if (c.existing == "->") {
                EXPECT_EQ(read_file(target), "the link's own file") << "written through the link";
            }
        }
    }
}

TEST(Unpack, OfTwoNamesInOtherCaseTheLowestInByteOrderIsReplaced)
{
    // As the installer's lookup chooses: "hlvForm.dat" < "hlvfOrm.dat",
    // whichever of the two the directory lists first.
    const std::string form = packed_files().at("HLVFORM.DAT");
    Unpacker run(samples()[0].file);
    const std::vector<std::string> orders[] = {{"hlvForm.dat", "hlvfOrm.dat"},
                                               {"hlvfOrm.dat", "hlvForm.dat"}};
    int n = 0;
    for (const std::vector<std::string>& made : orders) {
        SCOPED_TRACE("made first: " + made[0]);
        const std::string dir = run.w.root + "/case" + std::to_string(n++);
        make_dirs(dir);
        for (const std::string& name : made)
            write_file(dir + "/" + name, "older " + name);
        RunResult r = run({"-o", "-d", dir, run.file, "HLVFORM.DAT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir + "/hlvForm.dat"), form);
        EXPECT_EQ(read_file(dir + "/hlvfOrm.dat"), "older hlvfOrm.dat");
        EXPECT_EQ(lines_of(snapshot(dir)).size(), 2u) << snapshot(dir);
    }
}

TEST(Unpack, AnEntryFindsTheFileAnEarlierEntryOfTheRunMadeInOtherCase)
{
    // DIR is read once, before the run makes its files: the second entry
    // must still find the first one's file, and replaces it as the
    // installer does, whatever -o and -n say of older files.
    Unpacker run(installer_file({literal_entry("ONE.DAT", "first"),
                                 literal_entry("one.dat", "second")},
                                "MZ"));
    struct Case {
        const char* option;
        int status;
        std::string content; // of ONE.DAT, the one file afterwards
    };
    const Case cases[] = {{"", 0, "second"}, {"-o", 0, "second"}, {"-n", 0, "second"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.option ? c.option : "no option");
        const std::string dir = run.w.root + "/twice" + std::to_string(n++);
        std::vector<std::string> args = {"-d", dir, run.file};
        if (*c.option)
            args.insert(args.begin(), c.option);
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(lines_of(snapshot(dir)).size(), 1u) << snapshot(dir);
        EXPECT_EQ(read_file(dir + "/ONE.DAT"), c.content);
    }
}

// -t and -l tell on standard error of each entry that has an earlier
// entry's name in other letter case, and succeed all the same.
TEST(Unpack, TestAndListNoteEntriesOfOneNameInOtherCase)
{
    Unpacker run(with_check_record(installer_file(
        {literal_entry("ONE.DAT", "first"), literal_entry("TWO.DAT", "two"),
         literal_entry("one.dat", "second"), literal_entry("One.Dat", "third")},
        "MZ")));
    const std::string notes =
        "hlvunpack: " + run.file + ": note: entry 3 (one.dat) has the name of entry 1 "
        "(ONE.DAT) in other letter case: installed or extracted, its file replaces that one's\n"
        "hlvunpack: " + run.file + ": note: entry 4 (One.Dat) has the name of entry 1 "
        "(ONE.DAT) in other letter case: installed or extracted, its file replaces that one's\n";
    for (const char* option : {"-t", "-l"}) {
        SCOPED_TRACE(option);
        RunResult r = run({option, run.file});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, notes);
        EXPECT_EQ(count_of(r.out, "one.dat") + count_of(r.out, "One.Dat"), 2) << r.out;
    }
}

TEST(Unpack, ADirectoryReadErrorIsAnError)
{
    // An older file of the entry's name in other case, which -o replaces:
    // a read of DIR that ended at an error as if at its end would write a
    // second file beside it.
    Unpacker run(samples()[0].file);
    const std::string dir = run.w.root + "/eio";
    make_dirs(dir);
    write_file(dir + "/hlvform.dat", "older");
    write_file(dir + "/other.txt", "another file");
    const std::string before = snapshot(dir);
    const std::string mark = run.w.root + "/failed";
    int last = fail_each_call_in_turn("readdir", 99, [&](int at) {
        unlink(mark.c_str());
        RunResult r = run({"-o", "-d", dir, run.file, "HLVFORM.DAT"}, -1,
                          preload("readdir_fail", {"HLV_READDIR_FAIL_AT=" + std::to_string(at),
                                                   "HLV_READDIR_FAIL_MARK=" + mark}));
        if (!file_exists(mark)) {
            // Past the last call: the run is whole.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(dir + "/hlvform.dat"), packed_files().at("HLVFORM.DAT"));
            return false;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(dir + " cannot be read: " + strerror(EIO)), std::string::npos)
            << r.err;
        EXPECT_EQ(snapshot(dir), before) << "nothing is written";
        return true;
    });
    EXPECT_GT(last, 1) << "the directory was never read";
}

TEST(Unpack, ATemporaryDirectoryThatCannotBeRemovedIsReported)
{
    Unpacker run(samples()[0].file);
    const std::string dir = run.w.root + "/rm";
    // The named temporary files, as where files of no name are refused.
    RunResult r = run({"-d", dir, run.file}, -1,
                      with_tmpfile_fail(
                          preload("rmdir_fail", {"HLV_RMDIR_FAIL_MATCH=/.hlvunpack-"}), "refuse"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the temporary directory cannot be removed: " +
                         std::string(strerror(EBUSY))),
              std::string::npos)
        << r.err;
    EXPECT_EQ(names_beginning(dir, ".hlvunpack-").size(), 1u);
    EXPECT_EQ(read_file(dir + "/OSTREL.SC1"), packed_files().at("OSTREL.SC1"));
}

TEST(Unpack, AnEntryLargerThanTheFreeSpaceIsRefusedBeforeWriting)
{
    // An entry of a few KB whose codes stand for 2^28 bytes each, more
    // than the free space of the test's file system (terabytes of it),
    // behind one that fits; and one with the same pair table whose codes
    // are all literals, which fits however large its table's codes are.
    World probe = world_create();
    struct statvfs fs;
    ASSERT_EQ(statvfs(probe.root.c_str(), &fs), 0);
    world_remove(probe);
    const unsigned long long free_bytes = (unsigned long long)fs.f_bavail * fs.f_frsize;
    const unsigned codes = (unsigned)(free_bytes >> 28) + 2;
    ASSERT_LT(codes, 65536u) << "a file system of more than 16 TiB free";
    const std::string huge = quarter_gigabyte_codes(codes);
    const std::string table = quarter_gigabyte_codes(0);
    const std::string literals = table.substr(0, table.size() - 2) + (char)(codes >> 8) +
                                 (char)(codes & 0xFF) + std::string(codes, 'A');
    struct Case {
        const char* label;
        std::string payload;
        const char* option;
        bool refused;
    };
    const Case cases[] = {
        {"an expansion past the free space", huge, "", true},
        {"the same with --salvage", huge, "--salvage", true},
        {"deep codes in the table, literals used", literals, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacker run(installer_file({literal_entry("HLVFORM.DAT", "the order form"),
                                     FixtureEntry{"BIG.SC1", c.payload, (int32_t)c.payload.size()}}));
        const std::string dir = run.w.root + "/room" + std::to_string(n++);
        const std::string before = snapshot(run.w.root);
        std::vector<std::string> args = {"-d", dir, run.file};
        if (*c.option)
            args.insert(args.begin(), c.option);
        RunResult r = run(args);
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.err;
        if (!c.refused) {
            EXPECT_EQ(read_file(dir + "/BIG.SC1"), std::string(codes, 'A'));
            continue;
        }
        const std::string line = "hlvunpack: BIG.SC1: not extracted: it expands to " +
                                 std::to_string((unsigned long long)codes << 28) + " bytes, and " +
                                 dir + " has ";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        if (*c.option) {
            // A salvage takes out the entry that fits all the same.
            EXPECT_EQ(read_file(dir + "/HLVFORM.DAT"), "the order form");
            EXPECT_FALSE(file_exists(dir + "/BIG.SC1"));
        } else {
            EXPECT_EQ(snapshot(run.w.root), before) << "nothing is written";
        }
    }
}

// The free space is asked once per run; each entry written takes its size
// in whole blocks of it, so that an entry that fits alone but not behind
// the ones written before it is refused, with what they left free.
TEST(Unpack, TheFreeSpaceIsAskedOnceAndTheEntriesWrittenTakeTheirBlocks)
{
    // Entries of 5000 bytes, two blocks of 4096 each.
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 300; i++)
        entries.push_back(literal_entry("F" + std::to_string(1000 + i) + ".DAT",
                                        std::string(5000, (char)('a' + i % 26))));
    Unpacker run(installer_file(entries, "MZ"));
    struct Case {
        const char* label;
        long long free_bytes;
        const char* option;
        int written; // entries extracted
        int refused; // the first entry refused, from 0, or -1
        long long left; // the free bytes told for it
    };
    const Case cases[] = {
        {"room for all", 600LL * 4096, "", 300, -1, 0},
        {"room for one and a half", 3 * 4096, "", 0, 1, 4096},
        {"the same, salvaged: what fits is written", 3 * 4096, "--salvage", 1, 1, 4096},
        {"one block short of all", 599LL * 4096, "", 0, 299, 4096},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = run.w.root + "/space" + std::to_string(n++),
                          log = run.w.root + "/statvfs.log";
        unlink(log.c_str());
        std::vector<std::string> args = {"-q", "-d", dir, run.file};
        if (*c.option)
            args.insert(args.begin(), c.option);
        RunResult r = run(args, -1,
                          preload("free_space", {"HLV_FREE_BYTES=" + std::to_string(c.free_bytes),
                                                 "HLV_FREE_SPACE_LOG=" + log}));
        EXPECT_EQ(lines_of(read_file(log)).size(), 1u) << read_file(log);
        EXPECT_EQ(names_beginning(dir, "F").size(), (size_t)c.written);
        EXPECT_EQ(names_beginning(dir, ".hlvunpack"), std::vector<std::string>{});
        if (c.refused < 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        const std::string line = "hlvunpack: F" + std::to_string(1000 + c.refused) +
                                 ".DAT: not extracted: it expands to 5000 bytes, and " + dir +
                                 " has " + std::to_string(c.left) + " bytes free\n";
        EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    }
}

// Many entries, across many of the temporary directory's groups: into an
// empty DIR every one is extracted and told; into a DIR that holds some of
// their names (one in another case, one of the same content, one of
// other content) those follow the rules for existing files; a damaged
// entry at the end leaves nothing.
TEST(Unpack, ManyEntriesAreExtractedByTheRulesForExistingFiles)
{
    enum { ENTRIES = 1000 };
    auto content = [](int i) { return "entry " + std::to_string(i); };
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < ENTRIES; i++)
        entries.push_back(literal_entry("F" + std::to_string(1000 + i) + ".DAT", content(i)));
    const std::string packed = installer_file(entries, "MZ");
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.label);
        Unpacker run(packed);

        const std::string fresh = run.w.root + "/fresh";
        RunResult r = unpack_by(run, way, {"-d", fresh, run.file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), (size_t)ENTRIES);
        for (int i = 0; i < ENTRIES; i++) {
            const std::string name = "F" + std::to_string(1000 + i) + ".DAT";
            EXPECT_EQ(lines[(size_t)i], "  extracting: " + name);
            EXPECT_EQ(read_file(fresh + "/" + name), content(i));
        }
        EXPECT_EQ(names_beginning(fresh, ".hlvunpack"), std::vector<std::string>{});

        const std::string held = run.w.root + "/held";
        make_dirs(held);
        write_file(held + "/f1100.dat", "other");   // another case, other content
        write_file(held + "/F1500.DAT", content(500)); // the same content
        write_file(held + "/F1900.DAT", "other");   // other content
        r = unpack_by(run, way, {"-o", "-d", held, run.file});
        ASSERT_EQ(r.status, 0) << r.err;
        lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), (size_t)ENTRIES);
        EXPECT_EQ(lines[100], "  extracting: F1100.DAT");
        EXPECT_EQ(lines[500], "  unchanged: F1500.DAT");
        EXPECT_EQ(read_file(held + "/f1100.dat"), content(100)) << "replaced under its own name";
        EXPECT_FALSE(file_exists(held + "/F1100.DAT"));
        EXPECT_EQ(read_file(held + "/F1900.DAT"), content(900));
        EXPECT_EQ(names_beginning(held, "F").size() + names_beginning(held, "f").size(),
                  (size_t)ENTRIES);
        EXPECT_EQ(names_beginning(held, ".hlvunpack"), std::vector<std::string>{});

        const std::string refusing = run.w.root + "/refusing";
        make_dirs(refusing);
        write_file(refusing + "/F1900.DAT", "other");
        r = unpack_by(run, way, {"-q", "-d", refusing, run.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hlvunpack: F1900.DAT: not extracted: " + refusing +
                             "/F1900.DAT exists with other content (-o replaces it, -n keeps "
                             "it)\n");
        EXPECT_EQ(read_file(refusing + "/F1900.DAT"), "other");
        EXPECT_EQ(names_beginning(refusing, "F").size(), (size_t)ENTRIES);
        EXPECT_EQ(names_beginning(refusing, ".hlvunpack"), std::vector<std::string>{});

        std::string damaged = read_file(run.file);
        size_t last = map_container(damaged).headers[ENTRIES - 1] + ENTRY_HEADER_SIZE;
        damaged[last + 4] = (char)(damaged[last + 4] + 5); // codes past the end of its stream
        write_file(run.file, damaged);
        const std::string none = run.w.root + "/none";
        r = unpack_by(run, way, {"-d", none, run.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("is damaged: entry 1000 (F1999.DAT)"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(none)) << snapshot(none);
    }
}

// -p of many entries, from a file without a check record (checked by
// expanding every entry) and from one with a sound record (checked by
// summing alone): the selected ones, in entry order, each whole; a file
// damaged in its last entry writes nothing and tells the damage; a file
// changed after it was checked writes nothing and says so.
TEST(Unpack, PipeWritesTheSelectedEntriesOfManyInOrderAndNothingOfADamagedFile)
{
    enum { ENTRIES = 1000 };
    auto content = [](int i) { return "entry " + std::to_string(i) + "\n"; };
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < ENTRIES; i++)
        entries.push_back(literal_entry("F" + std::to_string(1000 + i) + ".DAT", content(i)));
    const std::string plain = installer_file(entries, "MZ");
    std::string all, tens;
    for (int i = 0; i < ENTRIES; i++) {
        all += content(i);
        if (i / 100 == 1)
            tens += content(i);
    }
    const struct {
        const char* label;
        std::string file;
    } forms[] = {
        {"without a record", plain},
        {"with a record", with_check_record(plain)},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        Unpacker run(form.file);
        struct Case {
            const char* label;
            std::vector<std::string> names;
            int status;
            std::string out, err;
        };
        const Case cases[] = {
            {"every entry", {}, 0, all, ""},
            {"a pattern in another case", {"f11*.dat"}, 0, tens, ""},
            {"a NAME that matches nothing", {"f11*.dat", "NONE.DAT"}, 1, tens,
             "hlvunpack: NONE.DAT: no entry of that name in " + run.file + "\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            std::vector<std::string> args = {"-p", run.file};
            args.insert(args.end(), c.names.begin(), c.names.end());
            RunResult r = run(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes, not " << c.out.size();
            EXPECT_EQ(r.err, c.err);
        }

        // Changed once its first bytes were read (by the check): its stamp
        // then differs from the one the check began with.
        const std::string mark = run.w.root + "/changed";
        RunResult r = run({"-p", run.file}, -1,
                          preload("change_after_read", {"HLV_CHANGE_AFTER_READ=" + run.file,
                                                        "HLV_CHANGE_HOW=rewrite",
                                                        "HLV_CHANGE_MARK=" + mark}));
        EXPECT_TRUE(file_exists(mark)) << "the file was not changed";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "hlvunpack: " + run.file + ": the installer file changed after it was checked\n");

        std::string damaged = form.file;
        size_t last = map_container(damaged).headers[ENTRIES - 1] + ENTRY_HEADER_SIZE;
        damaged[last + 4] = (char)(damaged[last + 4] + 5); // codes past the end of its stream
        write_file(run.file, damaged);
        r = run({"-p", run.file, "F1000.DAT"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const std::string line =
            "hlvunpack: " + run.file + " is damaged: entry 1000 (F1999.DAT) at byte offset ";
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
        EXPECT_EQ(r.err, run({"-d", run.w.root + "/none", run.file}).err)
            << "-p tells the damage as the extraction does";
    }
}

// Puts each NAME=VALUE of `env` into the environment (in a child, before
// it runs a program); false when one cannot be set.
bool put_environment(const std::vector<std::string>& env)
{
    for (const std::string& v : env) {
        size_t equals = v.find('=');
        if (equals == std::string::npos ||
            setenv(v.substr(0, equals).c_str(), v.substr(equals + 1).c_str(), 1) != 0)
            return false;
    }
    return true;
}

// hlvunpack with `args` and `env`, run by a child that first calls
// `leave` with its own process id, so that what a killed run of that id
// left can stand there before hlvunpack starts (false: the child gives
// up); its output is thrown away. The child's process id goes to *pid.
// The run must end with status 0 and every packed file in `dir`.
void run_after_stale(const std::string& dir, const std::string& file,
                     const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::function<bool(pid_t)>& leave, pid_t* pid)
{
    const std::string program = built("hlvunpack");
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(file.c_str());
    argv.push_back(nullptr);
    *pid = fork();
    ASSERT_GE(*pid, 0);
    if (*pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (!leave(getpid()) || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
            !put_environment(env))
            _exit(126);
        child_as_shell_starts();
        execv(program.c_str(), (char* const*)argv.data());
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& [name, content] : packed_files())
        EXPECT_SAME_BYTES(read_file(dir + "/" + name), content) << name;
}

// A run killed by SIGKILL leaves its temporary directory; a later run of
// the same process id (1 in every container) takes another name beside
// it and leaves the stale ones as they are.
TEST(Unpack, AStaleTemporaryDirectoryOfTheSameProcessIdIsLeftAndPassedBy)
{
    Unpacker run(samples()[0].file);
    const std::string dir = run.w.root + "/stale";
    make_dirs(dir);
    // The named temporary files, as where files of no name are refused.
    pid_t pid;
    run_after_stale(dir, run.file, {"-d", dir}, with_tmpfile_fail({}, "refuse"),
                    [&](pid_t own_pid) {
                        std::string own = dir + "/.hlvunpack-" + std::to_string(own_pid);
                        return mkdir(own.c_str(), 0700) == 0 &&
                               mkdir((own + ".1").c_str(), 0700) == 0 &&
                               close(open((own + "/0").c_str(), O_WRONLY | O_CREAT, 0644)) == 0;
                    },
                    &pid);
    const std::string stale = "/.hlvunpack-" + std::to_string(pid);
    std::vector<std::string> left = names_beginning(dir, ".hlvunpack-");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{stale.substr(1), stale.substr(1) + ".1"}));
    EXPECT_TRUE(file_exists(dir + stale + "/0")) << "a stale directory was entered";
}

// A file replaced with -o is linked under a spare name of DIR and renamed
// over it; a file of the spare name left by a killed run of the same
// process id is passed by, kept as it is, and no spare name is left.
TEST(Unpack, AStaleSpareNameOfTheSameProcessIdIsLeftAndPassedBy)
{
    Unpacker run(samples()[0].file);
    const std::string dir = run.w.root + "/spare";
    make_dirs(dir);
    write_file(dir + "/HLVFORM.DAT", "older");
    pid_t pid;
    run_after_stale(dir, run.file, {"-o", "-d", dir}, {},
                    [&](pid_t own_pid) {
                        std::string spare =
                            dir + "/.hlvunpack-" + std::to_string(own_pid) + "~";
                        int stale = open(spare.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                        return stale >= 0 && write(stale, "stale", 5) == 5 && close(stale) == 0;
                    },
                    &pid);
    const std::string stale = ".hlvunpack-" + std::to_string(pid) + "~";
    EXPECT_EQ(names_beginning(dir, ".hlvunpack-"), std::vector<std::string>{stale});
    EXPECT_EQ(read_file(dir + "/" + stale), "stale");
}

TEST(Unpack, AFullDiskLeavesNoPartialFileAndKeepsTheOlder)
{
    Unpacker run(samples()[0].file);
    const std::string dir = run.w.root + "/full";
    make_dirs(dir);
    write_file(dir + "/OSTREL.SC1", "older");
    // Room for the order form, not for the scenery file.
    RunResult r = run({"-o", "-d", dir, run.file}, 20000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("OSTREL.SC1: not extracted"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/OSTREL.SC1"), "older");
    EXPECT_EQ(read_file(dir + "/HLVFORM.DAT"), packed_files().at("HLVFORM.DAT"));
    for (const std::string& line : lines_of(snapshot(dir)))
        EXPECT_EQ(line.find(".hlvunpack"), std::string::npos) << "a temporary file is left";
}

TEST(Unpack, ASignalDuringExtractionLeavesNoTemporaryFile)
{
    // An entry of a few KiB: written out in one go as it is completed. The
    // run stops itself after its first write below DIR, while the entry's
    // file is being written; the signal is sent to it stopped and
    // delivered as it goes on.
    Unpacker run(installer_file({literal_entry("OSTREL.SC1", scenery_bytes(6000))}, "MZ"));
    struct Case {
        const char* label;
        const char* tmpfile_fail; // the shim's mode, "" for none
        int sig;
        // The names in DIR at the stop: none for a file of no name; the
        // temporary directory, the group directory of the entry's file
        // and the file in it for a named one.
        size_t names_at_stop;
        bool left;                // SIGKILL: the temporary directory stays
    };
    const Case cases[] = {
        {"no name", "", SIGTERM, 0, false},
        {"no name", "", SIGINT, 0, false},
        {"no name", "", SIGHUP, 0, false},
        {"no name", "", SIGPIPE, 0, false},
        // Nothing to remove: a file of no name goes with the process.
        {"no name", "", SIGKILL, 0, false},
        {"named", "refuse", SIGTERM, 3, false},
        {"named", "refuse", SIGINT, 3, false},
        {"named", "refuse", SIGHUP, 3, false},
        {"named", "refuse", SIGPIPE, 3, false},
        {"named", "refuse", SIGKILL, 3, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + ", " + strsignal(c.sig));
        const std::string dir = run.w.root + "/sig" + std::to_string(n++);
        make_dirs(dir);
        std::string program = built("hlvunpack");
        std::string d = "-d";
        std::vector<char*> argv = {program.data(), d.data(), (char*)dir.c_str(),
                                   (char*)run.file.c_str(), nullptr};
        std::vector<std::string> vars =
            environment_with(with_tmpfile_fail(stop_after_write({dir + "/"}), c.tmpfile_fail));
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            child_as_shell_starts();
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        if (!wait_stopped(pid, &status)) {
            if (status == -1) { // neither stopped nor ended in time
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            FAIL() << "the run did not stop at its first write: " << status;
        }
        EXPECT_EQ(names_beginning(dir, ".hlvunpack-").size(), c.names_at_stop ? 1u : 0u)
            << snapshot(dir);
        EXPECT_EQ(lines_of(snapshot(dir)).size(), c.names_at_stop) << snapshot(dir);
        kill(pid, c.sig);
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        if (c.left) {
            EXPECT_EQ(names_beginning(dir, ".hlvunpack-").size(), 1u) << snapshot(dir);
        } else {
            EXPECT_EQ(snapshot(dir), "") << "a file is left";
        }
    }
}

// Starts hlvunpack -d DIR FILE with its listing into `out` (the write end
// of a pipe, whose read end `unused` the child closes; -1 for none) and
// its standard error to /dev/null, as a shell starts it; the child's pid,
// or -1.
pid_t start_extraction(const std::string& dir, const std::string& file, int out, int unused)
{
    const std::string program = built("hlvunpack");
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(out, 1) < 0 || dup2(null, 2) < 0)
            _exit(126);
        if (unused >= 0)
            close(unused);
        child_as_shell_starts();
        execl(program.c_str(), program.c_str(), "-d", dir.c_str(), file.c_str(), (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// `count` entries Fn.DAT, n from `first` on, each holding "entry i".
std::vector<FixtureEntry> numbered_entries(int count, int first)
{
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < count; i++)
        entries.push_back(literal_entry("F" + std::to_string(first + i) + ".DAT",
                                        "entry " + std::to_string(i)));
    return entries;
}

// hlvunpack -d DIR FILE | head -1: the reader of the listing is gone
// before the first line, so the program gets SIGPIPE while it moves the
// checked files to their names (its output is buffered). Every entry is
// placed all the same, nothing temporary is left, and the run ends by
// SIGPIPE.
TEST(Unpack, AReaderOfTheListingThatGoesAwayLeavesEveryEntryAndNoTemporaryFile)
{
    enum { ENTRIES = 400 };
    Unpacker run(installer_file(numbered_entries(ENTRIES, 1000), "MZ"));
    const std::string dir = run.w.root + "/out";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    close(out[0]);
    pid_t pid = start_extraction(dir, run.file, out[1], -1);
    ASSERT_GE(pid, 0);
    close(out[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(names_beginning(dir, "F").size(), (size_t)ENTRIES);
    EXPECT_EQ(names_beginning(dir, ".hlvunpack"), std::vector<std::string>{})
        << "a temporary directory is left";
    for (int i = 0; i < ENTRIES; i++)
        EXPECT_EQ(read_file(dir + "/F" + std::to_string(1000 + i) + ".DAT"),
                  "entry " + std::to_string(i));
}

// hlvunpack -d DIR FILE | (a reader that stops reading): the listing's
// write blocks while the files are moved. Signals are not held around a
// step that may block, so SIGTERM ends the run there, at once: the files
// moved stay whole, the rest goes with the temporary directory. (Were the
// signal held, the run would wait on the pipe for ever.)
TEST(Unpack, AnEndingSignalWhileTheListingBlocksEndsTheRunAtOnce)
{
    enum { ENTRIES = 4000 }; // some 96 KB of listing, more than a pipe holds
    Unpacker run(installer_file(numbered_entries(ENTRIES, 10000), "MZ"));
    const std::string dir = run.w.root + "/out";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int capacity = fcntl(out[0], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    pid_t pid = start_extraction(dir, run.file, out[1], out[0]);
    ASSERT_GE(pid, 0);
    close(out[1]);
    // Until the pipe is full (for at most 60 s), or the run has ended,
    // which fails below.
    int held = 0, status = 0;
    bool reaped = false;
    for (int i = 0; i < 600000 && held < capacity; i++) {
        if ((reaped = child_state(pid, &status) == CHILD_ENDED) ||
            ioctl(out[0], FIONREAD, &held) != 0)
            break;
        timespec pause = {0, 100000};
        nanosleep(&pause, nullptr);
    }
    EXPECT_EQ(held, capacity) << "the listing never filled the pipe";
    kill(pid, SIGTERM);
    char buf[4096];
    while (read(out[0], buf, sizeof buf) > 0) {
    } // to the end: a run that went on would finish here
    close(out[0]);
    if (!reaped) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::vector<std::string> moved = names_beginning(dir, "F");
    EXPECT_GT(moved.size(), 0u);
    EXPECT_LT(moved.size(), (size_t)ENTRIES) << "the run went on after the signal";
    for (const std::string& name : moved)
        EXPECT_EQ(read_file(dir + "/" + name),
                  "entry " + std::to_string(std::stoi(name.substr(1)) - 10000));
    EXPECT_EQ(names_beginning(dir, ".hlvunpack"), std::vector<std::string>{})
        << "a temporary directory is left";
}

// Three entries, the second with a stream that ends inside its packed data
// while its stored size still leads to the third header.
std::string second_stream_damaged()
{
    std::string f = installer_file({literal_entry("ONE.DAT", "first file"),
                                    literal_entry("TWO.DAT", "second file"),
                                    literal_entry("THREE.DAT", "third file")},
                                   "MZ");
    size_t two = map_container(f).headers[1] + ENTRY_HEADER_SIZE;
    f[two + 4] = (char)(f[two + 4] + 5); // the packed length: 5 codes more than there are
    return f;
}

TEST(Unpack, SalvageExtractsWhatIsWholeAndNamesTheRest)
{
    const std::string damaged = second_stream_damaged();
    const std::string cut = damaged.substr(0, map_container(damaged).headers[2] + 30);
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::string> written;
        std::string reported; // in standard error
        int status;
    };
    const Case cases[] = {
        {"a damaged stream in the middle", damaged, {"ONE.DAT", "THREE.DAT"},
         std::string("TWO.DAT: not extracted: ") + expand_fault_text(EXPAND_CUT_DATA), 1},
        {"cut inside the last payload", cut, {"ONE.DAT"},
         "entry 3 (THREE.DAT) at byte offset", 1},
        {"a sound file", installer_file({literal_entry("ONE.DAT", "first file")}, "MZ"),
         {"ONE.DAT"}, "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacker run(c.file);
        const std::string dir = run.w.root + "/s" + std::to_string(n++);
        RunResult r = run({"--salvage", "-d", dir, run.file});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> names;
        for (const std::string& line : lines_of(snapshot(dir)))
            names.push_back(line.substr(1, line.find(' ') - 1));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.written);
        EXPECT_NE(r.err.find(c.reported), std::string::npos) << r.err;
        if (c.written.size() > 0) {
            EXPECT_EQ(read_file(dir + "/ONE.DAT"), "first file");
        }
        // Without --salvage the same file writes nothing.
        if (c.status == 1) {
            r = run({"-d", dir + "x", run.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(file_exists(dir + "x"));
        }
    }
}

// second_stream_damaged's three entries, sound, with a check record, and
// one byte of the second entry's data changed: its stream still expands,
// its checksum fails.
std::string second_checksum_fails()
{
    std::string f = with_check_record(installer_file({literal_entry("ONE.DAT", "first file"),
                                                      literal_entry("TWO.DAT", "second file"),
                                                      literal_entry("THREE.DAT", "third file")},
                                                     "MZ"));
    size_t two = map_container(f).headers[1] + ENTRY_HEADER_SIZE;
    f[two + 5] = 'S'; // the first byte of "second file"
    return f;
}

TEST(Unpack, SalvageLeavesOutAnEntryWhoseChecksumFails)
{
    const std::string f = second_checksum_fails();
    Unpacker run(f);
    const std::string dir = run.w.root + "/crc";
    RunResult r = run({"--salvage", "-d", dir, run.file});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> names;
    for (const std::string& line : lines_of(snapshot(dir)))
        names.push_back(line.substr(1, line.find(' ') - 1));
    EXPECT_EQ(names, (std::vector<std::string>{"ONE.DAT", "THREE.DAT"}));
    const std::string line = "TWO.DAT: not extracted: " + std::string(CHECK_ENTRY_MISMATCH_TEXT) +
                             " at byte offset " + std::to_string(map_container(f).headers[1]);
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// --salvage of many entries, each way: one whose stream is damaged and
// one whose checksum fails are named and left out, every other is written
// whole (in the spool too, where each entry's bytes are found from where
// the one before ended).
TEST(Unpack, SalvageOfManyEntriesLeavesOutTheDamagedOnesEachWay)
{
    enum { ENTRIES = 100, CUT = 60, CHANGED = 70 }; // the numbers, from 0
    std::string f = with_check_record(installer_file(numbered_entries(ENTRIES, 1000), "MZ"));
    const ContainerMap map = map_container(f);
    f[map.headers[CHANGED] + ENTRY_HEADER_SIZE + 5] = 'E'; // "entry 70" as "Entry 70"
    size_t cut = map.headers[CUT] + ENTRY_HEADER_SIZE;
    f[cut + 4] = (char)(f[cut + 4] + 5); // codes past the end of its stream
    for (const Way& way : WAYS) {
        SCOPED_TRACE(way.label);
        Unpacker run(f);
        const std::string dir = run.w.root + "/out";
        RunResult r = unpack_by(run, way, {"-q", "--salvage", "-d", dir, run.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("F1060.DAT: not extracted: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("F1070.DAT: not extracted: " +
                             std::string(CHECK_ENTRY_MISMATCH_TEXT)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(names_beginning(dir, "F").size(), (size_t)ENTRIES - 2);
        EXPECT_EQ(names_beginning(dir, ".hlvunpack"), std::vector<std::string>{});
        for (int i = 0; i < ENTRIES; i++) {
            const std::string path = dir + "/F" + std::to_string(1000 + i) + ".DAT";
            if (i == CUT || i == CHANGED) {
                EXPECT_FALSE(file_exists(path)) << path;
            } else {
                EXPECT_EQ(read_file(path), "entry " + std::to_string(i)) << path;
            }
        }
    }
}

// A write to the spool that fails (a full disk) is that entry's failure
// alone: it is named, the entries spooled before it are moved whole, and
// those behind it take named files.
TEST(Unpack, AFailedWriteToTheSpoolSendsTheEntriesBehindItToNamedFiles)
{
    enum { ENTRIES = 100, FAILED = 60 }; // its write the 60th, from 1
    Unpacker run(installer_file(numbered_entries(ENTRIES, 1000), "MZ"));
    const Way spooled = {"a few files of no name, the rest spooled", "write:60", 80, -1};
    const std::string dir = run.w.root + "/out";
    RunResult r = unpack_by(run, spooled, {"-q", "-d", dir, run.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hlvunpack: F1059.DAT: not extracted: it could not be written: " +
                         std::string(strerror(ENOSPC)) + "\n");
    EXPECT_EQ(names_beginning(dir, "F").size(), (size_t)ENTRIES - 1);
    EXPECT_EQ(names_beginning(dir, ".hlvunpack"), std::vector<std::string>{});
    for (int i = 0; i < ENTRIES; i++) {
        const std::string path = dir + "/F" + std::to_string(1000 + i) + ".DAT";
        if (i == FAILED - 1) {
            EXPECT_FALSE(file_exists(path)) << path;
        } else {
            EXPECT_EQ(read_file(path), "entry " + std::to_string(i)) << path;
        }
    }
}

// A stored size changed by a bit leads the walk astray. Here bit 3 of
// the second entry's stored size (24, made 16): the walk reads the next
// header 8 bytes early, from the last bytes of its payload and the third
// header's name, whose field is zero behind it, as hlvpack writes it, so
// it reads a sound empty entry "ABCDEFGHTHREE.DAT"; the real third entry is
// lost, and damage ends the walk behind it. With a record found from its
// footer, that phantom is not one of the record's entries with its CRC:
// -t calls none but the first entry OK, and --salvage extracts that one
// alone and names the phantom.
TEST(Unpack, WithARecordOnlyTheEntriesItVouchesForAreCalledOKOrSalvaged)
{
    std::string f = installer_file({literal_entry("ONE.DAT", "first file"),
                                    literal_entry("TWO.DAT", "second fileABCDEFGH"),
                                    literal_entry("THREE.DAT", "third file")},
                                   "MZ");
    const ContainerMap map = map_container(f);
    f.replace(map.headers[2] + 16, 4, std::string(4, '\0'));
    f = with_check_record(f);
    const size_t size_at = map.headers[1] + ENTRY_NAME_SIZE;
    ASSERT_EQ(f[size_at], 24);
    f[size_at] = (char)(f[size_at] ^ 8);
    Unpacker run(f);

    RunResult r = run({"-t", run.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "    testing: ONE.DAT              OK, checksum verified\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "    testing: ABCDEFGHTHREE.DAT    " +
                                    std::string(CHECK_ENTRY_MISMATCH_TEXT)))
        << r.out;
    EXPECT_EQ(count_of(r.out, "  OK"), 1) << r.out;
    EXPECT_TRUE(contains(r.err, "is damaged: entry 4")) << r.err;

    const std::string dir = run.w.root + "/out";
    r = run({"--salvage", "-d", dir, run.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names_beginning(dir, "A"), std::vector<std::string>{}) << "the phantom extracted";
    EXPECT_EQ(lines_of(snapshot(dir)).size(), 1u) << snapshot(dir);
    EXPECT_EQ(read_file(dir + "/ONE.DAT"), "first file");
    EXPECT_TRUE(contains(r.err, "ABCDEFGHTHREE.DAT: not extracted: " +
                                    std::string(CHECK_ENTRY_MISMATCH_TEXT)))
        << r.err;
}

TEST(Unpack, TestEndsWithALineThatNamesTheFile)
{
    const std::string packed = samples()[0].file;
    const ContainerMap map = map_container(packed);
    std::string forged = packed; // entry 2's stored size made the terminator's
    forged.replace(map.headers[1] + ENTRY_NAME_SIZE, 4, "\xFF\xFF\xFF\xFF");
    std::string padded = packed + std::string(100, '\x1A') + std::string(28, '\0');
    struct Case {
        const char* label;
        std::string file;
        int status;
        std::string said; // a line of standard output, or the damage in standard error
        std::string last; // the last line of standard output, FILE for the file's path
    };
    const Case cases[] = {
        {"a damaged stream", second_stream_damaged(), 1,
         std::string("TWO.DAT              ") + expand_fault_text(EXPAND_CUT_DATA),
         "Errors detected in FILE."},
        {"a checksum that fails", second_checksum_fails(), 1,
         std::string("TWO.DAT              ") + CHECK_ENTRY_MISMATCH_TEXT,
         "Errors detected in FILE."},
        {"a header cut short", packed.substr(0, map.headers[2] + 10), 1,
         "is damaged: entry 3", "Errors detected in FILE."},
        {"a forged terminator", forged, 1, "is damaged: entry ", "Errors detected in FILE."},
        {"a forged terminator, then padding", forged + std::string(20, '\0'), 1,
         "is damaged: entry ", "Errors detected in FILE."},
        {"padding behind the record", padded, 0,
         "FILE has 128 bytes behind its check record, left unread.",
         "No errors detected in FILE."},
        {"padding behind a terminator without a record",
         installer_file({literal_entry("ONE.DAT", "first file")}, "MZ") + std::string(50, '\0'),
         0, "FILE has 50 bytes behind its terminator, left unread.",
         "No errors detected in FILE."},
        {"a sound file", packed, 0, "", "No errors detected in FILE."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacker run(c.file);
        auto named = [&](std::string text) {
            size_t at = text.find("FILE");
            return at == std::string::npos ? text : text.replace(at, 4, run.file);
        };
        RunResult r = run({"-t", run.file});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        ASSERT_FALSE(lines_of(r.out).empty());
        EXPECT_EQ(lines_of(r.out).back(), named(c.last)) << r.out;
        EXPECT_NE((r.out + r.err).find(named(c.said)), std::string::npos) << r.out << r.err;
        // Only a sound file without a record carries no checksums.
        EXPECT_EQ(r.out.find("carries no checksums") != std::string::npos,
                  c.status == 0 && !has_record(c.file))
            << r.out;
        if (c.status == 1) {
            // Extraction writes nothing from it.
            r = run({"-d", run.w.root + "/out", run.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_FALSE(file_exists(run.w.root + "/out"));
        }
    }
}

TEST(Unpack, AListingOfADamagedFileShowsTheEntriesBeforeTheDamage)
{
    Unpacker run(second_stream_damaged());
    RunResult r = run({"-l", "-q", run.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ONE.DAT\n");
    EXPECT_NE(r.err.find("is damaged: entry 2 (TWO.DAT)"), std::string::npos) << r.err;
    r = run({"-t", run.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("TWO.DAT              ") + expand_fault_text(EXPAND_CUT_DATA)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("THREE.DAT            OK"), std::string::npos) << r.out;
}

// -l rounds the ratio half away from zero, negative ones too: entries
// stored in more bytes than they expand to, in literal blocks of a chosen
// length (five bytes of table and length in front of each block).
struct RatioCase {
    const char* name;
    size_t expanded, block_length;
    const char* ratio;
};

const RatioCase RATIO_CASES[] = {
    {"2 stored in 7", 2, 2, "-250%"},
    {"1000 stored in 1010", 1000, 500, "-1%"},
    {"1000 stored in 1025", 1000, 200, "-3%"},
};

TEST(Unpack, ListedRatiosRoundHalfAwayFromZero)
{
    for (const RatioCase& c : RATIO_CASES) {
        SCOPED_TRACE(c.name);
        std::string content = varied_bytes(c.expanded, 7), stream;
        for (size_t at = 0; at < content.size(); at += c.block_length)
            stream += literal_stream(content.substr(at, c.block_length));
        Unpacker run(installer_file({{"R.DAT", stream, (int32_t)stream.size()}}));
        RunResult r = run({"-l", run.file});
        ASSERT_EQ(r.status, 0) << r.err;
        char want[128];
        snprintf(want, sizeof want, "%9zu  %8zu  %5s  R.DAT", c.expanded, stream.size(), c.ratio);
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    }
}

TEST(Unpack, NotAnInstallerFile)
{
    const std::string good = installer_file({literal_entry("A.DAT", "a")}, "MZ");
    std::string no_zero = good, minus_two = good;
    for (int i = 0; i < ENTRY_NAME_SIZE; i++)
        no_zero[CONTAINER_OFFSET + i] = 'N';
    minus_two.replace(CONTAINER_OFFSET + ENTRY_NAME_SIZE, 4, "\xFE\xFF\xFF\xFF");
    const struct {
        const char* label;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"shorter than the offset", std::string(CONTAINER_OFFSET - 1, 'M')},
        {"a header cut short", good.substr(0, CONTAINER_OFFSET + 10)},
        {"a name field without its zero", no_zero},
        {"a stored size of -2", minus_two},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Unpacker run(c.file, "Old.Exe");
        for (const char* mode : {"-l", "-t", "-p"}) {
            RunResult r = run({mode, run.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hlvunpack: " + run.file +
                                 ": not an installer file (no container at byte 41145)\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Unpack, UsageErrorsAndTheStatusTable)
{
    Unpacker run(samples()[0].file);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string err; // part of standard error
    };
    const Case cases[] = {
        {"no FILE", {}, 2, "no installer file given"},
        {"an unknown option", {"-z", "F"}, 2, "unknown option -z"},
        {"an unknown long option", {"--frobnicate", "F"}, 2, "unknown option --frobnicate"},
        {"-d without a directory", {"-d"}, 2, "-d needs a directory"},
        {"two modes", {"-l", "-t", "F"}, 2, "choose one of -l, -t and -p"},
        {"-o and -n", {"-o", "-n", "F"}, 2, "choose one of -o and -n"},
        {"-x without a NAME", {"F", "-x"}, 2, "-x needs a NAME"},
        {"-x taking every word", {"-x", "A.DAT", "F"}, 2,
         "no installer file given (the words behind -x up to the next option are NAMEs to "
         "leave out)"},
        {"-v without -l", {"-t", "-v", "F"}, 2, "-v goes with -l only"},
        {"--utf8 without extraction", {"-l", "--utf8", "F"}, 2, "--utf8 goes with extraction only"},
        {"an option that takes no value", {"--salvage=yes", "F"}, 2,
         "unknown option --salvage=yes"},
        {"a verb and a mode", {"--plan", "-t", "F"}, 2, "or one of --plan, --verify and --remove"},
        {"--dry-run without --remove", {"--plan", "--dry-run", "F"}, 2,
         "--dry-run goes with --remove only"},
        {"-o with --remove", {"--remove", "-o", "F"}, 2, "-o does not go with --remove"},
        {"--sim without a verb", {"--sim=C:\\FltSim5", "F"}, 2,
         "--sim goes with --plan, --verify and --remove only"},
        {"--sim without a path", {"--verify", "F", "--sim"}, 2, "--sim needs the simulator's"},
        {"a NAME with a verb", {"--verify", "F", "A.SC1"}, 2, "take one FILE and no NAME"},
        {"a FILE that is not there", {"/nonexistent/x.exe"}, 1, "No such file or directory"},
        {"--help", {"--help"}, 0, ""},
        {"--version", {"--version"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage: hlvunpack"), std::string::npos) << r.err;
        }
    }
    EXPECT_NE(run({"--help"}).out.find("usage: hlvunpack"), std::string::npos);
    EXPECT_EQ(run({"--version"}).out.rfind("hlvunpack ", 0), 0u);
}

} // namespace
