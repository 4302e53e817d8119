// The packer hlvpack and the sample installer: packed files expand to
// themselves, the blocks follow the compressor's rules, the headers have
// their layout, refusals leave nothing behind, and HLVinstl.exe is the
// stripped installer program followed by the sample package.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "container_file.h"
#include "expand_in_memory.h"
#include "fixtures.h"
#include "test_text.h"
#include "world.h"

namespace {

// A block ends after 5000 bytes of input or with its 200th different value, whichever comes first.
// These numbers restate the packer's rule for rule_block_lengths and have to change with it.
const size_t BLOCK_BYTES_MAX = 5000;
const int BLOCK_VALUES_MAX = 200;

// One block of a compressed stream, split off by its syntax.
struct Block {
    // Holds the table, the length and the packed codes together, so that the block can be expanded
    // by itself.
    std::string bytes;              // the whole block
    std::map<int, std::pair<int, int>> pairs; // code -> its two halves
    std::string packed;             // the packed codes
};

// Each block is a table for the 256 codes, a length of two bytes and the packed codes. A block for
// the single byte "x" reads 255, 128, 254, 0, 1, 'x': skip 128 codes, code 128 is itself, skip 127
// more to reach 256, length 1, the byte. The reads with at() throw on a table that ends early.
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
            // A count from 128 up skips count - 127 codes that stand for themselves. Setting it to
            // 0 then lets the loop below read exactly one code without a count of its own.
            if (count >= 128) {
                index += count - 127;
                count = 0;
                // A skip may end the table. Without this test the high byte of the length would be
                // read as a code.
                if (index >= 256)
                    break;
            }
            // A count below 128 announces count + 1 codes, not count.
            for (int n = 0; n <= count; n++, index++) {
                int left = (unsigned char)s.at(at++);
                // A code equal to its own index stands for itself and has no second byte; any
                // other value is the left half of a pair and the right half follows.
                if (left != index)
                    b.pairs[index] = {left, (unsigned char)s.at(at++)};
            }
            if (index >= 256)
                break;
            count = (unsigned char)s.at(at++);
        }
        // The length is stored with its high byte first.
        size_t length = (unsigned char)s.at(at) * 256u + (unsigned char)s.at(at + 1);
        at += 2;
        b.packed = s.substr(at, length);
        at += length;
        b.bytes = s.substr(start, at - start);
        blocks.push_back(b);
    }
    return blocks;
}

// Gives the stack depth that expanding a code takes. A plain byte needs none and a pair at least 2
// for its halves. The right half waits while the left is expanded, hence the 1 on that side. If P
// is a pair of bytes, it needs 2; (P, z) needs 3, but (z, P) still only 2, so depth grows along
// left halves. The pairs must not form a cycle, or the recursion would not end.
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
        // Both limits are tested after the byte is taken in, so the byte that reaches a limit
        // still belongs to the block. Text of 5001 bytes gives 5000 and 1, and bytes that run
        // through 200 values over and over give blocks of 200.
        if ((int)seen.size() == BLOCK_VALUES_MAX || i + 1 - start == BLOCK_BYTES_MAX) {
            lengths.push_back(i + 1 - start);
            start = i + 1;
            seen.clear();
        }
    }
    // The rest forms a last, shorter block. Empty input leaves no rest and no lengths at all, just
    // as its payload has no blocks.
    if (start < data.size())
        lengths.push_back(data.size() - start);
    return lengths;
}

// The seed wraps at 32 bits by design, and the same seed gives the same bytes in each run, on
// which KNOWN_PAYLOADS relies. The byte is taken from bit 16 up because the low bits of such a
// generator repeat after short periods.
std::string lcg_bytes(size_t n, uint32_t seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        s += (char)(seed >> 16);
    }
    return s;
}

// The seed is fixed, so a shorter text is always the beginning of a longer one: 5000 and 5001
// bytes differ by the last byte alone. Changing the words or their order changes the checksums in
// KNOWN_PAYLOADS.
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
    // The loop overshoots by part of a word or its separator; this cuts the text to the exact
    // length, which the block boundary cases need.
    s.resize(n);
    return s;
}

struct PackCase {
    const char* name; // entry name
    std::string content;
};

// The order is part of the contract. The expansion test picks entries 0, 5 and 6 by index, and
// KNOWN_PAYLOADS lists the same files in the same order without PROGRAM.BIN.
std::vector<PackCase> pack_cases()
{
    std::string all_values, alphabet, distinct_200;
    for (int i = 0; i < 256; i++)
        all_values += (char)i;
    // 125 rounds of the same 40 characters make 5000 bytes, exactly one block. The long repeated
    // sequence lets pairs be built from pairs.
    for (int r = 0; r < 125; r++)
        for (int i = 0; i < 40; i++)
            alphabet += (char)('0' + i);
    // Each run of 200 bytes holds 200 different values, so these blocks end by the value limit
    // long before the byte limit.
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
    // Both are built from w.root, so `w` has to stay declared in front of them: members are
    // initialised in the order of their declaration.
    std::string path, stub;
    TempDir() : w(world_create()), path(w.root), stub(w.root + "/stub")
    {
        // The packer accepts a stub only if it begins like an ELF or MZ program. The literal is
        // split because the E would otherwise be read as a further hex digit.
        write_file(stub, "\x7F" "ELF a stand-in for the installer program");
    }
    // Runs also when a failed ASSERT leaves the test early, so the directory is removed in that
    // case too.
    ~TempDir() { world_remove(w); }
};

// The build makes HLVinstl.exe unless hlvinstl is too large for it (the
// sanitizer builds).
bool sample_installer_built()
{
    return file_exists(built(INSTALLER_FILE));
}

// Sorted, because readdir gives names in no fixed order and the tests compare a list from before a
// run with one from after it. A directory that cannot be opened gives an empty list.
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

// All inputs go through one run of the packer. Each payload is then expanded by two expanders that
// must agree, split into blocks whose lengths follow the rule, and searched for pairs the packer
// should still have replaced.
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
    // The loop below reads both lists with one index, so different sizes must end the test here.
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
        // Compared inside EXPECT_TRUE so that a failure prints a length and not the whole content.
        EXPECT_TRUE(whole.out == c.content) << "expanded to " << whole.out.size() << " bytes";

        // Blocks end where the rule says, and each expands on its own.
        std::vector<Block> blocks = split_blocks(e.payload);
        std::vector<size_t> lengths = rule_block_lengths(c.content);
        // An ASSERT, since lengths[k] is read for each block below.
        ASSERT_EQ(blocks.size(), lengths.size());
        size_t at = 0;
        for (size_t k = 0; k < blocks.size(); k++) {
            const Block& b = blocks[k];
            // A block expanded without its neighbours must give its own slice of the content,
            // which shows that it carries its full table.
            Expanded part = expand_in_memory(b.bytes);
            EXPECT_EQ(part.fault, EXPAND_OK);
            EXPECT_TRUE(part.out == c.content.substr(at, lengths[k])) << "block " << k;
            at += lengths[k];

            // Pairs are made while a code is free and a pair occurs three
            // times, unless that pair would be too deep for the stack.
            std::set<int> taken(part.out.begin(), part.out.end());
            // A code is used up if its byte occurs in the block or if it names a pair. Only the
            // number of codes in the set matters.
            for (const auto& p : b.pairs)
                taken.insert(p.first);
            // Done before the `continue` below, so that blocks without a free code also count
            // towards the greatest depth.
            for (const auto& p : b.pairs)
                deepest = std::max(deepest, stack_need(b, p.first));
            // With all 256 codes in use the packer had to stop, and pairs that are still frequent
            // are no error.
            if (taken.size() == 256)
                continue;
            std::map<std::pair<int, int>, int> counts;
            // Overlapping places count one by one: four equal codes in a row give their pair three
            // times. Writing j + 1 on the left keeps the condition right for an empty string.
            for (size_t j = 0; j + 1 < b.packed.size(); j++)
                counts[{(unsigned char)b.packed[j], (unsigned char)b.packed[j + 1]}]++;
            for (const auto& pc : counts) {
                if (pc.second < 3)
                    continue;
                // Asks what would happen if the left-over pair got a code after all. The number
                // 999 lies outside the 256 real codes and so cannot replace one of them in the
                // copy.
                Block with = b;
                with.pairs[999] = pc.first;
                // The depth limit is the only excuse for a left-over pair, so the pretended code
                // must need more than the stack holds.
                EXPECT_GT(stack_need(with, 999), STACK_SIZE)
                    << "block " << k << ": pair " << pc.first.first << "," << pc.first.second
                    << " occurs " << pc.second << " times and a code is free";
            }
        }
    }
    EXPECT_LE(deepest, STACK_SIZE);
    // The first check is the rule. This one makes sure that some input goes right up to the limit,
    // without which the rule would pass untested.
    EXPECT_EQ(deepest, STACK_SIZE) << "no input reached the stack limit";

    // Compression that pays: text and long runs shrink well.
    EXPECT_LT(container.entries[0].payload.size(), cases[0].content.size() * 7 / 10);
    EXPECT_LT(container.entries[5].payload.size(), cases[5].content.size() / 20);
    // An empty file still gets its header, with size 0 and no block behind it.
    EXPECT_EQ(container.entries[6].stored_size, 0);
}

// Uses zlib as a second opinion on the checksums, in place of the program's own code.
uint32_t zlib_crc(const std::string& bytes)
{
    return (uint32_t)crc32(0L, (const Bytef*)bytes.data(), (uInt)bytes.size());
}

// The size and zlib CRC-32 of each fixture's payload as the packer made it
// when it held every file whole in memory: packing in fixed memory must
// give the same blocks and tables.
struct KnownPayload {
    const char* name;
    size_t stored_size;
    uint32_t crc;
};
// The sizes can be worked out for some inputs. A block without pairs costs 5 bytes besides its
// codes: 3 of table and 2 of length. DISTINCT.BIN has 5 blocks of 200, hence 5 * 205 = 1025.
// VALUES40.BIN has 10240 bytes in 52 blocks, hence 10240 + 260 = 10500. PAST.TXT is EXACT.TXT plus
// a block for one byte, hence 926 + 6 = 932.
const KnownPayload KNOWN_PAYLOADS[] = {
    {"TEXT.TXT", 5448, 0xB250DA30},
    {"RANDOM.BIN", 20260, 0xBC381CC6},
    {"VALUES.BIN", 266, 0x5CEF6BCA},
    {"VALUES40.BIN", 10500, 0x80AF649B},
    {"RUN.BIN", 680, 0x74D6C2BD},
    {"EMPTY.DAT", 0, 0x00000000},
    {"ONE.DAT", 6, 0x7C18606A},
    {"EXACT.TXT", 926, 0x14D1B530},
    {"PAST.TXT", 932, 0x4684592A},
    {"DISTINCT.BIN", 1025, 0x504D297B},
    {"CHAINS.TXT", 210, 0x26D0304A},
    {"FORM.DAT", 1580, 0x0D7C23FE},
};

TEST(Pack, PackedBytesAreTheSameAsInMemory)
{
    TempDir dir;
    std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                     dir.stub};
    make_dirs(dir.path + "/in");
    std::vector<PackCase> cases;
    for (const PackCase& c : pack_cases()) {
        if (std::string(c.name) == "PROGRAM.BIN")
            continue; // changes with the build
        cases.push_back(c);
        write_file(dir.path + "/in/" + c.name, c.content);
        argv.push_back(dir.path + "/in/" + c.name);
    }
    RunResult r = run_program(argv, dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    FileContainer container = parse_container(read_file(dir.path + "/out.exe"));
    ASSERT_EQ(container.entries.size(), cases.size());
    // The table is read with the index of the cases, so adding a case without a row in the table
    // has to fail here.
    ASSERT_EQ(cases.size(), sizeof KNOWN_PAYLOADS / sizeof KNOWN_PAYLOADS[0]);
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        const FileEntry& e = container.entries[i];
        EXPECT_EQ(e.name, KNOWN_PAYLOADS[i].name);
        EXPECT_EQ((size_t)e.stored_size, KNOWN_PAYLOADS[i].stored_size);
        EXPECT_EQ(zlib_crc(e.payload), KNOWN_PAYLOADS[i].crc);
    }
}

TEST(Pack, ALargeInputPacksInLittleMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit";
#else
    // 20 MiB of text and bytes, packed with 16 MiB of address space: more
    // than the input itself, had it to be held whole.
    TempDir dir;
    // 12, 4 and 4 MiB. The bytes in the middle hardly shrink, so the output grows large as well as
    // the input.
    std::string content = words_text(12 << 20) + lcg_bytes(4 << 20, 3) + words_text(4 << 20);
    write_file(dir.path + "/BIG.DAT", content);
    std::string err = dir.path + "/wine/err";
    // Forked by hand because the limit has to be set in the child, between fork and exec.
    pid_t pid = fork();
    if (pid == 0) {
        // Soft and hard limit are equal, and both stay in force across the exec, so they bind the
        // packer itself.
        rlimit limit = {16u << 20, 16u << 20};
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit status 126 stands for a failed set-up and 127 for a failed exec, which tells them
        // from the packer's own errors. _exit keeps the child from flushing output buffers copied
        // from the test.
        if (fd < 0 || dup2(fd, 2) < 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
        std::string out = dir.path + "/out.exe", in = dir.path + "/BIG.DAT";
        execl(built("hlvpack").c_str(), "hlvpack", "-o", out.c_str(), "--stub", dir.stub.c_str(),
              in.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << read_file(err);
    FileContainer c = parse_container(read_file(dir.path + "/out.exe"));
    ASSERT_EQ(c.entries.size(), 1u);
    Expanded e = expand_in_memory(c.entries[0].payload);
    EXPECT_EQ(e.fault, EXPAND_OK);
    EXPECT_TRUE(e.out == content) << "expanded to " << e.out.size() << " bytes";
#endif
}

TEST(Pack, HeadersAndStubHaveTheirLayout)
{
    TempDir dir;
    std::string stub = "\x7F" "ELF a small stub program";
    write_file(dir.path + "/stub", stub);
    // Names of 5, 16 and 19 bytes: the 01 bytes only behind a name that
    // leaves offsets 16 to 19 free.
    std::vector<std::string> names = {"A.TXT", "ABCDEFGHIJKL.TXT", "ABCDEFGHIJKLMNO.TXT"};
    // 7000 bytes of text need more than one block, while the other two files fit in one each.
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
    // The gap between the end of the stub and the container is filled with zeros, so the container
    // begins at the same offset for a stub of any size that fits.
    EXPECT_EQ(file.substr(stub.size(), CONTAINER_OFFSET - stub.size()),
              std::string(CONTAINER_OFFSET - stub.size(), '\0'));
    FileContainer c = parse_container(file);
    ASSERT_TRUE(c.well_formed);
    ASSERT_EQ(c.entries.size(), names.size());
    // Moves on by one header and one payload for each entry, which shows that nothing lies between
    // the entries.
    size_t expected_offset = CONTAINER_OFFSET;
    for (size_t i = 0; i < names.size(); i++) {
        const FileEntry& e = c.entries[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(e.offset, expected_offset);
        std::string field = names[i];
        field.resize(ENTRY_NAME_SIZE, '\0');
        // A name of 5 bytes leaves the last four bytes of the field unused and they become 01. A
        // name of 16 bytes needs offset 16 for its ending zero, so its field stays zero-filled.
        if (names[i].size() < 16)
            field.replace(16, 4, "\x01\x01\x01\x01");
        EXPECT_EQ(e.field, field);
        EXPECT_EQ((size_t)e.stored_size, e.payload.size());
        EXPECT_EQ(expand_in_memory(e.payload).out, contents[i]);
        expected_offset += ENTRY_HEADER_SIZE + e.payload.size();
    }
    EXPECT_EQ(c.terminator.offset, expected_offset);
    // The terminator's name field is a copy of the last entry's field; it is the size that marks
    // the end.
    EXPECT_EQ(c.terminator.field, c.entries.back().field);
    // This is the size -1 as four bytes.
    EXPECT_EQ(file.substr(expected_offset + ENTRY_NAME_SIZE, 4), "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(c.record.substr(0, CHECK_MAGIC_SIZE), CHECK_MAGIC) << "the check record follows";
    struct stat st;
    ASSERT_EQ(stat((dir.path + "/out.exe").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "an installer is a program";
}

TEST(Pack, StubOfExactlyTheOffsetFits)
{
    TempDir dir;
    // Fills the space in front of the container to the last byte, so there is no padding. It also
    // covers the MZ beginning, where the other stubs here use ELF.
    std::string stub = "MZ" + std::string(CONTAINER_OFFSET - 2, 'S');
    write_file(dir.path + "/stub", stub);
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                               dir.path + "/stub", dir.path + "/A.DAT"},
                              dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path + "/out.exe");
    EXPECT_EQ(file.substr(0, CONTAINER_OFFSET), stub);
    // The length is given because the zero behind the name belongs to the comparison and would
    // otherwise end the literal.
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
    std::string stub = "\x7F" "ELF stub";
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
        {"a stub that is a text", {"GOOD.TXT"}, "#!/bin/sh\necho a script\n",
         "the stub is no program: it begins with neither an ELF nor an MZ header"},
        {"a stub of one byte", {"GOOD.TXT"}, "M", "neither an ELF nor an MZ header"},
        {"an empty stub", {"GOOD.TXT"}, "", "neither an ELF nor an MZ header"},
        {"a stub that ends inside an ELF header", {"GOOD.TXT"}, "\x7F" "EL",
         "neither an ELF nor an MZ header"},
        {"a file that is missing", {"GOOD.TXT", "missing"}, stub, "cannot read"},
        {"a directory", {"GOOD.TXT", "SCENERY/"}, stub,
         "SCENERY: is a directory; name the files in it to pack them (such as "},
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
            if (f.back() == '/') { // a directory of that name
                make_dirs(dir.path + "/" + f);
                argv.push_back(dir.path + "/" + f.substr(0, f.size() - 1));
                continue;
            }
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

// Base names that are one entry name without regard to case, wherever the
// files stand, are refused at the first FILE that repeats one, naming the
// first FILE of that name; names that differ otherwise are packed.
struct SameNames {
    const char* what;
    std::vector<std::string> files; // paths below the directory, in order
    std::string refused;            // "" when packed, else the FILE refused
    std::string first;              // the FILE named as holding the name
};

TEST(Pack, DuplicateNamesAreRefusedAtTheFirstRepeat)
{
    const std::vector<SameNames> cases = {
        {"the same name twice", {"a/X.DAT", "b/X.DAT"}, "b/X.DAT", "a/X.DAT"},
        {"names differing in case", {"X.DAT", "x.Dat"}, "x.Dat", "X.DAT"},
        {"a name and its base name from two directories", {"sub/X.DAT", "X.DAT"}, "X.DAT",
         "sub/X.DAT"},
        {"the first of three is named", {"A.DAT", "b/a.dat", "c/A.dat"}, "b/a.dat", "A.DAT"},
        {"the earliest repeat is told, not the earliest name", {"Z.DAT", "A.DAT", "z.dat", "a.dat"},
         "z.dat", "Z.DAT"},
        {"names that differ beyond case", {"X.DAT", "X.DA", "XX.DAT", "Y.DAT"}, "", ""},
        {"8-bit letters have no case", {"\xE4.DAT", "\xC4.DAT"}, "", ""},
    };
    for (const SameNames& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<std::string> argv = {built("hlvpack"), "-o", "out.exe", "--stub", dir.stub};
        for (const std::string& f : c.files) {
            size_t slash = f.rfind('/');
            if (slash != std::string::npos)
                mkdir((dir.path + "/" + f.substr(0, slash)).c_str(), 0777);
            write_file(dir.path + "/" + f, "content of " + f);
            argv.push_back(f);
        }
        RunResult r = run_program(argv, dir.path, nullptr);
        if (c.refused.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            FileContainer fc = parse_container(read_file(dir.path + "/out.exe"));
            ASSERT_EQ(fc.entries.size(), c.files.size());
            for (size_t i = 0; i < c.files.size(); i++)
                EXPECT_EQ(fc.entries[i].name, c.files[i].substr(c.files[i].rfind('/') + 1));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        std::string base = c.refused.substr(c.refused.rfind('/') + 1);
        EXPECT_EQ(r.err, "hlvpack: " + c.refused + ": the entry name \"" + base +
                             "\" is refused: " + c.first + " holds the same name\n");
        EXPECT_FALSE(file_exists(dir.path + "/out.exe"));
    }
}

// More files than the installer checks in a record is refused before any
// of them is read (they need not exist).
TEST(Pack, MoreFilesThanAnInstallerHoldsAreRefused)
{
    TempDir dir;
    std::vector<std::string> argv = {built("hlvpack"), "-o", "out.exe", "--stub", dir.stub};
    // One more than the limit of 32767. All the names are equal, so the expected message also
    // shows that the count is checked before duplicates.
    argv.insert(argv.end(), 32768, "F");
    std::vector<std::string> before = list_dir(dir.path);
    RunResult r = run_program(argv, dir.path, nullptr);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("32768 files: an installer holds at most 32767"), std::string::npos)
        << r.err;
    EXPECT_EQ(list_dir(dir.path), before);
}

// An installer file as an earlier run would have left it, which a new run
// may replace: a DOS program with one entry.
std::string earlier_installer()
{
    return installer_file({literal_entry("OLD.DAT", "an earlier installer")}, "MZ");
}

TEST(Pack, AFailedRunLeavesAnEarlierOutputAlone)
{
    TempDir dir;
    const std::string earlier = earlier_installer();
    write_file(dir.path + "/out.exe", earlier);
    write_file(dir.path + "/A.DAT", lcg_bytes(200000, 3));
    std::vector<std::string> before = list_dir(dir.path);
    // The write fails past the file size limit, once the output is under way.
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                               dir.stub, dir.path + "/A.DAT"},
                              dir.path, nullptr, "", {}, (long long)earlier.size() + 50000);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.path + "/out.exe") == earlier);
    EXPECT_EQ(list_dir(dir.path), before);
}

// An existing OUT is replaced only when it is an installer file, or with
// -f; anything else (the arguments in the wrong order) is refused, left as
// it was, with a message that names it and -f.
TEST(Pack, AnExistingOutIsReplacedOnlyWhenItIsAnInstallerFileOrWithForce)
{
    const std::string stub = "\x7F" "ELF a stand-in for the installer program";
    std::string zeros_at_offset = "MZ" + std::string(CONTAINER_OFFSET + 100, '\0');
    std::string elf_text = "\x7F" "ELF" + std::string(CONTAINER_OFFSET, 'x');
    std::string bad_name = installer_file({literal_entry("CON", "x")}, "MZ");
    const struct {
        const char* what;
        std::string existing;
        std::vector<std::string> options;
        bool replaced;
    } cases[] = {
        {"a scenery source", "the user's scenery source\r\n", {}, false},
        {"an empty file", "", {}, false},
        {"a program with zero bytes at the offset", zeros_at_offset, {}, false},
        {"a program with no header at the offset", elf_text, {}, false},
        {"a program whose first entry the installer refuses", bad_name, {}, false},
        {"a DOS installer", earlier_installer(), {}, true},
        {"an installer from hlvpack", installer_file({literal_entry("A.DAT", "a")}, stub), {},
         true},
        {"the stub's own start, its container cut off", stub + std::string(100, '\0'), {}, true},
        {"a scenery source with -f", "the user's scenery source\r\n", {"-f"}, true},
        {"a scenery source with --force", "the user's scenery source\r\n", {"--force"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.stub, stub);
        write_file(dir.path + "/A.DAT", "content content content");
        write_file(dir.path + "/MYTOWN.SC1", c.existing);
        std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/MYTOWN.SC1",
                                         "--stub", dir.stub};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir.path + "/A.DAT");
        std::vector<std::string> before = list_dir(dir.path);
        RunResult r = run_program(argv, dir.path, nullptr);
        EXPECT_EQ(list_dir(dir.path), before);
        std::string now = read_file(dir.path + "/MYTOWN.SC1");
        if (c.replaced) {
            EXPECT_EQ(r.status, 0) << r.err;
            FileContainer packed = parse_container(now);
            ASSERT_TRUE(packed.well_formed);
            ASSERT_EQ(packed.entries.size(), 1u);
            EXPECT_EQ(expand_in_memory(packed.entries[0].payload).out, "content content content");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "hlvpack: " + dir.path + "/MYTOWN.SC1: exists and is no installer "
                             "file; not replacing it (-f or --force replaces it)\n");
            EXPECT_TRUE(now == c.existing) << "the file was changed";
        }
    }
}

// Every entry of a directory with its kind, inode and (for a regular file)
// content or (for a link) target, read without opening anything else: two
// equal states mean nothing in the directory was replaced or changed.
std::string dir_state(const std::string& dir)
{
    std::string s;
    for (const std::string& name : list_dir(dir)) {
        std::string path = dir + "/" + name;
        struct stat st;
        // lstat describes a link itself. stat would follow it, and would fail on the link that
        // points nowhere.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        // The inode number shows a file that was replaced by another with the same content.
        s += name + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_ino);
        // Only regular files are read: opening a FIFO here would block, and a device or socket has
        // no content to compare.
        if (S_ISREG(st.st_mode)) {
            s += " " + read_file(path);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            // readlink adds no zero at the end, so the length it returned has to be passed on. A
            // failure gives an empty target.
            s += " -> " + std::string(target, n > 0 ? (size_t)n : 0);
        }
        s += "\n";
    }
    return s;
}

struct OutCase {
    const char* what;
    // Making a device node takes root rights, so the test passes over that case for other users.
    bool needs_root;
    // Makes what OUT names in `dir` (which holds A.DAT and the stub) and
    // returns the -o argument.
    std::function<std::string(const std::string& dir)> make;
    std::string message; // empty: accepted
};

std::vector<OutCase> out_cases()
{
    return {
        {"a character device", true,
         [](const std::string& d) {
             EXPECT_EQ(mknod((d + "/dev").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             return d + "/dev";
         },
         "OUT is a character device"},
        {"a FIFO", false,
         [](const std::string& d) {
             EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
             return d + "/fifo";
         },
         "OUT is a FIFO"},
        {"a socket", false,
         [](const std::string& d) {
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr = {};
             addr.sun_family = AF_UNIX;
             std::string path = d + "/sock";
             // The path with its ending zero must fit into the fixed array of the address, so this
             // is checked before the copy.
             EXPECT_LT(path.size(), sizeof addr.sun_path);
             memcpy(addr.sun_path, path.c_str(), path.size() + 1);
             EXPECT_EQ(bind(s, (sockaddr*)&addr, sizeof addr), 0);
             // Closing the socket leaves its name in the directory, and that name is all the case
             // needs.
             close(s);
             return path;
         },
         "OUT is a socket"},
        {"a directory", false,
         [](const std::string& d) {
             make_dirs(d + "/sub");
             return d + "/sub";
         },
         "OUT is a directory"},
        {"a directory, with a slash", false,
         [](const std::string& d) {
             make_dirs(d + "/sub");
             return d + "/sub/";
         },
         "OUT is a directory"},
        {"a directory that does not exist, with a slash", false,
         [](const std::string& d) { return d + "/none/"; }, "names a directory"},
        {"an input by its name", false, [](const std::string& d) { return d + "/A.DAT"; },
         "A.DAT: is the same file as OUT"},
        {"an input through a hard link", false,
         [](const std::string& d) {
             // Two names for one file: comparing paths would not notice that OUT is an input.
             EXPECT_EQ(link((d + "/A.DAT").c_str(), (d + "/hard.exe").c_str()), 0);
             return d + "/hard.exe";
         },
         "A.DAT: is the same file as OUT"},
        {"an input through a symbolic link", false,
         [](const std::string& d) {
             // The target is relative and is looked up from the directory of the link, so it finds
             // A.DAT in whatever directory the test runs.
             EXPECT_EQ(symlink("A.DAT", (d + "/soft.exe").c_str()), 0);
             return d + "/soft.exe";
         },
         "A.DAT: is the same file as OUT"},
        {"the stub", false, [](const std::string& d) { return d + "/stub"; },
         "stub: is the same file as OUT"},
        {"a link to nothing", false,
         [](const std::string& d) {
             EXPECT_EQ(symlink("missing.exe", (d + "/dangling.exe").c_str()), 0);
             return d + "/dangling.exe";
         },
         "a symbolic link to a file that does not exist"},
    };
}

TEST(Pack, OutMustBeARegularFileOrNewAndNoInput)
{
    for (const OutCase& c : out_cases()) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) {
            // Printed by hand, because GTEST_SKIP would end the whole test and with it the cases
            // that need no root.
            printf("skipped without root: OUT is %s\n", c.what);
            continue;
        }
        TempDir dir;
        write_file(dir.path + "/A.DAT", "content content content");
        std::string out = c.make(dir.path);
        // Taken after `make`, so it includes the object that OUT names. The packer must leave that
        // object as it was.
        std::string before = dir_state(dir.path);
        RunResult r = run_program(
            {built("hlvpack"), "-o", out, "--stub", dir.stub, dir.path + "/A.DAT"}, dir.path,
            nullptr);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir_state(dir.path), before);
    }
}

TEST(Pack, ALinkAsOutIsFollowedToItsFile)
{
    TempDir dir;
    write_file(dir.path + "/A.DAT", "content content content");
    make_dirs(dir.path + "/real");
    write_file(dir.path + "/real/out.exe", earlier_installer());
    ASSERT_EQ(symlink("real/out.exe", (dir.path + "/link.exe").c_str()), 0);
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/link.exe", "--stub", dir.stub,
                               dir.path + "/A.DAT"},
                              dir.path, nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dir.path + "/link.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    std::string file = read_file(dir.path + "/real/out.exe");
    FileContainer c = parse_container(file);
    ASSERT_TRUE(c.well_formed);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(expand_in_memory(c.entries[0].payload).out, "content content content");
    EXPECT_EQ(list_dir(dir.path + "/real"), std::vector<std::string>{"out.exe"});
}

// Starts hlvpack with its standard error in `err_path`, optionally under a
// file size limit with SIGXFSZ at its default action.
pid_t start_pack(const std::vector<std::string>& argv, const std::string& err_path,
                 long long file_size_limit = -1)
{
    // The parent gets the process id back at once and has to wait for the child itself. A failed
    // fork gives -1, which the callers check for.
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        // Standard input and output lead nowhere and only the messages are kept. If any step
        // fails, the child ends before the packer starts.
        if (err < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // As a shell starts it, and without core files from the crash
        // signals sent below.
        child_as_shell_starts(file_size_limit);
        rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // execv wants an array of non-const pointers that ends with a null pointer. The strings
        // belong to `argv`, which lives on in the child until the exec.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// True once a name that begins with `prefix` stands in `dir` (5 s at most).
bool appears(const std::string& dir, const std::string& prefix)
{
    for (int tries = 0; tries < 500; tries++) {
        for (const std::string& name : list_dir(dir))
            if (name.compare(0, prefix.size(), prefix) == 0)
                return true;
        // 500 pauses of 10 ms make up the limit. Looking again and again lets the usual case go on
        // after a few milliseconds.
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

TEST(Pack, AnEndingSignalMidPackLeavesNoFile)
{
    // The packer waits in the open of a FIFO, its temporary output made,
    // for a writer that never comes: the first file (nothing packed yet)
    // or the second (the first one packed). SIGSEGV and SIGABRT stand for
    // a crash.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT}) {
        // The two rounds send the signal at different stages: before any entry is packed, and with
        // one entry in the temporary file.
        for (const char* fifo : {"A.DAT", "B.DAT"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " waiting for " + fifo);
            TempDir dir;
            const std::string other = fifo[0] == 'A' ? "B.DAT" : "A.DAT";
            write_file(dir.path + "/" + other, std::string(100000, 'a'));
            ASSERT_EQ(mkfifo((dir.path + "/" + fifo).c_str(), 0644), 0);
            std::vector<std::string> before = list_dir(dir.path);
            pid_t pid = start_pack({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                    dir.stub, dir.path + "/A.DAT", dir.path + "/B.DAT"},
                                   dir.path + "/wine/err");
            ASSERT_GT(pid, 0);
            // Sending the signal earlier could hit the packer before it has made a file, and then
            // the test would prove nothing about cleaning up.
            EXPECT_TRUE(appears(dir.path, "out.exe.")) << "no temporary output seen";
            kill(pid, sig);
            int status;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // The packer must end by the signal itself and not by an exit status, even though it
            // removes its file first. A shell or make that started it can then see why it stopped.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(list_dir(dir.path), before);
        }
    }
}

TEST(Pack, AFileSizeLimitIsAWriteErrorAndLeavesNoFile)
{
    TempDir dir;
    // These bytes hardly shrink, so the output passes the limit of 100000 bytes while it is being
    // written.
    write_file(dir.path + "/R.BIN", lcg_bytes(300000, 5));
    std::vector<std::string> before = list_dir(dir.path);
    std::string err = dir.path + "/wine/err"; // beside what the test looks at
    pid_t pid = start_pack({built("hlvpack"), "-o", dir.path + "/out.exe", "--stub", dir.stub,
                            dir.path + "/R.BIN"},
                           err, 100000);
    ASSERT_GT(pid, 0);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // At its default action SIGXFSZ would kill the process. An exit with status 1 is possible only
    // if the packer keeps the signal from doing so and handles the failed write.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    std::string message = read_file(err);
    EXPECT_NE(message.find("cannot write"), std::string::npos) << message;
    EXPECT_NE(message.find(strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(list_dir(dir.path), before);
}

// A file that changes while hlvpack reads it (a shim changes it after the
// first read: cut short, or a byte written again in place, its size kept)
// would give an entry of neither version: the run is an error that names
// the file, and leaves no output. Its time is set back first, so that a
// change in the same tick of the clock still moves it.
TEST(Pack, AFileThatChangesWhileItIsReadIsAnErrorAndLeavesNoFile)
{
    const struct {
        const char* label;
        const char* how;
    } cases[] = {
        {"cut short", "truncate:100000"},
        {"a byte written again", "rewrite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(dir.path.c_str(), resolved), nullptr);
        const std::string file = std::string(resolved) + "/BIG.SC1";
        const std::string mark = dir.path + "/wine/changed"; // beside what the test looks at
        write_file(file, lcg_bytes(3 * 256 * 1024, 7));
        const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
        const std::vector<std::string> before = list_dir(dir.path);
        RunResult r = run_program(
            {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub", dir.stub, file}, dir.path,
            nullptr, "",
            preload("change_after_read", {"HLV_CHANGE_AFTER_READ=" + file,
                                          std::string("HLV_CHANGE_HOW=") + c.how,
                                          "HLV_CHANGE_MARK=" + mark}));
        ASSERT_TRUE(file_exists(mark)) << "the file was not changed";
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, file + ": the file changed while it was read")) << r.err;
        EXPECT_EQ(list_dir(dir.path), before) << "an output or a temporary file is left";
    }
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

// The names as stored (-U in capitals), the warnings about names the
// installer will not place or DOSBox shows only under an alias, and the
// line of -v for each file packed.
TEST(Pack, NamesAsStoredWithTheirWarningsAndTheVerboseLines)
{
    const std::string SHORT = "is no DOS 8.3 name", MARK = "which the installer does not take";
    const struct {
        const char* file;
        const char* option; // or nullptr
        const char* stored;
        std::string warned; // part of the one warning, or empty: none
    } cases[] = {
        {"city.sc1", nullptr, "city.sc1", MARK},
        {"city.sc1", "-U", "CITY.SC1", ""},
        {"Town.Stn", "--upper-case", "TOWN.STN", ""},
        {"form1.dat", "-U", "FORM1.DAT", ""},
        {"EIGHTCHR.DAT", nullptr, "EIGHTCHR.DAT", ""},
        {"README", nullptr, "README", ""},
        {"NINECHARS.SC1", nullptr, "NINECHARS.SC1", "\"NINECHARS.SC1\" " + SHORT},
        {"ninechars.sc1", "-U", "NINECHARS.SC1", "\"NINECHARS.SC1\" " + SHORT},
        {"CITY.SCEN", nullptr, "CITY.SCEN", SHORT},
        {"A.B.C", nullptr, "A.B.C", SHORT},
        {".PROFILE", nullptr, ".PROFILE", SHORT},
        {"PLUS+.DAT", nullptr, "PLUS+.DAT", SHORT},
        {"LIST[1].DAT", nullptr, "LIST[1].DAT", SHORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.option ? c.option : ""));
        TempDir dir;
        write_file(dir.path + "/" + c.file, "content of the file");
        std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe", "--stub",
                                         dir.stub, "-v"};
        if (c.option)
            argv.push_back(c.option);
        argv.push_back(dir.path + "/" + c.file);
        RunResult r = run_program(argv, dir.path, nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        FileContainer packed = parse_container(read_file(dir.path + "/out.exe"));
        ASSERT_EQ(packed.entries.size(), 1u);
        EXPECT_EQ(packed.entries[0].name, c.stored);
        EXPECT_EQ(packed.terminator.name, c.stored);
        EXPECT_EQ(r.out, "  adding: " + std::string(c.stored) + " (19 bytes, stored in " +
                             std::to_string(packed.entries[0].stored_size) + ")\n");
        if (c.warned.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
            EXPECT_TRUE(contains(r.err, "hlvpack: warning: " + dir.path + "/" + c.file + ": "))
                << r.err;
            EXPECT_TRUE(contains(r.err, c.warned)) << r.err;
        }
    }
}

// The output's directory cannot be synced after the rename: the file is
// whole under its name, so the run succeeds, with a warning that names it
// and the reason.
TEST(Pack, ADirectoryThatCannotBeSyncedAfterTheRenameIsAWarning)
{
    TempDir dir;
    make_dirs(dir.path + "/out");
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out/out.exe", "--stub",
                               dir.stub, dir.path + "/A.DAT"},
                              dir.path, nullptr, "",
                              preload("dir_sync_fail", {"HLV_DIR_SYNC_FAIL_PATH=/out"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "hlvpack: warning: " + dir.path + "/out/out.exe was written, but its "
                     "directory could not be synced: Input/output error (the file may not "
                     "survive a power cut)\n");
    std::string file = read_file(dir.path + "/out/out.exe");
    EXPECT_EQ(file.substr(CONTAINER_OFFSET, 6), std::string("A.DAT\0", 6));
    EXPECT_EQ(list_dir(dir.path + "/out"), std::vector<std::string>{"out.exe"});
}

TEST(Pack, CommandLine)
{
    RunResult help = run_program({built("hlvpack"), "--help"}, "/", nullptr);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: hlvpack -o OUT [-f] [-U] [-v] [--stub PROGRAM] "
                            "[--no-checksums] FILE..."),
              std::string::npos);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"-o"}, {"-o", "/tmp/x.exe"}, {"--stub", "x", "A.DAT"}, {"-x", "A.DAT"}}) {
        args.insert(args.begin(), built("hlvpack"));
        RunResult r = run_program(args, "/", nullptr);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST(Pack, DefaultStubIsTheInstallerNextToThePacker)
{
    TempDir dir;
    write_file(dir.path + "/A.DAT", "abc");
    RunResult r = run_program({built("hlvpack"), "-o", dir.path + "/out.exe", dir.path + "/A.DAT"},
                              dir.path, nullptr);
#ifndef HLV_STUB_BUILT
    // A sanitizer build makes no stub: none is found beside the packer.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot find the stub hlvinstl-stub beside hlvpack"), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir.path + "/out.exe"));
    return;
#endif
    std::string program = read_file(built("hlvinstl"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path + "/out.exe");
    EXPECT_EQ(file.substr(0, program.size()), program);
}

TEST(SampleInstaller, IsTheStrippedProgramPaddedThenTheSamplePackage)
{
    if (!sample_installer_built())
        GTEST_SKIP() << "this build makes no HLVinstl.exe";
    std::string file = read_file(built(INSTALLER_FILE));
    std::string program = read_file(built("hlvinstl"));
    // Guards the subtraction further down, which would wrap around for a program larger than the
    // offset.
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
    // The scenery file is taken from the build directory, the other two from the source tree.
    std::string contents[] = {read_file(source + "HLVFORM.DAT"),
                              read_file(built("samples/OSTREL.SC1")),
                              read_file(source + "OSTREL3.STN")};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(c.entries[i].name, names[i]);
        Expanded e = expand_in_memory(c.entries[i].payload);
        EXPECT_EQ(e.fault, EXPAND_OK);
        EXPECT_TRUE(e.out == contents[i]);
        // Each sample has to come out smaller than it went in, which is not so for all input:
        // bytes without repeated pairs grow a little.
        EXPECT_LT(c.entries[i].payload.size(), contents[i].size());
    }
    EXPECT_EQ(c.terminator.name, "OSTREL3.STN");
    EXPECT_GE(contents[1].size(), 20000u) << "the scenery file is a few tens of KB";
}

// Every field of the check record behind the terminator of `file`, against
// zlib's CRC-32 of the bytes as they stand in the file.
void expect_record_agrees(const std::string& file, const FileContainer& c)
{
    ASSERT_TRUE(c.well_formed);
    const std::string& r = c.record;
    size_t n = c.entries.size();
    // Magic 8, count 4, one checksum of 4 per entry, then 4 for the terminator, 4 for the record
    // itself and a footer of 20. For three entries that is 52 bytes: checksums at 12, 16 and 20,
    // the terminator's at 24, the record's at 28, the footer at 32. A failed ASSERT leaves this
    // function only, not the calling test.
    ASSERT_EQ(r.size(), 8 + 4 + 4 * n + 4 + 4 + 20) << "the record is missing or of a wrong length";
    EXPECT_EQ(r.substr(0, 8), "HLVCHK02");
    EXPECT_EQ((size_t)little_endian(r, 8), n);
    for (size_t i = 0; i < n; i++) {
        const FileEntry& e = c.entries[i];
        SCOPED_TRACE(e.name);
        // The checksum covers the header as well as the payload, so a changed name or size is
        // noticed too.
        uint32_t crc = zlib_crc(file.substr(e.offset, ENTRY_HEADER_SIZE + e.payload.size()));
        EXPECT_EQ((uint32_t)little_endian(r, 12 + 4 * i), crc);
    }
    EXPECT_EQ((uint32_t)little_endian(r, 12 + 4 * n),
              zlib_crc(file.substr(c.terminator.offset, ENTRY_HEADER_SIZE)));
    // The record's own checksum covers what stands before it, from the magic to the terminator's
    // checksum, but not the footer.
    EXPECT_EQ((uint32_t)little_endian(r, 16 + 4 * n), zlib_crc(r.substr(0, 16 + 4 * n)));
    // The footer: the magic, N and the record's offset in the file.
    const size_t record_at = c.terminator.offset + ENTRY_HEADER_SIZE;
    // The footer lets a reader find the record from the end of the file, and repeats the count so
    // that both ends can be compared.
    EXPECT_EQ(r.substr(20 + 4 * n, 8), "HLVCHK02");
    EXPECT_EQ((size_t)little_endian(r, 28 + 4 * n), n);
    EXPECT_EQ((uint32_t)little_endian(r, 32 + 4 * n), (uint32_t)record_at);
    // The upper four bytes of the offset, which are zero in a file this small.
    EXPECT_EQ(little_endian(r, 36 + 4 * n), 0);
    // Nothing may follow the record, or the footer would not be at the end of the file.
    EXPECT_EQ(record_at + r.size(), file.size());
}

TEST(Pack, TheCheckRecordAgreesWithAnotherCrcAndNoChecksumsLeavesItOut)
{
    TempDir dir;
    std::vector<std::string> files;
    make_dirs(dir.path + "/in");
    for (const PackCase& c : pack_cases()) {
        write_file(dir.path + "/in/" + c.name, c.content);
        files.push_back(dir.path + "/in/" + c.name);
    }
    // One entry, and all of them.
    for (size_t count : {(size_t)1, files.size()}) {
        SCOPED_TRACE(count);
        std::vector<std::string> argv = {built("hlvpack"), "-o", dir.path + "/out.exe",
                                         "--stub", dir.stub};
        // Takes the first `count` files, so that one entry and the full list go through the same
        // steps.
        argv.insert(argv.end(), files.begin(), files.begin() + (long)count);
        RunResult r = run_program(argv, dir.path, nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string with = read_file(dir.path + "/out.exe");
        FileContainer c = parse_container(with);
        ASSERT_EQ(c.entries.size(), count);
        expect_record_agrees(with, c);

        // Goes in directly behind the program's name; the rest of the command stays the same, so
        // the second run replaces the same output file.
        argv.insert(argv.begin() + 1, "--no-checksums");
        r = run_program(argv, dir.path, nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string without = read_file(dir.path + "/out.exe");
        // Leaving out the record must only shorten the file: stub, entries and terminator stay the
        // same byte for byte.
        EXPECT_TRUE(without == with.substr(0, with.size() - c.record.size()))
            << "--no-checksums changes more than the record";
        FileContainer plain = parse_container(without);
        EXPECT_TRUE(plain.well_formed);
        EXPECT_TRUE(plain.record.empty()) << "the file goes on behind the terminator";
    }
}

TEST(SampleInstaller, CarriesACheckRecord)
{
    if (!sample_installer_built())
        GTEST_SKIP() << "this build makes no HLVinstl.exe";
    std::string file = read_file(built(INSTALLER_FILE));
    FileContainer c = parse_container(file);
    ASSERT_EQ(c.entries.size(), 3u);
    expect_record_agrees(file, c);
}

TEST(SampleInstaller, OrderFormIsADosText)
{
    std::string form = read_file(std::string(HLV_SOURCE_DIR) + "/samples/HLVFORM.DAT");
    ASSERT_FALSE(form.empty());
    size_t lines = 0;
    for (size_t i = 0; i < form.size(); i++) {
        unsigned char c = (unsigned char)form[i];
        if (c == '\n') {
            // A line feed is right only directly behind a carriage return, so one at the very
            // start of the file is an error too.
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
    // The listing runs on a copy inside the mapped drive, so the file in the build directory is
    // not touched.
    write_file(temp + "/" + INSTALLER_FILE, read_file(built(INSTALLER_FILE)));
    RunResult r = run_program({built("hlvinstl"), "-L"}, temp, &w, "q\n");
    FileContainer c = parse_container(read_file(built(INSTALLER_FILE)));
    std::istringstream lines(r.out);
    std::vector<std::pair<std::string, long>> listed;
    std::string name;
    long size;
    // Splits at blanks, which works because names hold none. It stops at the first line of another
    // form, and the count below then shows the difference.
    while (lines >> name >> size)
        listed.push_back({name, size});
    ASSERT_EQ(listed.size(), 3u) << r.out;
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(listed[i].first, c.entries[i].name);
        // List mode shows the packed size from the header, not the size after expanding.
        EXPECT_EQ(listed[i].second, c.entries[i].stored_size);
    }
    EXPECT_EQ(r.status, 0);
    world_remove(w);
}

} // namespace
