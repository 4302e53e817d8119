// Byte-pair expansion: well-formed streams expand to their bytes, damaged
// ones end with their reason and no more output than their good part, and
// counting (no output stream) gives the same result as writing; and the
// reader of pair tables on its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "container/expand.h"
#include "expand_in_memory.h"
#include "fault_texts.h"
#include "pair_table.h"
#include "test_text.h"
#include "world.h"

namespace {

// Builds pair-coded streams byte by byte and checks what the expander makes of them. The helpers
// at the top turn lists of pairs into tables, and two case lists join these with packed data into
// sound and damaged inputs. Both lists are used twice: in process, where the result is also held
// against reference_expand, and through the separate hlv_expand_file program, judged by its
// status, message and output file. The other tests cover the input buffer's end, a read limit, the
// fault texts and a failing write.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    // The list holds ints because a list of char would reject 0xFF as a narrowing conversion where
    // char is signed; the cast keeps the low eight bits.
    for (int b : list)
        s += (char)b;
    return s;
}

std::string repeat(const std::string& s, size_t times)
{
    std::string r;
    for (size_t i = 0; i < times; i++)
        r += s;
    return r;
}

// A pair table in which the codes 0, 1, ... stand for the given pairs (one
// run of entries) and every later code is a literal.
std::string table_of(const std::vector<std::pair<int, int>>& list)
{
    // A count byte of 0x00 to 0x7F stands for a run of 1 to 128 entries, so a table written as one
    // run has these limits.
    EXPECT_GE(list.size(), 1u);
    EXPECT_LE(list.size(), 128u);
    Pairs pairs;
    for (size_t i = 0; i < list.size(); i++)
        pairs[(int)i] = list[i];
    return pair_table(pairs);
}

// Codes 0..links: code 0 = a b, code k = (k - 1) c. Code k needs k + 2
// stack bytes and expands to "ab" and k times "c".
std::string left_chain_table(int links)
{
    // Links must stay below 97: code 97 is 'a', which has to remain a literal. Each step down the
    // left leaves one 'c' waiting on the stack, so code 1 ends with c, b and a there, 3 bytes.
    std::vector<std::pair<int, int>> pairs = {{'a', 'b'}};
    for (int k = 1; k <= links; k++)
        pairs.push_back({k - 1, 'c'});
    return table_of(pairs);
}

// Codes 0..5 double up to 64 bytes of "ab" (code 5 needs 7 stack bytes),
// then codes 6..6+links-1 each add a "c" on the right of a deeper left:
// code 5 + k needs 7 + k bytes and expands to 64 bytes and k times "c".
std::string long_chain_table(int links)
{
    // Code 0 gives 2 bytes and each doubling twice as many, so code 5 gives 64. On the way down
    // five right halves wait beside the final a and b, which makes the 7 stack bytes. Code 5 +
    // links must stay below 97, or the chain would redefine 'a'.
    std::vector<std::pair<int, int>> pairs = {{'a', 'b'}};
    for (int k = 1; k <= 5; k++)
        pairs.push_back({k - 1, k - 1});
    for (int k = 1; k <= links; k++)
        pairs.push_back({5 + k - 1, 'c'});
    return table_of(pairs);
}

struct GoodCase {
    const char* what;
    std::string input;
    std::string output;
};

std::vector<GoodCase> good_cases()
{
    std::string all_values;
    for (int i = 0; i < 256; i++)
        all_values += (char)i;
    // The factor 7 is odd, so the low byte runs through all 256 values before it repeats, and a
    // lost or shifted byte shows up in the comparison.
    std::string largest;
    for (int i = 0; i < 65535; i++)
        largest += (char)((i * 7) & 0xFF);
    // A count byte up to 0x7F starts a run of count + 1 entries; a higher one skips count - 0x7F
    // codes as literals and, unless that reaches 256, is followed by one entry. An entry whose
    // first byte is its own code is a literal and has no second byte. In the worked example, 00
    // defines code 0 as 61 62, FF skips from 1 to 129, 81 makes 129 a literal, and FD skips 126
    // from 130 to 256. The packed length 00 02, high byte first, then covers two codes 0: "abab".
    return {
        {"the worked example", bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD, 0x00, 0x02, 0x00, 0x00}),
         "abab"},
        {"FF 80 FE leaves every code a literal",
         bytes({0xFF, 0x80, 0xFE, 0x00, 0x04}) + "abab", "abab"},
        {"FE 7F FF, 7F a literal behind a skip",
         bytes({0xFE, 0x7F, 0xFF, 0x00, 0x04}) + "abab", "abab"},
        {"a one-byte entry inside a run",
         bytes({0x01, 0x00, 0x61, 0x62, 0xFF, 0x82, 0xFC, 0x00, 0x02, 0x01, 0x00}),
         std::string("ab") + '\0'},
        {"nested pairs",
         bytes({0x01, 0x61, 0x62, 0x00, 0x00, 0xFF, 0x82, 0xFC, 0x00, 0x02, 0x01, 0x01}),
         "abababab"},
        {"packed length 00 00", bytes({0xFF, 0x80, 0xFE, 0x00, 0x00}), ""},
        {"packed length 00 00, then a block",
         bytes({0xFF, 0x80, 0xFE, 0x00, 0x00, 0xFF, 0x80, 0xFE, 0x00, 0x01}) + "z", "z"},
        {"packed length 01 00 is 256 codes",
         bytes({0xFF, 0x80, 0xFE, 0x01, 0x00}) + all_values, all_values},
        {"packed length FF FF is 65535 codes",
         bytes({0xFF, 0x80, 0xFE, 0xFF, 0xFF}) + largest, largest},
        {"40000 pair codes give 80000 bytes",
         bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD, 0x9C, 0x40}) + std::string(40000, '\0'),
         repeat("ab", 40000)},
        {"two blocks with their own tables",
         bytes({0xFF, 0x80, 0xFE, 0x00, 0x02, 0x61, 0x62, 0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD,
                0x00, 0x01, 0x00}),
         "abab"},
        {"an expansion that needs exactly 30 stack bytes",
         left_chain_table(28) + packed(bytes({28, 'x', 28})),
         "ab" + std::string(28, 'c') + "x" + "ab" + std::string(28, 'c')},
        {"a long expansion that needs exactly 30 stack bytes",
         long_chain_table(23) + packed(bytes({5 + 23, 5 + 23})),
         repeat(repeat("ab", 32) + std::string(23, 'c'), 2)},
        {"long and short codes mixed",
         long_chain_table(3) + packed(bytes({'x', 5, 0, 8, 'y'})),
         "x" + repeat("ab", 32) + "ab" + repeat("ab", 32) + "ccc" + "y"},
        {"an empty input", "", ""},
    };
}

TEST(Expand, WellFormedStreamsExpandToTheirBytes)
{
    for (const GoodCase& c : good_cases()) {
        SCOPED_TRACE(c.what);
        Expanded e = expand_in_memory(c.input);
        EXPECT_EQ(e, reference_expand(c.input));
        EXPECT_EQ(e.fault, EXPAND_OK);
        EXPECT_EQ(e.out, c.output);
        EXPECT_EQ(e.written, c.output.size());
        Expanded counted = expand_in_memory(c.input, true);
        EXPECT_EQ(counted.fault, EXPAND_OK);
        EXPECT_EQ(counted.written, c.output.size());
    }
}

TEST(Expand, StreamsLongerThanTheInputBufferExpandInFull)
{
    // Literal blocks that fill the input buffer up to `shift` bytes before
    // its end, then a block with pairs, so that the buffer's end falls in
    // turn on each byte of its pair table and its packed length, and then
    // inside its codes.
    const std::string last_table = bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD});
    // Three codes 0, three literals and two codes 0 expand to "ababab", "xyz" and "abab".
    const std::string last_codes = std::string(3, '\0') + "xyz" + std::string(2, '\0');
    // The table has 6 bytes and the length 2. Shift 0 puts the buffer's end just before the block,
    // 6 between table and length, 7 inside the length, and 9 and 10 among the codes.
    for (size_t shift = 0; shift <= last_table.size() + 4; shift++) {
        SCOPED_TRACE("the buffer ends " + std::to_string(shift) + " bytes into the last block");
        std::string input, output;
        const size_t filler = STREAM_BUFFER_SIZE - shift;
        // More than filler / 60000 blocks keep each one's length within the 16-bit field.
        const size_t blocks = filler / 60000 + 1, block_bytes = filler / blocks;
        for (size_t k = 0; k < blocks; k++) {
            // The last block takes the remainder, so that the sizes add up exactly: a filler of
            // 130001 would give blocks of 43333, 43333 and 43335 bytes.
            size_t bytes_here = k + 1 < blocks ? block_bytes : filler - input.size();
            std::string part;
            // The 5 bytes left out are the block's 3 table bytes and 2 length bytes. Adding 5 to
            // i, rather than taking it from the unsigned size, cannot wrap below zero.
            for (size_t i = 0; i + 5 < bytes_here; i++)
                part += (char)((i * 31 + k) & 0xFF);
            input += bytes({0xFF, 0x80, 0xFE}) + packed(part);
            output += part;
        }
        ASSERT_EQ(input.size(), filler);
        input += last_table + packed(last_codes);
        output += "ababab" "xyz" "abab";
        Expanded e = expand_in_memory(input);
        EXPECT_EQ(e, reference_expand(input));
        EXPECT_EQ(e.fault, EXPAND_OK) << expand_fault_text(e.fault);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both large strings, as
        // EXPECT_EQ would.
        EXPECT_TRUE(e.out == output);
    }
}

TEST(Expand, ReadLimitEndsTheStream)
{
    std::string stream = bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD, 0x00, 0x02, 0x00, 0x00});
    // Without the limit the 't' (0x74) behind the stream would be taken as the count byte of a new
    // table, a run of 117 entries. The reference gets the stream without the trailing text.
    Expanded e = expand_in_memory(stream + "trailing bytes of the next entry", false, (int64_t)stream.size());
    EXPECT_EQ(e, reference_expand(stream));
    EXPECT_EQ(e.fault, EXPAND_OK);
    EXPECT_EQ(e.out, "abab");
}

struct DamageCase {
    const char* what;
    std::string input;
    ExpandFault fault;
    std::string good_part; // what the stream gives before the damage
};

std::vector<DamageCase> damage_cases()
{
    // Both strings are complete, sound blocks. Put in front of a damaged one, they show that the
    // output of earlier blocks is kept.
    std::string abab = bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD, 0x00, 0x02, 0x00, 0x00});
    std::string literal_ab = bytes({0xFF, 0x80, 0xFE, 0x00, 0x02}) + "ab";
    // Some cases also fix when a fault is found. The run past code 255 starts at 129 with 128
    // entries, but its 200 bytes fill only 100 pairs; the expected fault is still the run, not a
    // cut table. The unused cycle 1, 2, 3 must be found before "xy" is written, and a code that
    // needs too much stack must leave none of its own bytes behind.
    return {
        {"input ends behind a run's count byte", bytes({0x00}), EXPAND_CUT_TABLE, ""},
        {"input ends inside a pair entry", bytes({0x00, 0x61}), EXPAND_CUT_TABLE, ""},
        {"input ends where a skip's entry should be", bytes({0xFF}), EXPAND_CUT_TABLE, ""},
        {"input ends where a count byte should be", bytes({0xFF, 0x80}), EXPAND_CUT_TABLE, ""},
        {"a second block ends inside its table", abab + bytes({0xFF, 0x80}), EXPAND_CUT_TABLE,
         "abab"},
        {"input ends before the packed length", bytes({0xFF, 0x80, 0xFE}), EXPAND_CUT_LENGTH, ""},
        {"input ends inside the packed length", bytes({0xFF, 0x80, 0xFE, 0x00}),
         EXPAND_CUT_LENGTH, ""},
        {"input ends inside the packed data", bytes({0xFF, 0x80, 0xFE, 0x00, 0x04}) + "ab",
         EXPAND_CUT_DATA, "ab"},
        {"a second block ends inside its packed data",
         abab + bytes({0xFF, 0x80, 0xFE, 0x00, 0x03, 0x61}), EXPAND_CUT_DATA, "ababa"},
        {"a run goes past code 255", bytes({0xFF, 0x80, 0x7F}) + std::string(200, 'a'),
         EXPAND_RUN_PAST_END, ""},
        {"a run of two entries from code 255",
         literal_ab + bytes({0xFF, 0x80, 0xFC, 0xFE, 0x01, 0xFF, 0xFF, 0x00, 0x00}),
         EXPAND_RUN_PAST_END, "ab"},
        {"a skip goes past code 256", bytes({0xFF, 0x80, 0xFF, 0x00, 0x00}),
         EXPAND_SKIP_PAST_END, ""},
        {"a skip goes past code 256 in a second block",
         literal_ab + bytes({0xFF, 0x80, 0xFF, 0x00, 0x00}), EXPAND_SKIP_PAST_END, "ab"},
        {"a right-recursive pair", bytes({0x00, 0x61, 0x00, 0xFF, 0x81, 0xFD, 0x00, 0x01, 0x00}),
         EXPAND_CYCLE, ""},
        {"a left-recursive cycle of two pairs",
         bytes({0x01, 0x01, 0x61, 0x00, 0x62, 0xFF, 0x82, 0xFC, 0x00, 0x01, 0x00}), EXPAND_CYCLE,
         ""},
        {"a cycle among pairs the packed data never uses",
         literal_ab + table_of({{'a', 'b'}, {2, 'c'}, {3, 'd'}, {1, 'e'}}) + packed("xy"),
         EXPAND_CYCLE, "ab"},
        {"a code that needs 31 stack bytes", left_chain_table(29) + packed(bytes({'x', 29, 'y'})),
         EXPAND_STACK_OVERFLOW, "x"},
        {"a long code that needs 31 stack bytes",
         literal_ab + long_chain_table(24) + packed(bytes({5, 5 + 24, 'y'})),
         EXPAND_STACK_OVERFLOW, "ab" + repeat("ab", 32)},
    };
}

TEST(Expand, DamageEndsWithItsReasonAndOnlyTheGoodPartWritten)
{
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.what);
        Expanded e = expand_in_memory(c.input);
        EXPECT_EQ(e, reference_expand(c.input));
        EXPECT_EQ(e.fault, c.fault) << expand_fault_text(e.fault);
        EXPECT_EQ(e.out, c.good_part);
        EXPECT_EQ(e.written, c.good_part.size());
        Expanded counted = expand_in_memory(c.input, true);
        EXPECT_EQ(counted.fault, c.fault);
        EXPECT_EQ(counted.written, c.good_part.size());
    }
}

// A source of read_pair_table over bytes in memory that hands them out
// `piece` at a time, so that a table is read across refills at every
// place (a piece as large as the input: all of it at hand at once).
struct PieceSource {
    PairSource source;
    const unsigned char* next; // the first byte not handed out yet
    const unsigned char* end;
    size_t piece;
};

void piece_more(PairSource* s)
{
    PieceSource* p = (PieceSource*)s->owner;
    size_t n = std::min(p->piece, (size_t)(p->end - p->next));
    s->at = s->start = p->next;
    s->end = p->next + n;
    p->next += n;
}

struct TableCase {
    const char* what;
    std::string input; // from the table's first count byte on
    ExpandFault fault;
    Pairs pairs;  // those read (with a fault, those read before it)
    size_t taken; // bytes taken behind the first count byte
};

std::vector<TableCase> table_cases()
{
    Pairs mixed = {{0, {'a', 'b'}}, {1, {0, 0}},       {2, {1, 'c'}},     {127, {2, 2}},
                   {128, {127, 0}}, {200, {255, 128}}, {254, {200, 'z'}}, {255, {0, 254}}};
    Pairs every;
    for (int c = 0; c < 256; c++)
        every[c] = {c ^ 1, (c + 1) & 0xFF};
    const std::string mixed_table = pair_table(mixed), every_table = pair_table(every);
    const std::string tail = bytes({0x00, 0x02, 0x00, 0x01}); // a packed length and codes
    return {
        {"FF 80 FE, every code a literal", bytes({0xFF, 0x80, 0xFE}) + tail, EXPAND_OK, {}, 2},
        {"the worked example", bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD}) + tail, EXPAND_OK,
         {{0, {'a', 'b'}}}, 5},
        {"a one-byte entry inside a run",
         bytes({0x01, 0x00, 0x61, 0x62, 0xFF, 0x82, 0xFC}) + tail, EXPAND_OK, {{1, {'a', 'b'}}}, 6},
        {"runs and skips of every length", mixed_table + tail, EXPAND_OK, mixed,
         mixed_table.size() - 1},
        {"every code a pair", every_table + tail, EXPAND_OK, every, every_table.size() - 1},
        {"ends behind the first count byte", bytes({0x00}), EXPAND_CUT_TABLE, {}, 0},
        {"ends inside a pair entry", bytes({0x00, 0x61}), EXPAND_CUT_TABLE, {}, 1},
        {"ends where a count byte should be", bytes({0xFF, 0x80}), EXPAND_CUT_TABLE, {}, 1},
        {"ends inside a later group", bytes({0x00, 0x61, 0x62, 0x00, 0x63}), EXPAND_CUT_TABLE,
         {{0, {'a', 'b'}}}, 4},
        {"ends one byte before its end", every_table.substr(0, every_table.size() - 1),
         EXPAND_CUT_TABLE,
         Pairs(every.begin(), std::prev(every.end())), every_table.size() - 2},
        {"a run past code 255", bytes({0x00, 0x61, 0x62, 0xFE, 0x80, 0x7F}) + tail,
         EXPAND_RUN_PAST_END, {{0, {'a', 'b'}}}, 5},
        {"a skip past code 255", bytes({0xFF, 0x80, 0xFF}) + tail, EXPAND_SKIP_PAST_END, {}, 2},
    };
}

// The reader of pair tables that the expander and hlvunpack's bound share,
// given the bytes in pieces of every size: the pairs in code order, the
// fault, and the bytes taken, up to the table's end or the byte that shows
// the fault and no further.
TEST(Expand, APairTableIsReadToItsEndOrItsFault)
{
    const size_t pieces[] = {1, 2, 3, 5, 64, 100000};
    for (const TableCase& c : table_cases()) {
        for (size_t piece : pieces) {
            SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
            const unsigned char* input = (const unsigned char*)c.input.data();
            PieceSource p;
            p.next = input + 1;
            p.end = input + c.input.size();
            p.piece = piece;
            p.source.at = p.source.start = p.source.end = nullptr;
            p.source.more = piece_more;
            p.source.owner = &p;
            PairTable table;
            memset(&table, 0xA5, sizeof table);
            ExpandFault fault = read_pair_table(&p.source, input[0], &table);
            EXPECT_EQ(fault, c.fault) << expand_fault_text(fault);
            EXPECT_EQ((size_t)(p.next - input - 1) - (size_t)(p.source.end - p.source.at),
                      c.taken);
            ASSERT_GE(table.count, 0);
            ASSERT_LE(table.count, CODE_COUNT);
            Pairs read;
            for (int i = 0; i < table.count; i++) {
                int code = table.codes[i];
                if (i > 0) {
                    EXPECT_LT(table.codes[i - 1], code);
                }
                read[code] = {table.halves[code][0], table.halves[code][1]};
            }
            EXPECT_EQ(read, c.pairs);
        }
    }
}

// The cases through hlv_expand_file, the expander compiled and linked with
// the installer's options: those options must not change what comes out.
TEST(Expand, TheInstallersBuildExpandsTheCasesAlike)
{
    World w = world_create();
    const std::string in = w.root + "/in.hlv", out = w.root + "/out.bin";
    auto run = [&](const std::string& input) {
        write_file(in, input);
        return run_program({built("bench/hlv_expand_file"), in, out}, w.root, nullptr);
    };
    for (const GoodCase& c : good_cases()) {
        SCOPED_TRACE(c.what);
        RunResult r = run(c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_SAME_BYTES(read_file(out), c.output);
    }
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.what);
        RunResult r = run(c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "hlv_expand_file: " + in + ": " + expand_reason(c.fault) + "\n");
        EXPECT_EQ(read_file(out), c.good_part);
    }
    world_remove(w);
}

// Every fault says what the user reads (fault_texts.h), and each its own.
TEST(Expand, EveryFaultHasItsOwnText)
{
    for (int f = 0; f < EXPAND_FAULT_COUNT; f++) {
        const char* text = expand_fault_text((ExpandFault)f);
        EXPECT_STREQ(text, expand_reason((ExpandFault)f));
        ASSERT_NE(text, nullptr);
        EXPECT_GT(strlen(text), 5u);
        for (int g = 0; g < f; g++)
            EXPECT_STRNE(text, expand_fault_text((ExpandFault)g));
    }
}

TEST(Expand, AFullDiskIsAWriteError)
{
    // Blocks of 40000 codes of "ab", until the output is more than two
    // write buffers long, so that the stream meets the full disk.
    std::string block =
        bytes({0x00, 0x61, 0x62, 0xFF, 0x81, 0xFD, 0x9C, 0x40}) + std::string(40000, '\0');
    std::string input;
    uint64_t total = 0;
    // The total grows by the 80000 bytes that each added block expands to, so it ends as the full
    // expanded size of the input.
    for (; total <= 2u * STREAM_BUFFER_SIZE; total += 80000)
        input += block;
    TempFile in_file(input);
    // Static storage keeps the two streams off the stack, whatever their size.
    static BinStream in, out;
    ASSERT_TRUE(stream_open_read(&in, in_file.path.c_str()));
    // On Linux /dev/full can be opened like a file, but writing to it fails with "no space left",
    // so the error arises during expansion and not at the opening.
    ASSERT_TRUE(stream_open_write(&out, "/dev/full"));
    ExpandResult r = expand_pairs(&in, &out);
    EXPECT_EQ(r.fault, EXPAND_WRITE_ERROR);
    EXPECT_LT(r.written, total);
    stream_close(&out);
    stream_close(&in);
}

} // namespace
