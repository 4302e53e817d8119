// The packer hlvpack and the sample installer: packed files expand to
// themselves, the blocks follow the compressor's rules, the headers have
// their layout, refusals leave nothing behind, and HLVinstl.exe is the
// stripped installer program followed by the sample package.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "container/container.h"
#include "container/expand.h"
#include "container_file.h"
#include "expand_in_memory.h"
#include "world.h"

namespace {

const size_t BLOCK_BYTES = 5000;
const int BLOCK_VALUES = 200;

// One block of a compressed stream, split off by its syntax.
struct Block {
    std::string bytes;              // the whole block
    std::map<int, std::pair<int, int>> pairs; // code -> its two halves
    std::string packed;             // the packed codes
};

std::vector<Block> split_blocks(const std::string& s)
{
    std::vector<Block> blocks;
    size_t at = 0;
    while (at < s.size()) {
        Block b;
        size_t start = at;
        int index = 0;
        int count = (unsigned char)s.at(at++);
        for (;;) {
            if (count >= 128) {
                index += count - 127;
                count = 0;
                if (index >= 256)
                    break;
            }
            for (int n = 0; n <= count; n++, index++) {
                int left = (unsigned char)s.at(at++);
                if (left != index)
                    b.pairs[index] = {left, (unsigned char)s.at(at++)};
            }
            if (index >= 256)
                break;
            count = (unsigned char)s.at(at++);
        }
        size_t length = (unsigned char)s.at(at) * 256u + (unsigned char)s.at(at + 1);
        at += 2;
        b.packed = s.substr(at, length);
        at += length;
        b.bytes = s.substr(start, at - start);
        blocks.push_back(b);
    }
    return blocks;
}

int stack_need(const Block& b, int code)
{
    auto p = b.pairs.find(code);
    if (p == b.pairs.end())
        return 0;
    return std::max({2, 1 + stack_need(b, p->second.first), stack_need(b, p->second.second)});
}

// The lengths of the blocks that the block rule cuts `data` into.
std::vector<size_t> rule_block_lengths(const std::string& data)
{
    std::vector<size_t> lengths;
    size_t start = 0;
    std::set<unsigned char> seen;
    for (size_t i = 0; i < data.size(); i++) {
        seen.insert((unsigned char)data[i]);
        if ((int)seen.size() == BLOCK_VALUES || i + 1 - start == BLOCK_BYTES) {
            lengths.push_back(i + 1 - start);
            start = i + 1;
            seen.clear();
        }
    }
    if (start < data.size())
        lengths.push_back(data.size() - start);
    return lengths;
}

std::string lcg_bytes(size_t n, uint32_t seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s += (char)(seed >> 16);
    }
    return s;
}

std::string words_text(size_t n)
{
    static const char* const WORDS[] = {"runway", "beacon", "Ostrel", "approach", "night",
                                        "lights", "the", "of", "scenery", "tower", "river",
                                        "bridge", "Brellby", "altitude", "heading", "and"};
    std::string s;
    uint32_t seed = 7;
    while (s.size() < n) {
        seed = seed * 1103515245u + 12345u;
        s += WORDS[(seed >> 16) % 16];
        s += (seed >> 8) % 9 == 0 ? "\r\n" : " ";
    }
    s.resize(n);
    return s;
}

struct PackCase {
    const char* name; // entry name
    std::string content;
};

std::vector<PackCase> pack_cases()
{
    std::string all_values, alphabet, distinct_200;
    for (int i = 0; i < 256; i++)
        all_values += (char)i;
    for (int r = 0; r < 125; r++)
        for (int i = 0; i < 40; i++)
            alphabet += (char)('0' + i);
    for (int i = 0; i < 1000; i++)
        distinct_200 += (char)(i % 200);
    return {
        {"TEXT.TXT", words_text(30000)},
        {"PROGRAM.BIN", read_file(built("hlvinstl"))},
        {"RANDOM.BIN", lcg_bytes(20000, 1)},
        {"VALUES.BIN", all_values},
        {"VALUES40.BIN", [&] { std::string s; for (int i = 0; i < 40; i++) s += all_values; return s; }()},
        {"RUN.BIN", std::string(100000, 'A')},
        {"EMPTY.DAT", ""},
        {"ONE.DAT", "x"},
        {"EXACT.TXT", words_text(5000)},
        {"PAST.TXT", words_text(5001)},
        {"DISTINCT.BIN", distinct_200},
        {"CHAINS.TXT", alphabet},
        {"FORM.DAT", read_file(std::string(HLV_SOURCE_DIR) + "/samples/HLVFORM.DAT")},
    };
}

// A directory of its own for one test, with a small stub program in it
// (a sanitizer build's hlvinstl is too large to be one).
struct TempDir {
    World w;
    std::string path, stub;
    TempDir() : w(world_create()), path(w.root), stub(w.root + "/stub")
    {
        write_file(stub, "\x7F" "ELF a stand-in for the installer program");
    }
    ~TempDir() { world_remove(w); }
};

// The build makes HLVinstl.exe unless hlvinstl is too large for it (the
// sanitizer builds).
bool sample_installer_built()
{
    return file_exists(built("HLVinstl.exe"));
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Pack, PackedFilesExpandToThemselvesInBlocksByTheRules)
{
    TempDir dir;
    std::vector<PackCase> cases = pack_cases();
    std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                     dir.stub};
    make_dirs(dir.path + "/in");
    for (const PackCase& c : cases) {
        write_file(dir.path + "/in/" + c.name, c.content);
        argv.push_back(dir.path + "/in/" + c.name);
    }
    RunResult r = run_program(argv, dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    FileContainer container = parse_container(read_file(dir.path + "/out.exe"));
    ASSERT_TRUE(container.well_formed);
    ASSERT_EQ(container.entries.size(), cases.size());

    int deepest = 0;
    for (size_t i = 0; i < cases.size(); i++) {
        const PackCase& c = cases[i];
        const FileEntry& e = container.entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.name, c.name);
        Expanded whole = expand_in_memory(e.payload);
        EXPECT_EQ(whole, reference_expand(e.payload));
        EXPECT_EQ(whole.fault, EXPAND_OK);
        EXPECT_TRUE(whole.out == c.content) << "expanded to " << whole.out.size() << " bytes";

        // Blocks end where the rule says, and each expands on its own.
        std::vector<Block> blocks = split_blocks(e.payload);
        std::vector<size_t> lengths = rule_block_lengths(c.content);
        ASSERT_EQ(blocks.size(), lengths.size());
        size_t at = 0;
        for (size_t k = 0; k < blocks.size(); k++) {
            const Block& b = blocks[k];
            Expanded part = expand_in_memory(b.bytes);
            EXPECT_EQ(part.fault, EXPAND_OK);
            EXPECT_TRUE(part.out == c.content.substr(at, lengths[k])) << "block " << k;
            at += lengths[k];

            // Pairs are made while a code is free and a pair occurs three
            // times, unless that pair would be too deep for the stack.
            std::set<int> taken(part.out.begin(), part.out.end());
            for (const auto& p : b.pairs)
                taken.insert(p.first);
            for (const auto& p : b.pairs)
                deepest = std::max(deepest, stack_need(b, p.first));
            if (taken.size() == 256)
                continue;
            std::map<std::pair<int, int>, int> counts;
            for (size_t j = 0; j + 1 < b.packed.size(); j++)
                counts[{(unsigned char)b.packed[j], (unsigned char)b.packed[j + 1]}]++;
            for (const auto& pc : counts) {
                if (pc.second < 3)
                    continue;
                Block with = b;
                with.pairs[999] = pc.first;
                EXPECT_GT(stack_need(with, 999), STACK_SIZE)
                    << "block " << k << ": pair " << pc.first.first << "," << pc.first.second
                    << " occurs " << pc.second << " times and a code is free";
            }
        }
    }
    EXPECT_LE(deepest, STACK_SIZE);
    EXPECT_EQ(deepest, STACK_SIZE) << "no input reached the stack limit";

    // Compression that pays: text and long runs shrink well.
    EXPECT_LT(container.entries[0].payload.size(), cases[0].content.size() * 7 / 10);
    EXPECT_LT(container.entries[5].payload.size(), cases[5].content.size() / 20);
    EXPECT_EQ(container.entries[6].stored_size, 0);
}

TEST(Pack, HeadersAndStubHaveTheirLayout)
{
    TempDir dir;
    std::string stub = "a small stub program";
    write_file(dir.path + "/stub", stub);
    // Names of 5, 16 and 19 bytes: the 01 bytes only behind a name that
    // leaves offsets 16 to 19 free.
    std::vector<std::string> names = {"A.TXT", "ABCDEFGHIJKL.TXT", "ABCDEFGHIJKLMNO.TXT"};
    std::vector<std::string> contents = {"alpha alpha alpha alpha", words_text(7000), "z"};
    std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                     dir.path + "/stub"};
    for (size_t i = 0; i < names.size(); i++) {
        write_file(dir.path + "/" + names[i], contents[i]);
        argv.push_back(dir.path + "/" + names[i]);
    }
    RunResult r = run_program(argv, dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path + "/out.exe");
    EXPECT_EQ(file.substr(0, stub.size()), stub);
    EXPECT_EQ(file.substr(stub.size(), CONTAINER_OFFSET - stub.size()),
              std::string(CONTAINER_OFFSET - stub.size(), '\0'));
    FileContainer c = parse_container(file);
    ASSERT_TRUE(c.well_formed);
    ASSERT_EQ(c.entries.size(), names.size());
    size_t expected_offset = CONTAINER_OFFSET;
    for (size_t i = 0; i < names.size(); i++) {
        const FileEntry& e = c.entries[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(e.offset, expected_offset);
        std::string field = names[i];
        field.resize(ENTRY_NAME_FIELD, '\0');
        if (names[i].size() < 16)
            field.replace(16, 4, "\x01\x01\x01\x01");
        EXPECT_EQ(e.field, field);
        EXPECT_EQ((size_t)e.stored_size, e.payload.size());
        EXPECT_EQ(expand_in_memory(e.payload).out, contents[i]);
        expected_offset += ENTRY_HEADER_SIZE + e.payload.size();
    }
    EXPECT_EQ(c.terminator.offset, expected_offset);
    EXPECT_EQ(c.terminator.field, c.entries.back().field);
    EXPECT_EQ(file.substr(expected_offset + ENTRY_NAME_FIELD), "\xFF\xFF\xFF\xFF");
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/out.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "an installer is a program";
}

TEST(Pack, StubOfExactlyTheOffsetFits)
{
    TempDir dir;
    write_file(dir.path + "/stub", std::string(CONTAINER_OFFSET, 'S'));
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                               dir.path + "/stub", dir.path + "/A.DAT"},
                              dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path + "/out.exe");
    EXPECT_EQ(file.substr(0, CONTAINER_OFFSET), std::string(CONTAINER_OFFSET, 'S'));
    EXPECT_EQ(file.substr(CONTAINER_OFFSET, 6), std::string("A.DAT\0", 6));
}

struct Refusal {
    const char* what;
    std::vector<std::string> files; // written into the directory (bar "missing")
    std::string stub;               // stub content
    std::string message;            // part of the message on standard error
};

std::vector<Refusal> refusals()
{
    std::string stub = "stub";
    return {
        {"a device name", {"CON"}, stub, "device"},
        {"a device name with an extension", {"nul.txt"}, stub, "device"},
        {"a numbered device in lower case", {"com1.dat"}, stub, "device"},
        {"a blank", {"A B.TXT"}, stub, "\"A B.TXT\""},
        {"a control byte, shown escaped", {"A\x01.TXT"}, stub, "A\\x01.TXT"},
        {"a wildcard", {"A*.TXT"}, stub, "\"A*.TXT\""},
        {"a colon", {"C:X.TXT"}, stub, "\"C:X.TXT\""},
        {"the staging file's name", {"TMP.HLV"}, stub, "\"TMP.HLV\""},
        {"the installer's own name", {"hlvinstl.exe"}, stub, "\"hlvinstl.exe\""},
        {"a name of 20 bytes", {"TWENTY-CHARACTER.TXT"}, stub, "longer than 19 bytes"},
        {"a good name, then a bad one", {"GOOD.TXT", "PRN"}, stub, "device"},
        {"two entries of one name in any case", {"GOOD.TXT", "good.txt"}, stub,
         "holds the same name"},
        {"a stub too long",
         {"GOOD.TXT"},
         std::string(CONTAINER_OFFSET + 1, 'S'),
         "the stub is 41146 bytes; at most 41145 fit in front of the container"},
        {"a file that is missing", {"GOOD.TXT", "missing"}, stub, "cannot read"},
    };
}

TEST(Pack, RefusalsEndWithStatusOneAndLeaveNoOutput)
{
    for (const Refusal& c : refusals()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.path + "/stub", c.stub);
        std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                         dir.path + "/stub"};
        for (const std::string& f : c.files) {
            if (f != "missing")
                write_file(dir.path + "/" + f, "content content content");
            argv.push_back(dir.path + "/" + f);
        }
        std::vector<std::string> before = list_dir(dir.path);
        RunResult r = run_program(argv, dir.path, nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(list_dir(dir.path), before) << "an output or a temporary file was left";
    }
}

TEST(Pack, AFailedRunLeavesAnEarlierOutputAlone)
{
    TempDir dir;
    write_file(dir.path + "/out.exe", "an earlier installer");
    write_file(dir.path + "/A.DAT", std::string(200000, 'a'));
    make_dirs(dir.path + "/B.DAT"); // a directory cannot be read as a file
    std::vector<std::string> before = list_dir(dir.path);
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                               dir.stub, dir.path + "/A.DAT", dir.path + "/B.DAT"},
                              dir.path, nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.path + "/out.exe"), "an earlier installer");
    EXPECT_EQ(list_dir(dir.path), before);
}

TEST(Pack, AnOutputThatCannotBeWrittenIsAnError)
{
    TempDir dir;
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/no/such/dir/out.exe",
                               "--stub", dir.stub, dir.path + "/A.DAT"},
                              dir.path, nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST(Pack, CommandLine)
{
    RunResult help = run_program({built("hlvpack"), "--help"}, "/", nullptr);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hlvpack -o OUT [--stub PROGRAM] FILE..."), std::string::npos);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"-o"}, {"-o", "/tmp/x.exe"}, {"--stub", "x", "A.DAT"}, {"-x", "A.DAT"}}) {
        args.insert(args.begin(), built("hlvpack"));
        RunResult r = run_program(args, "/", nullptr);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST(Pack, DefaultStubIsTheInstallerNextToThePacker)
{
    TempDir dir;
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", dir.path + "/A.DAT"},
                              dir.path, nullptr);
    std::string program = read_file(built("hlvinstl"));
    if (program.size() > (size_t)CONTAINER_OFFSET) {
        // A sanitizer build: the program is refused as the stub.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("at most 41145 fit in front of the container"), std::string::npos);
        EXPECT_FALSE(file_exists(dir.path + "/out.exe"));
        return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path + "/out.exe");
    EXPECT_EQ(file.substr(0, program.size()), program);
}

TEST(SampleInstaller, IsTheStrippedProgramPaddedThenTheSamplePackage)
{
    if (!sample_installer_built())
        GTEST_SKIP() << "this build makes no HLVinstl.exe";
    std::string file = read_file(built("HLVinstl.exe"));
    std::string program = read_file(built("hlvinstl"));
    ASSERT_LE(program.size(), (size_t)CONTAINER_OFFSET);
    ASSERT_GT(file.size(), (size_t)CONTAINER_OFFSET);
    EXPECT_TRUE(file.substr(0, program.size()) == program);
    EXPECT_EQ(file.substr(program.size(), CONTAINER_OFFSET - program.size()),
              std::string(CONTAINER_OFFSET - program.size(), '\0'));

    FileContainer c = parse_container(file);
    ASSERT_TRUE(c.well_formed);
    ASSERT_EQ(c.entries.size(), 3u);
    std::string source = std::string(HLV_SOURCE_DIR) + "/samples/";
    const char* names[] = {"HLVFORM.DAT", "OSTREL.SC1", "OSTREL3.STN"};
    std::string contents[] = {read_file(source + "HLVFORM.DAT"),
                              read_file(built("samples/OSTREL.SC1")),
                              read_file(source + "OSTREL3.STN")};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(c.entries[i].name, names[i]);
        Expanded e = expand_in_memory(c.entries[i].payload);
        EXPECT_EQ(e.fault, EXPAND_OK);
        EXPECT_TRUE(e.out == contents[i]);
        EXPECT_LT(c.entries[i].payload.size(), contents[i].size());
    }
    EXPECT_EQ(c.terminator.name, "OSTREL3.STN");
    EXPECT_GE(contents[1].size(), 20000u) << "the scenery file is a few tens of KB";
}

TEST(SampleInstaller, OrderFormIsADosText)
{
    std::string form = read_file(std::string(HLV_SOURCE_DIR) + "/samples/HLVFORM.DAT");
    ASSERT_FALSE(form.empty());
    size_t lines = 0;
    for (size_t i = 0; i < form.size(); i++) {
        unsigned char c = (unsigned char)form[i];
        if (c == '\n') {
            EXPECT_TRUE(i > 0 && form[i - 1] == '\r') << "a bare line feed at byte " << i;
            lines++;
        } else if (c != '\r') {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << i;
        }
    }
    EXPECT_GT(lines, 50u);
    for (const char* text : {"Halvorn", "Central Torvan Scenery", "$25.00", "10.00", "5.9%",
                             "$3.00", "P.O. Box", "555-01"})
        EXPECT_NE(form.find(text), std::string::npos) << text;
}

TEST(SampleInstaller, ListsTheSamplePackage)
{
    if (!sample_installer_built())
        GTEST_SKIP() << "this build makes no HLVinstl.exe";
    World w = world_create();
    std::string temp = world_map_drive(w, 'C', "c") + "/TEMP";
    make_dirs(temp);
    write_file(temp + "/HLVinstl.exe", read_file(built("HLVinstl.exe")));
    RunResult r = run_program({built("hlvinstl"), "-L"}, temp, &w, "q\n");
    FileContainer c = parse_container(read_file(built("HLVinstl.exe")));
    std::istringstream lines(r.out);
    std::vector<std::pair<std::string, long>> listed;
    std::string name;
    long size;
    while (lines >> name >> size)
        listed.push_back({name, size});
    ASSERT_EQ(listed.size(), 3u) << r.out;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(listed[i].first, c.entries[i].name);
        EXPECT_EQ(listed[i].second, c.entries[i].stored_size);
    }
    EXPECT_EQ(r.status, 0);
    world_remove(w);
}

} // namespace
