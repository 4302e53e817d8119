// hlvunpack: room for the files in DIR (unpack.h says when an entry fits).
//
// The free space of DIR's file system is asked once per run, at the first
// entry; each entry written since then is taken off it, its size rounded
// up to whole blocks (as the installer counts a file), so that an entry is
// compared with what the entries before it left. A bound read from the
// heads of its blocks alone (blocks_bound) settles most entries; only one
// whose bound exceeds the free space is counted code by code, on a second
// stream of FILE (the walk's own stream is summing its CRC). The heads
// (layout.h's layout of a block: the pair table, a 16-bit packed length,
// the codes, which are skipped) are read from the walk's buffer where it
// holds them (a small entry is all in it), else through a window of
// HEAD_WINDOW_SIZE bytes of FILE, each pair table by the expander's own
// reader of them (read_pair_table); sizes are counted in 64 bits and
// saturate.
#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "container/expand.h"
#include "unpack/unpack.h"

// a + b and a * b, at most UINT64_MAX.
static uint64_t add_saturated(uint64_t a, uint64_t b)
{
    return a + b < a ? UINT64_MAX : a + b;
}

static uint64_t multiply_saturated(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

enum {
    BOUND_ROUNDS = 8,        // rounds of pair lengths before the exact count decides
    HEAD_WINDOW_SIZE = 64 * 1024, // bytes of FILE read at once for the heads
};

// A window of FILE (`fd`, up to `end`) from which the heads of the blocks
// are read, as the source of read_pair_table: first the part of the walk's
// buffer from the entry's payload on, then preads into `own`, one of which
// serves the heads of many blocks, so that an entry of thousands of blocks
// takes a few reads, not two for each block.
struct HeadWindow {
    unsigned char own[HEAD_WINDOW_SIZE];
    PairSource source; // the bytes at hand: of the walk's buffer, or of own
    int64_t start;     // the file offset of source.start
    int64_t end;
    int fd;
};

// The file offset of the next byte to take.
static int64_t head_offset(const HeadWindow* w)
{
    return w->start + (w->source.at - w->source.start);
}

// The source's refill: the next bytes of FILE, up to the end of the
// stream; none at the end or when FILE cannot be read there.
static void head_more(PairSource* s)
{
    HeadWindow* w = (HeadWindow*)s->owner;
    int64_t at = head_offset(w);
    w->start = at;
    s->at = s->start = s->end = w->own;
    if (at >= w->end)
        return;
    int64_t left = w->end - at;
    size_t want = left < HEAD_WINDOW_SIZE ? (size_t)left : (size_t)HEAD_WINDOW_SIZE;
    ssize_t got;
    do
        got = pread(w->fd, w->own, want, (off_t)at);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        s->end = w->own + got;
}

// The next byte, which is then passed; STREAM_END at the end of the
// stream or when FILE cannot be read there.
static int head_byte(HeadWindow* w)
{
    PairSource* s = &w->source;
    if (s->at == s->end)
        head_more(s);
    return s->at == s->end ? (int)STREAM_END : *s->at++;
}

// Passes `count` bytes, which the stream holds.
static void head_skip(HeadWindow* w, int64_t count)
{
    PairSource* s = &w->source;
    if (count <= s->end - s->at) {
        s->at += count;
        return;
    }
    w->start = head_offset(w) + count;
    s->at = s->start = s->end = w->own;
}

// A cheap upper bound of the expanded size of the stream in FILE (the
// walk's stream `s`) from `at` to `end`: per block (see layout.h for its
// layout), its packed length times the longest expansion of any code of
// its pair table, read from the heads of the blocks alone, the packed
// codes skipped.
// False when it cannot be had so (a damaged stream, a failed read, or
// pairs whose lengths take more than BOUND_ROUNDS rounds, a cycle among
// them): the exact count decides then.
static bool blocks_bound(const BinStream* s, int64_t at, int64_t end, uint64_t* bound)
{
    uint64_t total = 0;
    static HeadWindow h;
    h.fd = s->fd;
    h.start = at;
    h.end = end;
    h.source.at = h.source.start = h.source.end = h.own;
    h.source.more = head_more;
    h.source.owner = &h;
    // The bytes of the stream that the walk has read into its buffer.
    if (at >= s->buffer_offset && at < s->buffer_offset + (int64_t)s->filled) {
        int64_t held = s->buffer_offset + (int64_t)s->filled;
        h.source.at = h.source.start = s->buf + (at - s->buffer_offset);
        h.source.end = h.source.at + ((held < end ? held : end) - at);
    }
    while (head_offset(&h) < end) {
        int count = head_byte(&h);
        PairTable table;
        if (count == STREAM_END || read_pair_table(&h.source, count, &table) != EXPAND_OK)
            return false;
        // Each round resolves the pairs whose two codes are resolved, in
        // code order, as the table is read; only the open pairs are looked
        // at again.
        uint64_t length[CODE_COUNT];
        bool done[CODE_COUNT];
        unsigned char open[CODE_COUNT];
        for (int c = 0; c < CODE_COUNT; c++) {
            length[c] = 1;
            done[c] = true;
        }
        int open_count = table.count;
        for (int k = 0; k < open_count; k++) {
            open[k] = table.codes[k];
            done[open[k]] = false;
        }
        for (int round = 0; open_count > 0; round++) {
            if (round == BOUND_ROUNDS)
                return false;
            int still = 0;
            for (int k = 0; k < open_count; k++) {
                int c = open[k], l = table.halves[c][0], r = table.halves[c][1];
                if (done[l] && done[r]) {
                    length[c] = add_saturated(length[l], length[r]);
                    done[c] = true;
                } else {
                    open[still++] = (unsigned char)c;
                }
            }
            open_count = still;
        }
        uint64_t longest = 1;
        for (uint64_t l : length)
            longest = l > longest ? l : longest;
        int high = head_byte(&h), low = high == STREAM_END ? STREAM_END : head_byte(&h);
        if (low == STREAM_END)
            return false;
        uint64_t codes = (uint64_t)high << 8 | (uint64_t)low;
        total = add_saturated(total, multiply_saturated(codes, longest));
        if ((int64_t)codes > end - head_offset(&h))
            return false; // the codes pass the end of the stream
        head_skip(&h, (int64_t)codes);
    }
    *bound = total;
    return head_offset(&h) == end;
}

// The expanded size of the payload of `e`, as counted; 0 for a stream that
// does not expand (the walk reports it).
static uint64_t counted_size(Unpack* u, const WalkEntry* e)
{
    if (!stream_seek_absolute(&u->sizing, e->offset + ENTRY_HEADER_SIZE))
        return 0;
    stream_set_limit(&u->sizing, e->header.stored_size);
    ExpandResult result = expand_pairs(&u->sizing, nullptr);
    stream_set_limit(&u->sizing, -1);
    return result.fault == EXPAND_OK ? result.written : 0;
}

// The file system's free space when the run first asked, its block size,
// and the bytes the entries written since then take.
static bool space_asked, space_known;
static uint64_t free_at_start, block_size, taken;

bool entry_fits(Unpack* u, const char* dir, const WalkEntry* e, Failure* f)
{
    if (!space_asked) {
        space_asked = true;
        struct statvfs fs;
        space_known = statvfs(dir, &fs) == 0 && fs.f_frsize > 0;
        if (space_known) {
            free_at_start = multiply_saturated(fs.f_bavail, fs.f_frsize);
            block_size = fs.f_frsize;
        }
    }
    if (!space_known)
        return true; // the write itself then reports what goes wrong
    uint64_t free_bytes = taken < free_at_start ? free_at_start - taken : 0, bound;
    int64_t payload = e->offset + ENTRY_HEADER_SIZE;
    if (blocks_bound(&u->container, payload, payload + e->header.stored_size, &bound) &&
        bound <= free_bytes)
        return true; // fits, without counting each code
    uint64_t size = counted_size(u, e);
    if (size == 0 || size <= free_bytes)
        return true;
    f->no_room = true;
    f->size = size;
    f->free_bytes = free_bytes;
    return false;
}

void entry_written(uint64_t size)
{
    if (!space_known)
        return;
    uint64_t blocks = size / block_size + (size % block_size != 0);
    taken = add_saturated(taken, multiply_saturated(blocks, block_size));
}
