// Byte-pair expansion of pair tables whatever the order of their codes: a
// pair may be made of codes above it as well as below it, expansions of
// every length around the sizes the expander keeps whole come out byte for
// byte, and a code keeps no meaning from one block into the next. Each
// stream is also counted, which must give the same result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "container/expand.h"
#include "expand_in_memory.h"
#include "pair_table.h"

namespace {

// Shapes of expansions, each made of literals (LITERAL + n, written as
// lit(n)) or of shapes before it. Their lengths cover 1 to 40 and 66, with
// halves of every kind: left halves of 1 to 9 bytes against right ones of
// 1, 7, 8 and 9, expansions of exactly 8, 9, 16, 17, 32 and 33 bytes, and
// long ones made of long ones. Pair codes stay below LITERAL.
enum { LITERAL = 0xC0 };

struct Shape {
    int left, right;
};

int lit(int n) { return -(LITERAL + n); }

std::vector<Shape> shapes()
{
    std::vector<Shape> s = {
        {lit(0), lit(1)}, // 0: 2
        {0, lit(2)},      // 1: 3
        {1, 1},           // 2: 6
        {2, 0},           // 3: 8
        {3, lit(3)},      // 4: 9
        {lit(4), 3},      // 5: 9
        {1, 2},           // 6: 9
        {2, 2},           // 7: 12
        {7, 7},           // 8: 24
        {8, 3},           // 9: 32, the longest kept whole
        {8, 4},           // 10: 33
        {lit(5), 9},      // 11: 33
        {9, lit(6)},      // 12: 33
        {10, 11},         // 13: 66, long of long
        {4, 4},           // 14: 18
        {5, 6},           // 15: 18
        {3, 3},           // 16: 16
        {16, lit(7)},     // 17: 17
        {16, 16},         // 18: 32
        {18, lit(8)},     // 19: 33
    };
    // A left chain: piece[n] stands for n bytes, n = 1 to 9.
    std::vector<int> piece = {0, lit(9)};
    for (int n = 2; n <= 9; n++) {
        s.push_back({piece[n - 1], lit(10)});
        piece.push_back((int)s.size() - 1);
    }
    // Every left length against right halves of 1, 7, 8 and 9 bytes.
    for (int left = 1; left <= 9; left++)
        for (int right : {1, 7, 8, 9})
            s.push_back({piece[left], piece[right]});
    // A right chain, a literal in front of the one before: lengths 3 to
    // 40, never deeper than two stack bytes.
    int before = 0;
    for (int length = 3; length <= 40; length++) {
        s.push_back({lit(11), before});
        before = (int)s.size() - 1;
    }
    return s;
}

// The shapes as pairs, shape i under code i (`ascending`, every half below
// its pair) or under code count - 1 - i (every pair made of codes above it).
Pairs shape_pairs(const std::vector<Shape>& s, bool ascending)
{
    int count = (int)s.size();
    auto code_of = [&](int half) {
        if (half < 0)
            return -half; // a literal
        return ascending ? half : count - 1 - half;
    };
    Pairs pairs;
    for (int i = 0; i < count; i++)
        pairs[code_of(i)] = {code_of(s[i].left), code_of(s[i].right)};
    return pairs;
}

// Every shape's code, each followed by a literal, `rounds` times over.
std::string all_codes(int count, bool ascending, int rounds)
{
    std::string codes;
    for (int r = 0; r < rounds; r++)
        for (int i = 0; i < count; i++) {
            codes += (char)(ascending ? i : count - 1 - i);
            codes += (char)(LITERAL + 12 + i % 8);
        }
    return codes;
}

std::string expected_of(const Pairs& pairs, const std::string& codes)
{
    std::string out;
    for (unsigned char c : codes)
        out += expansion(pairs, c);
    return out;
}

TEST(ExpandOrder, PairsOfCodesBelowAndAboveExpandAlike)
{
    std::vector<Shape> s = shapes();
    ASSERT_LE(s.size(), (size_t)LITERAL) << "pair codes must stay below the literals";
    std::string reference;
    for (bool ascending : {true, false}) {
        SCOPED_TRACE(ascending ? "halves below their pairs" : "halves above their pairs");
        Pairs pairs = shape_pairs(s, ascending);
        // Enough blocks for the output to pass the end of the write buffer
        // several times, long codes included.
        std::string codes = all_codes((int)s.size(), ascending, 200);
        std::string one = expected_of(pairs, codes);
        std::string stream, expected;
        while (expected.size() <= 3u * STREAM_BUFFER_SIZE) {
            stream += block(pairs, codes);
            expected += one;
        }
        Expanded e = expand_in_memory(stream, false);
        EXPECT_EQ(e, reference_expand(stream));
        EXPECT_EQ(e.fault, EXPAND_OK) << expand_fault_text(e.fault);
        EXPECT_EQ(e.written, expected.size());
        EXPECT_TRUE(e.out == expected);
        Expanded counted = expand_in_memory(stream, true);
        EXPECT_EQ(counted.fault, EXPAND_OK);
        EXPECT_EQ(counted.written, expected.size());
        // Both orders give the same bytes for the same shapes.
        if (ascending)
            reference = e.out;
        else
            EXPECT_TRUE(e.out == reference);
    }
}

TEST(ExpandOrder, ACodeMeansWhatItsOwnBlockSays)
{
    // The same codes stand for other shapes in every block, and a code that
    // was a pair before is a literal in the last block.
    std::vector<Shape> s = shapes();
    Pairs up = shape_pairs(s, true), down = shape_pairs(s, false);
    std::string up_codes = all_codes((int)s.size(), true, 3);
    std::string down_codes = all_codes((int)s.size(), false, 3);
    std::string literals;
    for (int c = 0; c < (int)s.size(); c++)
        literals += (char)c;
    std::string stream = block(up, up_codes) + block(down, down_codes) + block(up, down_codes) +
                         block(Pairs(), literals);
    std::string expected = expected_of(up, up_codes) + expected_of(down, down_codes) +
                           expected_of(up, down_codes) + literals;
    Expanded e = expand_in_memory(stream, false);
    EXPECT_EQ(e, reference_expand(stream));
    EXPECT_EQ(e.fault, EXPAND_OK) << expand_fault_text(e.fault);
    EXPECT_TRUE(e.out == expected);
    Expanded counted = expand_in_memory(stream, true);
    EXPECT_EQ(counted.fault, EXPAND_OK);
    EXPECT_EQ(counted.written, expected.size());
}

// Codes 0..199 as a left chain from the top down, over the literals A, B,
// C and Z above them: code 199 = A B, code k = (k + 1) C. Code k takes 201
// - k stack bytes and stands for AB and 199 - k times C; finishing the
// table walks all 200 pairs at once.
enum { A = 0xC8, B = 0xC9, C = 0xCA, Z = 0xFA };

Pairs descending_left_chain()
{
    Pairs pairs;
    pairs[199] = {A, B};
    for (int k = 198; k >= 0; k--)
        pairs[k] = {k + 1, C};
    return pairs;
}

std::string chars(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list)
        s += (char)c;
    return s;
}

struct ChainCase {
    const char* what;
    std::string codes;
    ExpandFault fault;
    std::string out;
};

TEST(ExpandOrder, DepthIsCountedThroughPairsOfCodesAbove)
{
    Pairs chain = descending_left_chain();
    std::string z = chars({Z}), ab = chars({A, B});
    std::vector<ChainCase> cases = {
        {"the deep pairs unused", z, EXPAND_OK, z},
        {"a code that takes exactly 30 stack bytes", chars({Z, 171, Z}), EXPAND_OK,
         z + ab + std::string(28, (char)C) + z},
        {"a short one of 3 bytes", chars({198}), EXPAND_OK, ab + chars({C})},
        {"a code that takes 31 stack bytes", chars({Z, 170, Z}), EXPAND_STACK_OVERFLOW, z},
        {"a code 200 pairs deep", chars({Z, Z, 0}), EXPAND_STACK_OVERFLOW, z + z},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string stream = block(chain, c.codes);
        Expanded e = expand_in_memory(stream, false);
        EXPECT_EQ(e, reference_expand(stream));
        EXPECT_EQ(e.fault, c.fault) << expand_fault_text(e.fault);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.written, c.out.size());
        Expanded counted = expand_in_memory(stream, true);
        EXPECT_EQ(counted.fault, c.fault);
        EXPECT_EQ(counted.written, c.out.size());
    }
}

TEST(ExpandOrder, ACycleAmongPairsOfCodesAboveIsFoundBeforeAnyCode)
{
    // Code 0 is fine, codes 5 -> 6 -> 7 -> 5 go round; the packed data
    // names only code 0 and literals, and nothing of the block is written.
    Pairs pairs = {{0, {'a', 'b'}}, {5, {6, 'x'}}, {6, {'y', 7}}, {7, {5, 5}}};
    std::string stream = block(Pairs(), "ok") + block(pairs, std::string(1, (char)0) + "z");
    Expanded e = expand_in_memory(stream, false);
    EXPECT_EQ(e, reference_expand(stream));
    EXPECT_EQ(e.fault, EXPAND_CYCLE) << expand_fault_text(e.fault);
    EXPECT_EQ(e.out, "ok");
    Expanded counted = expand_in_memory(stream, true);
    EXPECT_EQ(counted.fault, EXPAND_CYCLE);
    EXPECT_EQ(counted.written, 2u);
}

} // namespace
