// Byte-pair expansion of one compressed stream, block after block.
//
// Byte layout of a block (see expand.h): the pair table (count bytes opening
// runs of entries or skips of literals, codes 0 to 255 in ascending order),
// the packed length (2 bytes, high byte first), then that many codes.
//
// How it expands: the table is read into the left and right tables. Once it
// is complete, before the packed length is read, the pairs are walked depth
// first, which finds any cycle and gives every code three figures: the
// stack bytes its expansion needs on the STACK_SIZE-byte stack (a pair
// pushes its right and its left code, so a pair needs max(2, 1 +
// need(left), need(right)) bytes, a literal none), its expanded length
// (saturating at UINT64_MAX), and, when that length is at most SHORT_MAX
// and the need at most STACK_SIZE, the expansion itself in a fixed slot. A
// code of the packed data whose expansion is in a slot is written with one
// or two fixed-size stores; a longer one is expanded on the stack, left
// before right, with every popped code that has a slot copied whole. The
// output is the same byte for byte as pushing and popping single codes, and
// a code needing more than STACK_SIZE bytes is refused before any byte of
// it is written.
//
// Limits: all working storage is one ExpandTables record of fixed size
// (about 21 KB) on the stack; nothing grows with a block or the input.
// Faults end the expansion at once, with the bytes restored until then.
#include "container/expand.h"

#include <string.h>

enum {
    // Longest expansion kept whole per code; it is stored in halves.
    SHORT_MAX = 32,
    SHORT_HALF = SHORT_MAX / 2,
    // A slot has room for two whole slots side by side, so that a pair's
    // slot is made by storing both halves' slots in place.
    SLOT_ROW = 2 * SHORT_MAX,
    // Marks in ExpandTables.state for the depth-first walk.
    WALK_NEW = 0,
    WALK_OPEN = 1,
    WALK_DONE = 2,
};

static_assert((int)SHORT_MAX <= (int)STREAM_WRITE_SLACK,
              "a slot must fit behind a write buffer's end");
static_assert(SHORT_MAX < 256, "slot lengths are kept in bytes");

static const char* const FAULT_TEXT[EXPAND_FAULT_COUNT] = {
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
static_assert(sizeof FAULT_TEXT / sizeof FAULT_TEXT[0] == EXPAND_FAULT_COUNT,
              "one text per fault");
static_assert(STACK_SIZE == 30, "the stack fault's text names the stack size");

const char* expand_fault_text(ExpandFault fault)
{
    if (fault < 0 || fault >= EXPAND_FAULT_COUNT)
        return "unknown damage";
    return FAULT_TEXT[fault];
}

// The working storage of one call.
struct ExpandTables {
    alignas(64) unsigned char slot[CODE_COUNT][SLOT_ROW];
    uint64_t length[CODE_COUNT];         // expansion length, saturated
    unsigned short need[CODE_COUNT];     // stack bytes of the expansion
    unsigned char short_len[CODE_COUNT]; // expansion length if in a slot, else 0
    unsigned char left[CODE_COUNT];      // left[c] == c: c is a literal
    unsigned char right[CODE_COUNT];     // read only for pair codes
    unsigned char state[CODE_COUNT];     // WALK_* of the current block
    unsigned char pairs[CODE_COUNT];     // the pair codes of the block
    unsigned char walk_code[CODE_COUNT]; // open codes of the walk
    unsigned char walk_step[CODE_COUNT]; // 0: left next, 1: right next, 2: done
    int pair_count;
};

static uint64_t add_saturated(uint64_t a, uint64_t b)
{
    uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

static void make_literal(ExpandTables* t, int code)
{
    t->left[code] = (unsigned char)code;
    t->short_len[code] = 1;
    t->state[code] = WALK_DONE;
    t->need[code] = 0;
    t->length[code] = 1;
    t->slot[code][0] = (unsigned char)code;
}

// The fault of a read that met the end of the input.
static inline ExpandFault ended(const BinStream* in, ExpandFault cut)
{
    return in->error ? EXPAND_READ_ERROR : cut;
}

// A read position in the input's buffer, kept in registers while a table
// is read; it goes back to the stream for every refill.
struct Cursor {
    const unsigned char* at;
    const unsigned char* end;
};

static inline void cursor_take(BinStream* in, Cursor* c)
{
    c->at = in->buf + in->pos;
    c->end = in->buf + in->len;
}

static inline void cursor_give(BinStream* in, const Cursor* c)
{
    in->pos = (size_t)(c->at - in->buf);
}

__attribute__((always_inline)) static inline int cursor_get(BinStream* in, Cursor* c)
{
    if (c->at < c->end)
        return *c->at++;
    cursor_give(in, c);
    int byte = stream_get(in);
    cursor_take(in, c);
    return byte;
}

// Reads the pair table whose first count byte is `count`. Every code is a
// literal when it starts; the pairs are listed in t->pairs.
static ExpandFault read_pair_table(BinStream* in, ExpandTables* t, int count)
{
    Cursor c;
    cursor_take(in, &c);
    int index = 0;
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
        if (index + count + 1 > CODE_COUNT) {
            fault = EXPAND_RUN_PAST_END;
            break;
        }
        for (int n = count + 1; n > 0; n--, index++) {
            int left, right;
            if (c.end - c.at >= 2) {
                // Both bytes at hand: take the second only for a pair,
                // without a branch on which it is.
                left = c.at[0];
                right = c.at[1];
                c.at += 1 + (left != index);
            } else {
                left = cursor_get(in, &c);
                right = left == index || left == STREAM_END ? 0 : cursor_get(in, &c);
                if (left == STREAM_END || right == STREAM_END) {
                    fault = ended(in, EXPAND_CUT_TABLE);
                    break;
                }
            }
            // A literal's entry stores what it holds already; right[] is
            // read only for pairs.
            int pair = left != index;
            t->left[index] = (unsigned char)left;
            t->right[index] = (unsigned char)right;
            t->state[index] = pair ? WALK_NEW : WALK_DONE;
            t->pairs[t->pair_count] = (unsigned char)index;
            t->pair_count += pair;
        }
        if (fault != EXPAND_OK || index == CODE_COUNT)
            break;
        count = cursor_get(in, &c);
        if (count == STREAM_END) {
            fault = ended(in, EXPAND_CUT_TABLE);
            break;
        }
    }
    cursor_give(in, &c);
    return fault;
}

// Gives a pair code, whose two halves are done, its figures.
static void finish_pair(ExpandTables* t, int code)
{
    int l = t->left[code], r = t->right[code];
    unsigned need = 2;
    if (1u + t->need[l] > need)
        need = 1u + t->need[l];
    if (t->need[r] > need)
        need = t->need[r];
    t->need[code] = (unsigned short)need;
    t->length[code] = add_saturated(t->length[l], t->length[r]);
    t->state[code] = WALK_DONE;
    // A code that needs too much stack gets no slot, so that the check
    // of the long path refuses it, however short its expansion.
    if (t->length[code] > SHORT_MAX || need > STACK_SIZE) {
        t->short_len[code] = 0;
        return;
    }
    // Whole slots are stored (fixed sizes, no byte loops); the bytes behind
    // the expansion are never written out.
    unsigned char* to = t->slot[code];
    memcpy(to, t->slot[l], SHORT_MAX);
    memcpy(to + t->short_len[l], t->slot[r], SHORT_MAX);
    t->short_len[code] = (unsigned char)t->length[code];
}

// Walks the pairs depth first, left before right, with an explicit stack
// of open codes (at most CODE_COUNT, as no code is open twice). Meeting an
// open code again is a cycle.
static ExpandFault walk_pairs(ExpandTables* t)
{
    for (int i = 0; i < t->pair_count; i++) {
        int start = t->pairs[i];
        if (t->state[start] == WALK_DONE)
            continue;
        // Tables list most pairs behind their halves: finish those at once.
        if (t->state[t->left[start]] == WALK_DONE && t->state[t->right[start]] == WALK_DONE) {
            finish_pair(t, start);
            continue;
        }
        int depth = 0;
        t->walk_code[depth] = (unsigned char)start;
        t->walk_step[depth] = 0;
        t->state[start] = WALK_OPEN;
        depth = 1;
        while (depth > 0) {
            int code = t->walk_code[depth - 1];
            int step = t->walk_step[depth - 1]++;
            if (step == 2) {
                finish_pair(t, code);
                depth--;
                continue;
            }
            int half = step == 0 ? t->left[code] : t->right[code];
            if (t->state[half] == WALK_DONE)
                continue;
            if (t->state[half] == WALK_OPEN)
                return EXPAND_CYCLE;
            t->state[half] = WALK_OPEN;
            t->walk_code[depth] = (unsigned char)half;
            t->walk_step[depth] = 0;
            depth++;
        }
    }
    return EXPAND_OK;
}

// Write window of the output: bytes are stored at `at`, which stays below
// `end` (the buffer's nominal end) before each store of up to SHORT_MAX.
// The bytes restored are counted by the window, not per code: `counted`
// holds those handed to the stream before `base`.
struct Window {
    unsigned char* at;
    unsigned char* end;
    unsigned char* base;
    uint64_t counted;
};

static bool window_open(BinStream* out, Window* w)
{
    w->at = w->base = stream_write_window(out, SHORT_MAX);
    w->end = out->buf + STREAM_BUFFER_SIZE;
    return w->at != nullptr;
}

static void window_close(BinStream* out, Window* w)
{
    w->counted += (uint64_t)(w->at - w->base);
    stream_commit(out, (size_t)(w->at - (out->buf + out->len)));
    w->base = w->at;
}

// Hands the full buffer to the stream and opens the window anew.
static bool window_flush(BinStream* out, Window* w)
{
    window_close(out, w);
    return window_open(out, w);
}

// Expands a code whose expansion is longer than a slot, on the stack: a
// long pair pushes its right half and goes on with its left one, a code
// with a slot is copied whole and the next code popped.
static ExpandFault expand_long(const ExpandTables* t, int code, BinStream* out, Window* w)
{
    unsigned char stack[STACK_SIZE];
    int depth = 0;
    for (;;) {
        int len = t->short_len[code];
        if (len) {
            if (w->at >= w->end && !window_flush(out, w))
                return EXPAND_WRITE_ERROR;
            memcpy(w->at, t->slot[code], SHORT_MAX);
            w->at += len;
            if (depth == 0)
                return EXPAND_OK;
            code = stack[--depth];
        } else {
            // The code read from the packed data needs at most STACK_SIZE
            // bytes, and this stack holds one byte less at each point than
            // the pushes of both halves would, so it never fills up.
            if (depth >= STACK_SIZE)
                return EXPAND_STACK_OVERFLOW;
            stack[depth++] = t->right[code];
            code = t->left[code];
        }
    }
}

// Makes the input's buffer hold at least one byte; the fault when it ends.
static ExpandFault fill_codes(BinStream* in)
{
    if (stream_buffered(in) > 0)
        return EXPAND_OK;
    if (stream_get(in) == STREAM_END)
        return ended(in, EXPAND_CUT_DATA);
    in->pos--; // stream_get refilled the buffer and took its first byte
    return EXPAND_OK;
}

// Stores the slots of the codes from `codes` on while they have one, at
// most `count` of them; returns how many were stored. The caller makes sure
// that every store starts below the window's end.
static size_t store_slots(const ExpandTables* t, const unsigned char* codes, size_t count,
                          unsigned char** at)
{
    unsigned char* to = *at;
    size_t i = 0;
    for (; i < count; i++) {
        unsigned len = t->short_len[codes[i]];
        const unsigned char* from = t->slot[codes[i]];
        // Most expansions fit one store; one test tells them from the
        // longer ones and from the codes without a slot (length 0).
        if (len - 1u >= SHORT_HALF) {
            if (len == 0)
                break;
            memcpy(to + SHORT_HALF, from + SHORT_HALF, SHORT_HALF);
        }
        memcpy(to, from, SHORT_HALF);
        to += len;
    }
    *at = to;
    return i;
}

// Expands `remaining` codes of the packed data into `out`, taking the
// codes straight from the input's buffer.
static ExpandFault expand_codes(BinStream* in, BinStream* out, const ExpandTables* t,
                                unsigned remaining, uint64_t* written)
{
    Window w;
    w.counted = 0;
    if (!window_open(out, &w))
        return EXPAND_WRITE_ERROR;
    ExpandFault fault = EXPAND_OK;
    while (remaining > 0) {
        fault = fill_codes(in);
        if (fault != EXPAND_OK)
            break;
        if (w.at >= w.end && !window_flush(out, &w)) {
            *written += w.counted;
            return EXPAND_WRITE_ERROR;
        }
        size_t take = stream_buffered(in);
        if (take > remaining)
            take = remaining;
        // Codes whose slots surely start below the window's end.
        size_t room = (size_t)(w.end - w.at + SHORT_MAX - 1) / SHORT_MAX;
        if (take > room)
            take = room;
        const unsigned char* codes = in->buf + in->pos;
        size_t done = store_slots(t, codes, take, &w.at);
        in->pos += done;
        remaining -= (unsigned)done;
        if (done == take)
            continue;
        // A code without a slot: too deep, or long.
        int code = codes[done];
        in->pos++;
        remaining--;
        if (t->need[code] > STACK_SIZE) {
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
static ExpandFault count_codes(BinStream* in, const ExpandTables* t, unsigned remaining,
                               uint64_t* written)
{
    uint64_t counted = *written;
    ExpandFault fault = EXPAND_OK;
    while (remaining > 0 && fault == EXPAND_OK) {
        fault = fill_codes(in);
        if (fault != EXPAND_OK)
            break;
        size_t have = stream_buffered(in);
        size_t take = have < remaining ? have : remaining;
        const unsigned char* codes = in->buf + in->pos;
        size_t i = 0;
        for (; i < take; i++) {
            int code = codes[i];
            if (t->need[code] > STACK_SIZE) {
                fault = EXPAND_STACK_OVERFLOW;
                i++;
                break;
            }
            counted = add_saturated(counted, t->length[code]);
        }
        in->pos += i;
        remaining -= (unsigned)i;
    }
    *written = counted;
    return fault;
}

ExpandResult expand_pairs(BinStream* in, BinStream* out)
{
    ExpandTables t;
    ExpandResult result = {EXPAND_OK, 0};
    memset(&t, 0, sizeof t);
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
        for (int i = 0; i < t.pair_count; i++)
            make_literal(&t, t.pairs[i]);
        t.pair_count = 0;
        result.fault = read_pair_table(in, &t, count);
        if (result.fault == EXPAND_OK)
            result.fault = walk_pairs(&t);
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
