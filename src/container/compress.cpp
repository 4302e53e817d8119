// Byte pair compression (see compress.h for the format and the rules).
//
// One block at a time: the block's bytes become a doubly linked sequence of
// codes. Every position that has a successor is on the occurrence list of
// the pair it starts, and every pair has a count; a max-heap holds the pairs
// that occur at least PAIR_MIN_COUNT times, keyed by a count that may have
// dropped since (it is checked, and the pair pushed again with its count,
// when it comes to the top). Replacing a pair visits only its occurrences
// and the pairs around them, so a block costs about its length times the
// number of codes made, not a full recount per code.
//
// Limits: a block holds at most BLOCK_BYTES_MAX bytes, so positions fit in
// an int; each pair has at most one heap entry, and at most
// 3 * BLOCK_BYTES_MAX pairs ever exist in a block (the first ones, and two
// new ones per replaced occurrence), which sizes the heap.
#include "container/compress.h"

#include <stdlib.h>
#include <string.h>

#include "container/expand.h"

enum {
    PAIR_VALUE_COUNT = 256 * 256,
    HEAP_MAX = 3 * BLOCK_BYTES_MAX,
    NONE = -1,
};

struct HeapEntry {
    int count;
    int pair;
};

struct PairCompressor {
    // The sequence of codes.
    unsigned char sym[BLOCK_BYTES_MAX];
    unsigned char alive[BLOCK_BYTES_MAX];
    int next[BLOCK_BYTES_MAX], prev[BLOCK_BYTES_MAX];
    // Occurrence lists: pnext/pprev link the positions that start one pair.
    int pnext[BLOCK_BYTES_MAX], pprev[BLOCK_BYTES_MAX];
    int head[PAIR_VALUE_COUNT];
    int count[PAIR_VALUE_COUNT];
    unsigned char in_heap[PAIR_VALUE_COUNT];
    HeapEntry heap[HEAP_MAX];
    int heap_size;
    // Positions of the pair being replaced, and the pairs made meanwhile.
    int occurrences[BLOCK_BYTES_MAX];
    int made[2 * BLOCK_BYTES_MAX];
    // The codes of the block.
    unsigned char used[CODE_COUNT];
    unsigned char is_pair[CODE_COUNT];
    unsigned char left[CODE_COUNT], right[CODE_COUNT];
    int need[CODE_COUNT]; // stack bytes the expansion of the code needs
};

PairCompressor* compressor_create()
{
    PairCompressor* c = (PairCompressor*)calloc(1, sizeof(PairCompressor));
    if (!c)
        return nullptr;
    for (int p = 0; p < PAIR_VALUE_COUNT; p++)
        c->head[p] = NONE;
    return c;
}

void compressor_free(PairCompressor* c) { free(c); }

size_t block_length(const unsigned char* data, size_t size)
{
    unsigned char seen[CODE_COUNT] = {0};
    int distinct = 0;
    for (size_t i = 0; i < size; i++) {
        if (!seen[data[i]]) {
            seen[data[i]] = 1;
            if (++distinct == BLOCK_VALUES_MAX)
                return i + 1;
        }
        if (i + 1 == BLOCK_BYTES_MAX)
            return BLOCK_BYTES_MAX;
    }
    return size;
}

// Heap order: the higher count first, then the lower pair value, so the
// choice among equal counts does not depend on the order of pushes.
static bool heap_above(const HeapEntry& a, const HeapEntry& b)
{
    return a.count > b.count || (a.count == b.count && a.pair < b.pair);
}

static void heap_push(PairCompressor* c, int count, int pair)
{
    int at = c->heap_size++;
    c->heap[at] = HeapEntry{count, pair};
    c->in_heap[pair] = 1;
    while (at > 0) {
        int up = (at - 1) / 2;
        if (!heap_above(c->heap[at], c->heap[up]))
            break;
        HeapEntry t = c->heap[up];
        c->heap[up] = c->heap[at];
        c->heap[at] = t;
        at = up;
    }
}

static HeapEntry heap_pop(PairCompressor* c)
{
    HeapEntry top = c->heap[0];
    c->in_heap[top.pair] = 0;
    c->heap[0] = c->heap[--c->heap_size];
    int at = 0;
    for (;;) {
        int l = 2 * at + 1, r = l + 1, best = at;
        if (l < c->heap_size && heap_above(c->heap[l], c->heap[best]))
            best = l;
        if (r < c->heap_size && heap_above(c->heap[r], c->heap[best]))
            best = r;
        if (best == at)
            break;
        HeapEntry t = c->heap[best];
        c->heap[best] = c->heap[at];
        c->heap[at] = t;
        at = best;
    }
    return top;
}

static int pair_at(const PairCompressor* c, int pos)
{
    return c->sym[pos] << 8 | c->sym[c->next[pos]];
}

// Puts position `pos` on the list of the pair it starts.
static void add_occurrence(PairCompressor* c, int pos)
{
    int p = pair_at(c, pos);
    c->count[p]++;
    c->pprev[pos] = NONE;
    c->pnext[pos] = c->head[p];
    if (c->head[p] != NONE)
        c->pprev[c->head[p]] = pos;
    c->head[p] = pos;
}

static void remove_occurrence(PairCompressor* c, int pos)
{
    int p = pair_at(c, pos);
    c->count[p]--;
    if (c->pprev[pos] != NONE)
        c->pnext[c->pprev[pos]] = c->pnext[pos];
    else
        c->head[p] = c->pnext[pos];
    if (c->pnext[pos] != NONE)
        c->pprev[c->pnext[pos]] = c->pprev[pos];
}

static int stack_need(const PairCompressor* c, int l, int r)
{
    int need = 2;
    if (1 + c->need[l] > need)
        need = 1 + c->need[l];
    if (c->need[r] > need)
        need = c->need[r];
    return need;
}

// The most frequent pair that may still be made, or NONE.
static int choose_pair(PairCompressor* c)
{
    while (c->heap_size > 0) {
        HeapEntry top = heap_pop(c);
        int now = c->count[top.pair];
        if (now < PAIR_MIN_COUNT)
            continue;
        if (now != top.count) {
            heap_push(c, now, top.pair);
            continue;
        }
        if (stack_need(c, top.pair >> 8, top.pair & 0xFF) > STACK_SIZE)
            continue; // never made; its count only falls from here on
        return top.pair;
    }
    return NONE;
}

// Replaces every occurrence of `pair` by `code`.
static void replace_pair(PairCompressor* c, int pair, int code)
{
    int a = pair >> 8, b = pair & 0xFF;
    int found = 0;
    for (int pos = c->head[pair]; pos != NONE; pos = c->pnext[pos])
        c->occurrences[found++] = pos;
    int made = 0;
    for (int k = 0; k < found; k++) {
        int i = c->occurrences[k];
        // An overlapping occurrence (a run of one value) may be gone.
        if (!c->alive[i] || c->next[i] == NONE || c->sym[i] != a || c->sym[c->next[i]] != b)
            continue;
        int j = c->next[i], x = c->prev[i], y = c->next[j];
        if (x != NONE)
            remove_occurrence(c, x);
        remove_occurrence(c, i);
        if (y != NONE)
            remove_occurrence(c, j);
        c->sym[i] = (unsigned char)code;
        c->alive[j] = 0;
        c->next[i] = y;
        if (y != NONE)
            c->prev[y] = i;
        if (x != NONE) {
            add_occurrence(c, x);
            c->made[made++] = pair_at(c, x);
        }
        if (y != NONE) {
            add_occurrence(c, i);
            c->made[made++] = pair_at(c, i);
        }
    }
    for (int k = 0; k < made; k++) {
        int p = c->made[k];
        if (c->count[p] >= PAIR_MIN_COUNT && !c->in_heap[p])
            heap_push(c, c->count[p], p);
    }
    c->is_pair[code] = 1;
    c->left[code] = (unsigned char)a;
    c->right[code] = (unsigned char)b;
    c->need[code] = stack_need(c, a, b);
}

static int entry_bytes(const PairCompressor* c, int code) { return c->is_pair[code] ? 2 : 1; }

static size_t put_entry(const PairCompressor* c, int code, unsigned char* out)
{
    if (!c->is_pair[code]) {
        out[0] = (unsigned char)code;
        return 1;
    }
    out[0] = c->left[code];
    out[1] = c->right[code];
    return 2;
}

// Writes the shortest pair table. best[i] is the fewest bytes that describe
// the codes i..255 from a group that starts at code i:
//   a run of the codes i..j-1 (j - i <= GROUP_MAX) costs
//     1 + prefix[j] - prefix[i] + best[j],
//   a skip of the literals i..j-1, then the entry of code j, costs
//     1 + entry(j) + best[j + 1], or just 1 when j is 256,
// where prefix[j] counts the entry bytes of the codes below j. Both minima
// over j are kept in windows that slide down with i (monotonic queues), so
// the table costs one pass over the codes.
static size_t write_table(const PairCompressor* c, unsigned char* out)
{
    enum { GROUP_MAX = 128, N = CODE_COUNT };
    int prefix[N + 1], best[N + 1], after_skip[N + 1];
    int choice[N]; // > 0: a run up to that code; < 0: a skip up to minus it
    int run_q[N + 1], skip_q[N + 1];
    int run_head = 0, run_tail = 0, skip_head = 0, skip_tail = 0;
    prefix[0] = 0;
    for (int i = 0; i < N; i++)
        prefix[i + 1] = prefix[i] + entry_bytes(c, i);
    best[N] = 0;
    after_skip[N] = 0;
    for (int i = N - 1; i >= 0; i--) {
        int j = i + 1;
        // Runs: j from i + 1 to i + GROUP_MAX.
        while (run_tail > run_head &&
               prefix[run_q[run_tail - 1]] + best[run_q[run_tail - 1]] >= prefix[j] + best[j])
            run_tail--;
        run_q[run_tail++] = j;
        while (run_q[run_head] > i + GROUP_MAX)
            run_head++;
        int run_end = run_q[run_head];
        best[i] = 1 + prefix[run_end] - prefix[i] + best[run_end];
        choice[i] = run_end;
        // Skips: j from i + 1 to the end of the literals from i, at most
        // GROUP_MAX codes on.
        if (c->is_pair[i]) {
            skip_head = skip_tail = 0;
            continue;
        }
        if (j < N)
            after_skip[j] = entry_bytes(c, j) + best[j + 1];
        while (skip_tail > skip_head && after_skip[skip_q[skip_tail - 1]] >= after_skip[j])
            skip_tail--;
        skip_q[skip_tail++] = j;
        while (skip_q[skip_head] > i + GROUP_MAX)
            skip_head++;
        int skip_end = skip_q[skip_head];
        if (1 + after_skip[skip_end] < best[i]) {
            best[i] = 1 + after_skip[skip_end];
            choice[i] = -skip_end;
        }
    }
    size_t n = 0;
    int i = 0;
    while (i < N) {
        if (choice[i] > 0) {
            int end = choice[i];
            out[n++] = (unsigned char)(end - i - 1);
            for (; i < end; i++)
                n += put_entry(c, i, out + n);
        } else {
            int end = -choice[i];
            out[n++] = (unsigned char)(127 + end - i);
            i = end;
            if (i < N)
                n += put_entry(c, i++, out + n);
        }
    }
    return n;
}

size_t compress_block(PairCompressor* c, const unsigned char* data, size_t size,
                      unsigned char* out)
{
    int n = (int)size;
    for (int i = 0; i < n; i++) {
        c->sym[i] = data[i];
        c->alive[i] = 1;
        c->prev[i] = i - 1;
        c->next[i] = i + 1 < n ? i + 1 : NONE;
        c->used[data[i]] = 1;
    }
    for (int i = n - 2; i >= 0; i--)
        add_occurrence(c, i);
    for (int i = 0; i + 1 < n; i++) {
        int p = pair_at(c, i);
        if (c->count[p] >= PAIR_MIN_COUNT && !c->in_heap[p])
            heap_push(c, c->count[p], p);
    }
    int code = 0;
    for (;;) {
        while (code < CODE_COUNT && c->used[code])
            code++;
        if (code == CODE_COUNT)
            break;
        int pair = choose_pair(c);
        if (pair == NONE)
            break;
        replace_pair(c, pair, code);
        c->used[code] = 1;
    }

    size_t at = write_table(c, out);
    size_t packed_at = at + 2;
    size_t packed = 0;
    for (int i = 0; i != NONE; i = c->next[i]) {
        out[packed_at + packed++] = c->sym[i];
        // Leave the pair lists empty for the next block.
        if (c->next[i] != NONE) {
            int p = pair_at(c, i);
            c->count[p] = 0;
            c->head[p] = NONE;
        }
    }
    out[at] = (unsigned char)(packed >> 8);
    out[at + 1] = (unsigned char)(packed & 0xFF);
    while (c->heap_size > 0)
        heap_pop(c);
    memset(c->used, 0, sizeof c->used);
    memset(c->is_pair, 0, sizeof c->is_pair);
    memset(c->need, 0, sizeof c->need);
    return packed_at + packed;
}

void compress_pairs(PairCompressor* c, const unsigned char* data, size_t size,
                    std::vector<unsigned char>* out)
{
    unsigned char block[BLOCK_OUT_MAX];
    size_t at = 0;
    while (at < size) {
        size_t n = block_length(data + at, size - at);
        size_t stored = compress_block(c, data + at, n, block);
        out->insert(out->end(), block, block + stored);
        at += n;
    }
}
