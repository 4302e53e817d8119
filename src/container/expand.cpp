// Byte-pair expansion of one compressed stream, block after block.
//
// Byte layout of a block (see expand.h): the pair table (count bytes opening
// runs of entries or skips of literals, codes 0 to 255 in ascending order),
// the packed length (2 bytes, high byte first), then that many codes.
//
// How it expands: the table is read into the left and right tables. Once it
// is complete the pairs are walked depth first, which finds any cycle and
// gives every code three figures: the stack bytes its expansion needs on the
// STACK_SIZE-byte stack (a pair pushes its right and its left code, so a
// pair needs max(2, 1 + need(left), need(right)) bytes, a literal none), its
// expanded length (saturating at UINT64_MAX), and, when that length is at
// most SHORT_MAX and the need at most STACK_SIZE, the expansion itself in a
// fixed slot. A code of the packed
// data whose expansion is in a slot is written with one fixed-size copy; a
// longer one is expanded on the stack, left before right, with every popped
// code that has a slot copied whole. The output is the same byte for byte as
// pushing and popping single codes, and a code needing more than STACK_SIZE
// bytes is refused before any byte of it is written.
//
// Limits: all working storage is one ExpandTables record of fixed size
// (about 11 KB) on the stack; nothing grows with a block or the input.
// Faults end the expansion at once, with the bytes restored until then.
#include "container/expand.h"

#include <string.h>

enum {
    // Longest expansion kept whole per code, copied as one fixed block.
    SHORT_MAX = 32,
    // Marks in ExpandTables.state for the depth-first walk.
    WALK_NEW = 0,
    WALK_OPEN = 1,
    WALK_DONE = 2,
};

static_assert((int)SHORT_MAX <= (int)STREAM_WRITE_SLACK, "a slot must fit behind a write buffer's end");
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
    unsigned char left[CODE_COUNT];  // left[c] == c: c is a literal
    unsigned char right[CODE_COUNT]; // read only for pair codes
    unsigned char short_len[CODE_COUNT]; // expansion length if <= SHORT_MAX, else 0
    unsigned char state[CODE_COUNT];     // WALK_* of the current block
    unsigned short need[CODE_COUNT];     // stack bytes of the expansion
    uint64_t length[CODE_COUNT];         // expansion length, saturated
    unsigned char pairs[CODE_COUNT];     // the pair codes of the block
    int pair_count;
    unsigned char walk_code[CODE_COUNT]; // open codes of the walk
    unsigned char walk_step[CODE_COUNT]; // 0: left next, 1: right next, 2: done
    unsigned char slot[CODE_COUNT][SHORT_MAX];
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

// Every code a literal: the state at the start of every block. Only the
// codes that were pairs in the block before need resetting.
static void reset_block(ExpandTables* t)
{
    for (int i = 0; i < t->pair_count; i++)
        make_literal(t, t->pairs[i]);
    t->pair_count = 0;
}

// Result of a read: the byte, or the fault it ran into.
static int read_byte(BinStream* in, ExpandFault cut, ExpandFault* fault)
{
    int byte = stream_get(in);
    if (byte == STREAM_END)
        *fault = in->error ? EXPAND_READ_ERROR : cut;
    return byte;
}

// Reads the pair table whose first count byte is `count`.
static ExpandFault read_pair_table(BinStream* in, ExpandTables* t, int count)
{
    ExpandFault fault = EXPAND_OK;
    int index = 0;
    for (;;) {
        if (count >= 128) {
            index += count - 127;
            if (index > CODE_COUNT)
                return EXPAND_SKIP_PAST_END;
            if (index == CODE_COUNT)
                return EXPAND_OK;
            count = 0;
        }
        if (index + count + 1 > CODE_COUNT)
            return EXPAND_RUN_PAST_END;
        for (int n = count + 1; n > 0; n--, index++) {
            int left = read_byte(in, EXPAND_CUT_TABLE, &fault);
            if (left == STREAM_END)
                return fault;
            if (left == index)
                continue;
            int right = read_byte(in, EXPAND_CUT_TABLE, &fault);
            if (right == STREAM_END)
                return fault;
            t->left[index] = (unsigned char)left;
            t->right[index] = (unsigned char)right;
            t->state[index] = WALK_NEW;
            t->pairs[t->pair_count++] = (unsigned char)index;
        }
        if (index == CODE_COUNT)
            return EXPAND_OK;
        count = read_byte(in, EXPAND_CUT_TABLE, &fault);
        if (count == STREAM_END)
            return fault;
    }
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
    // A code that needs too much stack gets no slot, so that the check
    // of the long path refuses it, however short its expansion.
    if (t->length[code] <= SHORT_MAX && need <= STACK_SIZE) {
        t->short_len[code] = (unsigned char)t->length[code];
        memcpy(t->slot[code], t->slot[l], t->short_len[l]);
        memcpy(t->slot[code] + t->short_len[l], t->slot[r], t->short_len[r]);
    } else {
        t->short_len[code] = 0;
    }
    t->state[code] = WALK_DONE;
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
struct Window {
    unsigned char* at;
    unsigned char* end;
};

static bool window_open(BinStream* out, Window* w)
{
    w->at = stream_write_window(out, SHORT_MAX);
    w->end = out->buf + STREAM_BUFFER_SIZE;
    return w->at != nullptr;
}

static void window_close(BinStream* out, const Window* w)
{
    stream_commit(out, (size_t)(w->at - (out->buf + out->len)));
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
static ExpandFault expand_long(const ExpandTables* t, int code, BinStream* out, Window* w,
                               uint64_t* written)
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
            *written += (uint64_t)len;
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

// Expands `remaining` codes of the packed data into `out`, taking the
// codes straight from the input's buffer.
static ExpandFault expand_codes(BinStream* in, BinStream* out, const ExpandTables* t,
                                unsigned remaining, uint64_t* written)
{
    Window w;
    if (!window_open(out, &w))
        return EXPAND_WRITE_ERROR;
    uint64_t done = *written;
    ExpandFault fault = EXPAND_OK;
    while (remaining > 0 && fault == EXPAND_OK) {
        size_t have = stream_buffered(in);
        if (have == 0) {
            // Let the stream refill its buffer, then take the byte that
            // stream_get handed out from the buffer again.
            if (stream_get(in) == STREAM_END) {
                fault = in->error ? EXPAND_READ_ERROR : EXPAND_CUT_DATA;
                break;
            }
            in->pos--;
            continue;
        }
        size_t take = have < remaining ? have : remaining;
        const unsigned char* codes = in->buf + in->pos;
        unsigned char* at = w.at;
        unsigned char* end = w.end;
        size_t i = 0;
        for (; i < take; i++) {
            int code = codes[i];
            int len = t->short_len[code];
            if (len) {
                if (at >= end) {
                    w.at = at;
                    if (!window_flush(out, &w)) {
                        *written = done;
                        return EXPAND_WRITE_ERROR;
                    }
                    at = w.at;
                    end = w.end;
                }
                memcpy(at, t->slot[code], SHORT_MAX);
                at += len;
                done += (uint64_t)len;
                continue;
            }
            if (t->need[code] > STACK_SIZE) {
                fault = EXPAND_STACK_OVERFLOW;
                i++;
                break;
            }
            w.at = at;
            fault = expand_long(t, code, out, &w, &done);
            if (fault == EXPAND_WRITE_ERROR) {
                *written = done;
                return fault;
            }
            at = w.at;
            end = w.end;
            if (fault != EXPAND_OK) {
                i++;
                break;
            }
        }
        w.at = at;
        in->pos += i;
        remaining -= (unsigned)i;
    }
    window_close(out, &w);
    *written = done;
    if (fault == EXPAND_OK && out->error)
        fault = EXPAND_WRITE_ERROR;
    return fault;
}

// Counts what `remaining` codes of the packed data expand to.
static ExpandFault count_codes(BinStream* in, const ExpandTables* t, unsigned remaining,
                               uint64_t* written)
{
    for (; remaining > 0; remaining--) {
        int code = stream_get(in);
        if (code == STREAM_END)
            return in->error ? EXPAND_READ_ERROR : EXPAND_CUT_DATA;
        if (t->need[code] > STACK_SIZE)
            return EXPAND_STACK_OVERFLOW;
        *written = add_saturated(*written, t->length[code]);
    }
    return EXPAND_OK;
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
        reset_block(&t);
        result.fault = read_pair_table(in, &t, count);
        if (result.fault == EXPAND_OK)
            result.fault = walk_pairs(&t);
        if (result.fault != EXPAND_OK)
            return result;
        int high = read_byte(in, EXPAND_CUT_LENGTH, &result.fault);
        if (high == STREAM_END)
            return result;
        int low = read_byte(in, EXPAND_CUT_LENGTH, &result.fault);
        if (low == STREAM_END)
            return result;
        unsigned packed = 256u * (unsigned)high + (unsigned)low;
        if (out)
            result.fault = expand_codes(in, out, &t, packed, &result.written);
        else
            result.fault = count_codes(in, &t, packed, &result.written);
        if (result.fault != EXPAND_OK)
            return result;
    }
}
