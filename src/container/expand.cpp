// Byte-pair expansion of one compressed stream, block after block (expand.h
// holds the byte layout of a block and the faults found).
//
// How it expands: the table is read (read_pair_table, which hlvunpack's
// bound of an entry's size uses too) into a list of the block's pair codes
// and their halves; only pair entries are noted, as every code is a literal
// when a block starts. Once the table is complete, before the packed length
// is read, every pair is finished: it gets its depth, the stack bytes its
// expansion takes when it is pushed on the STACK_SIZE-byte stack (a literal
// takes its own byte; a pair is replaced by its right and its left code, so
// it takes max(1 + depth(left), depth(right)) bytes), and, when its
// expansion is at most SHORT_MAX bytes long and its depth at most
// STACK_SIZE, the expansion itself in the code's slot, made by storing the
// slots of both halves side by side. Pairs are finished in table order
// while both halves are done, which is the order the compressor makes them
// in; a pair whose halves are not done yet starts a depth-first walk, which
// also finds any cycle. When only counting, every pair also gets its
// expanded length (saturating at UINT64_MAX).
//
// A code of the packed data whose slot holds at most STORE_SIZE bytes is
// written with one 16-byte store, one of up to SHORT_MAX bytes with two; a
// longer one is expanded on the stack, left before right, with every popped
// code that has a slot copied whole. The codes are taken eight at a time
// from the input's buffer. The output is the same byte for byte as pushing
// and popping single codes, and a code that needs more than STACK_SIZE
// bytes is refused before any byte of it is written.
//
// All working storage is one ExpandTables record on the stack; nothing
// grows with a block or the input.
#include "container/expand.h"

#include <string.h>

#include <iterator>

// This file is compiled for speed (HLV_SPEED_SOURCES in CMakeLists.txt),
// the rest of the installer for size. What runs once per call or only for
// unusual tables is marked COLD, which has the compiler make it small. The
// stages that hold the loops, run once per block, are marked HOT: kept out
// of line, so that they are not copied into their cold caller, and
// compiled for speed although their only caller is cold.
#define COLD __attribute__((cold))
#define HOT __attribute__((hot, noinline))

enum {
    // Longest expansion kept whole per code.
    SHORT_MAX = 32,
    // Expansions up to this long are written with one store.
    STORE_SIZE = 16,
    // A slot has room for two whole slots side by side, so that a pair's
    // slot is made by storing both halves' slots in place.
    SLOT_ROW_SIZE = 2 * SHORT_MAX,
    // The length part of ExpandTables.info of a code without a slot.
    NO_SLOT = 0xFF,
};

// ExpandTables.info of a code: the length of its expansion (up to
// SHORT_MAX, else NO_SLOT) in the low byte and its depth above it (at most
// one more than the number of pairs, as the pairs form no cycle); or, for a
// pair not finished yet, a mark with the top bit set: read, or open in the
// depth-first walk.
static const uint32_t INFO_LENGTH_MASK = 0xFF;
static const int INFO_DEPTH_SHIFT = 8;
static const uint32_t INFO_LITERAL = 1u | 1u << INFO_DEPTH_SHIFT;
static const uint32_t INFO_PENDING = 1u << 31;
static const uint32_t INFO_NEW = INFO_PENDING;
static const uint32_t INFO_OPEN = INFO_PENDING | 1u << 30;

static_assert(SHORT_MAX == 2 * STORE_SIZE, "a slot is copied as two stores");
static_assert((int)SHORT_MAX <= (int)STREAM_WRITE_SLACK,
              "a slot must fit behind a write buffer's end");
static_assert(SHORT_MAX < NO_SLOT && NO_SLOT == INFO_LENGTH_MASK, "slot lengths are kept in bytes");
static_assert(((CODE_COUNT + 2u) << INFO_DEPTH_SHIFT) < INFO_PENDING,
              "depths never reach the marks");

static const char* const FAULT_TEXT[] = {
    "no damage",
    "the compressed data ends inside a pair table",
    "the compressed data ends inside a packed length",
    "the compressed data ends inside the packed codes",
    "a run of the pair table goes past code 255",
    "a skip of the pair table goes past code 255",
    "the pair table has a cycle",
    "a code needs more than 30 bytes of expansion stack",
    "the compressed data could not be read",
    "the expanded file could not be written",
};
static_assert(std::size(FAULT_TEXT) == EXPAND_FAULT_COUNT, "one text per fault");
static_assert(STACK_SIZE == 30, "the stack fault's text names the stack size");

const char* expand_fault_text(ExpandFault fault)
{
    if (fault < 0 || fault >= EXPAND_FAULT_COUNT)
        return "unknown damage";
    return FAULT_TEXT[fault];
}

// The working storage of one call. Between blocks every code is a literal:
// its own byte first in its slot, info INFO_LITERAL, length 1. A slot's
// bytes behind the expansion are left over from earlier blocks; they are
// stored along with it and overwritten by the next code's expansion.
namespace {
struct ExpandTables {
    alignas(64) unsigned char slot[CODE_COUNT][SLOT_ROW_SIZE]; // expansions up to SHORT_MAX
    uint64_t length[CODE_COUNT];         // counting only: expansion length, saturated
    uint32_t info[CODE_COUNT];           // length and depth, or a mark
    PairTable pairs;                     // the pairs of the block
    unsigned char walk_code[CODE_COUNT]; // open codes of the walk
    unsigned char walk_step[CODE_COUNT]; // 0: left next, 1: right next, 2: done
    bool counting; // lengths are wanted
};
} // namespace

static inline unsigned info_length(uint32_t info) { return info & INFO_LENGTH_MASK; }
static inline unsigned info_depth(uint32_t info) { return info >> INFO_DEPTH_SHIFT; }

static uint64_t add_saturated(uint64_t a, uint64_t b)
{
    uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

static inline void make_literal(ExpandTables* t, int code)
{
    t->slot[code][0] = (unsigned char)code;
    t->info[code] = INFO_LITERAL;
    if (t->counting)
        t->length[code] = 1;
}

// The fault of a read that met the end of the input.
static inline ExpandFault ended(const BinStream* in, ExpandFault cut)
{
    return in->error ? EXPAND_READ_ERROR : cut;
}

// A source's refill (PairSource.more).
typedef void (*SourceMore)(PairSource* source);

// The next byte of a pair table: from `*at`, below `*end` (the caller's
// copies of the source's pointers, kept in registers), else from the
// source refilled by `more`; STREAM_END at the end of the input or after a
// failed read.
__attribute__((always_inline)) static inline int source_get(PairSource* s, SourceMore more,
                                                            const unsigned char** at,
                                                            const unsigned char** end)
{
    if (*at == *end) {
        s->at = *at;
        more(s);
        *at = s->at;
        *end = s->end;
        if (*at == *end)
            return STREAM_END;
    }
    return *(*at)++;
}

// Notes the pair `code` = `left`, `right` as the next of `*pairs` pairs
// (the caller's copy of the pair count), marked as not finished in `info`
// where there is one.
__attribute__((always_inline)) static inline void note_pair(PairTable* table, uint32_t* info,
                                                            int* pairs, int code, int left,
                                                            int right)
{
    table->codes[(*pairs)++] = (unsigned char)code;
    table->halves[code][0] = (unsigned char)left;
    table->halves[code][1] = (unsigned char)right;
    if (info)
        info[code] = INFO_NEW;
}

// read_pair_table, with the source's refill `more` and with `info`, the
// expander's, where each pair is marked as it is noted. Inlined in both,
// so that the test of `info` goes away and the expander's refill, known
// here, is inlined too.
__attribute__((always_inline)) static inline ExpandFault
read_pairs(PairSource* source, SourceMore more, int count, PairTable* table, uint32_t* info)
{
    const unsigned char *at = source->at, *end_at = source->end;
    if (at == end_at) {
        // Nothing at hand: refilled first, so that the first group is read
        // in one go too.
        more(source);
        at = source->at;
        end_at = source->end;
    }
    int index = 0;
    table->count = 0;
    ExpandFault fault = EXPAND_OK;
    for (;;) {
        if (count >= 128) {
            index += count - 127;
            if (index > CODE_COUNT) {
                fault = EXPAND_SKIP_PAST_END;
                break;
            }
            if (index == CODE_COUNT)
                break;
            count = 0;
        }
        int end = index + count + 1;
        if (end > CODE_COUNT) {
            fault = EXPAND_RUN_PAST_END;
            break;
        }
        if (end_at - at > 2 * (count + 1)) {
            // The whole group and the next count byte are at hand. A
            // literal's entry notes nothing: the code is one already.
            int pairs = table->count;
            for (; index < end; index++) {
                if (at[0] == index) {
                    at++;
                    continue;
                }
                note_pair(table, info, &pairs, index, at[0], at[1]);
                at += 2;
            }
            table->count = pairs;
            if (index == CODE_COUNT)
                break;
            count = *at++;
            continue;
        }
        for (; index < end; index++) {
            int left = source_get(source, more, &at, &end_at);
            if (left == STREAM_END) {
                fault = EXPAND_CUT_TABLE;
                break;
            }
            if (left == index)
                continue;
            int right = source_get(source, more, &at, &end_at);
            if (right == STREAM_END) {
                fault = EXPAND_CUT_TABLE;
                break;
            }
            note_pair(table, info, &table->count, index, left, right);
        }
        if (fault != EXPAND_OK || index == CODE_COUNT)
            break;
        count = source_get(source, more, &at, &end_at);
        if (count == STREAM_END) {
            fault = EXPAND_CUT_TABLE;
            break;
        }
    }
    source->at = at;
    return fault;
}

HOT ExpandFault read_pair_table(PairSource* source, int count, PairTable* table)
{
    return read_pairs(source, source->more, count, table, nullptr);
}

// The expander's source: the bytes the input stream has at hand; what the
// reader passed is handed back to the stream before every refill.
static inline void stream_more(PairSource* s)
{
    BinStream* in = (BinStream*)s->owner;
    stream_consume(in, (size_t)(s->at - s->start));
    size_t count;
    s->at = s->start = stream_peek(in, &count);
    s->end = s->at + count;
}

// Reads the pair table whose first count byte is `count`, every code a
// literal when it starts; its pairs are marked as not finished.
HOT static ExpandFault read_table(BinStream* in, ExpandTables* t, int count)
{
    // Nothing at hand yet: the reader's first refill takes the stream's
    // bytes.
    PairSource source;
    source.at = source.start = source.end = nullptr;
    source.more = stream_more;
    source.owner = in;
    ExpandFault fault = read_pairs(&source, stream_more, count, &t->pairs, t->info);
    stream_consume(in, (size_t)(source.at - source.start));
    if (fault == EXPAND_CUT_TABLE && in->error)
        fault = EXPAND_READ_ERROR;
    return fault;
}

// Stores the slot of a code at `to`: SHORT_MAX bytes, of which the code's
// length count. Two fixed-size copies, which the compiler makes two 16-byte
// moves (one copy of SHORT_MAX may become a slow string instruction).
static inline void store_whole(const ExpandTables* t, int code, unsigned char* to)
{
    memcpy(to, t->slot[code], STORE_SIZE);
    memcpy(to + STORE_SIZE, t->slot[code] + STORE_SIZE, STORE_SIZE);
}

// Gives the pair `code` = `l`, `r`, whose two halves are done, its depth,
// its expansion when it is short, and its length when `counting`.
__attribute__((always_inline)) static inline void finish_pair(ExpandTables* t, int code, int l,
                                                              int r, bool counting)
{
    uint32_t left = t->info[l], right = t->info[r];
    // NO_SLOT in either half makes the sum too long.
    unsigned left_len = info_length(left), len = left_len + info_length(right);
    unsigned depth = info_depth(left) + 1;
    if (info_depth(right) > depth)
        depth = info_depth(right);
    if (counting)
        t->length[code] = add_saturated(t->length[l], t->length[r]);
    // A code that needs too much stack gets no slot, so that the check
    // of the long path refuses it, however short its expansion.
    if (len > SHORT_MAX || depth > STACK_SIZE) {
        t->info[code] = NO_SLOT | depth << INFO_DEPTH_SHIFT;
        return;
    }
    t->info[code] = len | depth << INFO_DEPTH_SHIFT;
    store_whole(t, l, t->slot[code]);
    store_whole(t, r, t->slot[code] + left_len);
}

// Walks the pairs depth first from `start`, left before right, with an
// explicit stack of open codes (at most CODE_COUNT, as no code is open
// twice). Meeting an open code again is a cycle.
COLD static ExpandFault walk_from(ExpandTables* t, int start)
{
    int depth = 0;
    t->walk_code[depth] = (unsigned char)start;
    t->walk_step[depth] = 0;
    t->info[start] = INFO_OPEN;
    depth = 1;
    while (depth > 0) {
        int code = t->walk_code[depth - 1];
        int step = t->walk_step[depth - 1]++;
        if (step == 2) {
            const unsigned char* halves = t->pairs.halves[code];
            finish_pair(t, code, halves[0], halves[1], t->counting);
            depth--;
            continue;
        }
        int half = t->pairs.halves[code][step];
        if (t->info[half] == INFO_OPEN)
            return EXPAND_CYCLE;
        if (t->info[half] != INFO_NEW)
            continue;
        t->info[half] = INFO_OPEN;
        t->walk_code[depth] = (unsigned char)half;
        t->walk_step[depth] = 0;
        depth++;
    }
    return EXPAND_OK;
}

// Finishes the pairs of the block in ascending order while both halves of
// each are done; returns how many it finished, or the index of the first
// pair that needs a walk.
__attribute__((always_inline)) static inline int finish_in_order(ExpandTables* t, bool counting)
{
    const unsigned char* codes = t->pairs.codes;
    const int count = t->pairs.count;
    int i = 0;
    for (; i < count; i++) {
        int code = codes[i], l = t->pairs.halves[code][0], r = t->pairs.halves[code][1];
        if ((t->info[l] | t->info[r]) & INFO_PENDING)
            break;
        finish_pair(t, code, l, r, counting);
    }
    return i;
}

// Finishes every pair of the block, or finds a cycle.
HOT static ExpandFault finish_pairs(ExpandTables* t)
{
    int i = t->counting ? finish_in_order(t, true) : finish_in_order(t, false);
    if (i == t->pairs.count)
        return EXPAND_OK;
    // A half that is not done yet: walk from each pair not finished yet.
    for (; i < t->pairs.count; i++) {
        int code = t->pairs.codes[i];
        if (t->info[code] != INFO_NEW)
            continue;
        ExpandFault fault = walk_from(t, code);
        if (fault != EXPAND_OK)
            return fault;
    }
    return EXPAND_OK;
}

// Write window of the output: bytes are stored at `at`, which stays below
// `end` (the buffer's nominal end) before each store of up to SHORT_MAX.
// The bytes restored are counted by the window, not per code: `counted`
// holds those handed to the stream before `base`.
namespace {
struct WriteWindow {
    unsigned char* at;
    unsigned char* end;
    unsigned char* base;
    uint64_t counted;
};
} // namespace

static bool window_open(BinStream* out, WriteWindow* w)
{
    size_t room = 0;
    w->at = w->base = stream_write_window(out, &room);
    w->end = w->at + room;
    return w->at != nullptr;
}

static void window_close(BinStream* out, WriteWindow* w)
{
    w->counted += (uint64_t)(w->at - w->base);
    stream_commit(out, (size_t)(w->at - w->base));
    w->base = w->at;
}

// Hands the full buffer to the stream and opens the window anew.
static bool window_flush(BinStream* out, WriteWindow* w)
{
    window_close(out, w);
    return window_open(out, w);
}

// Expands a code whose expansion is longer than a slot, on the stack: a
// long pair pushes its right half and goes on with its left one, a code
// with a slot is copied whole and the next code popped.
static ExpandFault expand_long(const ExpandTables* t, int code, BinStream* out, WriteWindow* w)
{
    unsigned char stack[STACK_SIZE];
    int depth = 0;
    for (;;) {
        unsigned len = info_length(t->info[code]);
        if (len != NO_SLOT) {
            if (w->at >= w->end && !window_flush(out, w))
                return EXPAND_WRITE_ERROR;
            store_whole(t, code, w->at);
            w->at += len;
            if (depth == 0)
                return EXPAND_OK;
            code = stack[--depth];
        } else {
            // The code read from the packed data takes at most STACK_SIZE
            // bytes, and this stack holds one byte less at each point than
            // the pushes of both halves would, so it never fills up.
            if (depth >= STACK_SIZE)
                return EXPAND_STACK_OVERFLOW;
            stack[depth++] = t->pairs.halves[code][1];
            code = t->pairs.halves[code][0];
        }
    }
}

// Stores the expansions of the codes from `code` on, up to `end`, while
// they have a slot; returns the first code not stored. The caller makes
// sure that every store starts below the window's end. Codes are loaded
// eight at a time, and a group is left at its first code longer than
// STORE_SIZE.
static const unsigned char* store_codes(const ExpandTables* t, const unsigned char* code,
                                            const unsigned char* end, unsigned char** at)
{
    unsigned char* to = *at;
    for (;;) {
        while (end - code >= 8) {
            uint64_t group;
            memcpy(&group, code, 8);
            int k = 0;
#pragma GCC unroll 8
            for (; k < 8; k++) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                int c = (int)((group >> (56 - 8 * k)) & 0xFF);
#else
                int c = (int)((group >> (8 * k)) & 0xFF);
#endif
                unsigned len = info_length(t->info[c]);
                if (len > STORE_SIZE)
                    break;
                memcpy(to, t->slot[c], STORE_SIZE);
                to += len;
            }
            code += k;
            if (k < 8)
                break;
        }
        if (code == end)
            break;
        unsigned len = info_length(t->info[*code]);
        if (len == NO_SLOT)
            break;
        store_whole(t, *code, to);
        to += len;
        code++;
    }
    *at = to;
    return code;
}

// Expands `remaining` codes of the packed data into `out`, taking the
// codes straight from the input's buffer.
HOT static ExpandFault expand_codes(BinStream* in, BinStream* out, const ExpandTables* t,
                                    unsigned remaining, uint64_t* written)
{
    WriteWindow w;
    w.counted = 0;
    if (!window_open(out, &w))
        return EXPAND_WRITE_ERROR;
    ExpandFault fault = EXPAND_OK;
    while (remaining > 0) {
        size_t take;
        const unsigned char* codes = stream_peek(in, &take);
        if (take == 0) {
            fault = ended(in, EXPAND_CUT_DATA);
            break;
        }
        if (w.at >= w.end && !window_flush(out, &w)) {
            *written += w.counted;
            return EXPAND_WRITE_ERROR;
        }
        if (take > remaining)
            take = remaining;
        // Codes whose slots surely start below the window's end.
        size_t room = (size_t)(w.end - w.at + SHORT_MAX - 1) / SHORT_MAX;
        if (take > room)
            take = room;
        const unsigned char* stop = store_codes(t, codes, codes + take, &w.at);
        size_t done = (size_t)(stop - codes);
        if (done == take) {
            stream_consume(in, done);
            remaining -= (unsigned)done;
            continue;
        }
        // A code without a slot: too deep, or long.
        int code = *stop;
        stream_consume(in, done + 1);
        remaining -= (unsigned)done + 1;
        if (info_depth(t->info[code]) > STACK_SIZE) {
            fault = EXPAND_STACK_OVERFLOW;
            break;
        }
        fault = expand_long(t, code, out, &w);
        if (fault == EXPAND_WRITE_ERROR) {
            *written += w.counted;
            return fault;
        }
        if (fault != EXPAND_OK)
            break;
    }
    window_close(out, &w);
    *written += w.counted;
    if (fault == EXPAND_OK && out->error)
        fault = EXPAND_WRITE_ERROR;
    return fault;
}

// Counts what `remaining` codes of the packed data expand to.
COLD static ExpandFault count_codes(BinStream* in, const ExpandTables* t, unsigned remaining,
                               uint64_t* written)
{
    uint64_t counted = *written;
    ExpandFault fault = EXPAND_OK;
    while (remaining > 0 && fault == EXPAND_OK) {
        size_t have;
        const unsigned char* codes = stream_peek(in, &have);
        if (have == 0) {
            fault = ended(in, EXPAND_CUT_DATA);
            break;
        }
        size_t take = have < remaining ? have : remaining;
        size_t i = 0;
        for (; i < take; i++) {
            int code = codes[i];
            if (info_depth(t->info[code]) > STACK_SIZE) {
                fault = EXPAND_STACK_OVERFLOW;
                i++;
                break;
            }
            counted = add_saturated(counted, t->length[code]);
        }
        stream_consume(in, i);
        remaining -= (unsigned)i;
    }
    *written = counted;
    return fault;
}

COLD ExpandResult expand_pairs(BinStream* in, BinStream* out)
{
    ExpandTables t;
    ExpandResult result = {EXPAND_OK, 0};
    memset(&t, 0, sizeof t);
    t.counting = out == nullptr;
    for (int c = 0; c < CODE_COUNT; c++)
        make_literal(&t, c);
    for (;;) {
        int count = stream_get(in);
        if (count == STREAM_END) {
            if (in->error)
                result.fault = EXPAND_READ_ERROR;
            return result;
        }
        // Every code a literal again: only the pairs of the block before
        // need resetting.
        for (int i = 0; i < t.pairs.count; i++)
            make_literal(&t, t.pairs.codes[i]);
        result.fault = read_table(in, &t, count);
        if (result.fault == EXPAND_OK)
            result.fault = finish_pairs(&t);
        if (result.fault != EXPAND_OK)
            return result;
        int high = stream_get(in);
        int low = high == STREAM_END ? STREAM_END : stream_get(in);
        if (low == STREAM_END) {
            result.fault = ended(in, EXPAND_CUT_LENGTH);
            return result;
        }
        unsigned packed = 256u * (unsigned)high + (unsigned)low;
        if (out)
            result.fault = expand_codes(in, out, &t, packed, &result.written);
        else
            result.fault = count_codes(in, &t, packed, &result.written);
        if (result.fault != EXPAND_OK)
            return result;
    }
}
