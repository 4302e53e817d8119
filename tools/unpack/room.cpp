// hlvunpack: room for the files in DIR (unpack.h says when an entry fits).
//
// A bound read from the heads of its blocks alone (blocks_bound) settles
// most entries; only one whose bound exceeds the free space is counted
// code by code, on a second stream of FILE (the walk's own stream is
// summing its CRC). The heads are read through a window of
// HEAD_WINDOW_SIZE bytes of FILE (expand.h's layout of a block: the pair
// table, a 16-bit packed length, the codes, which are skipped); sizes are
// counted in 64 bits and saturate.
#include <errno.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "container/expand.h"
#include "unpack/unpack.h"

BinStream sizing;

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
// are read: one pread serves the heads of many blocks, so that an entry of
// thousands of blocks takes a few reads, not two for each block.
struct HeadWindow {
    unsigned char bytes[HEAD_WINDOW_SIZE];
    int64_t start; // the file offset of bytes[0]
    size_t count;  // bytes held
    int64_t at;    // the next byte to take
    int64_t end;
    int fd;
};

// The byte at w->at, which is then passed; STREAM_END at the end of the
// stream or when FILE cannot be read there.
static int head_byte(HeadWindow* w)
{
    if (w->at >= w->end)
        return (int)STREAM_END;
    if (w->at < w->start || w->at >= w->start + (int64_t)w->count) {
        int64_t left = w->end - w->at;
        size_t want = left < HEAD_WINDOW_SIZE ? (size_t)left : (size_t)HEAD_WINDOW_SIZE;
        ssize_t got;
        do
            got = pread(w->fd, w->bytes, want, (off_t)w->at);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            return (int)STREAM_END;
        w->start = w->at;
        w->count = (size_t)got;
    }
    return w->bytes[w->at++ - w->start];
}

// A cheap upper bound of the expanded size of the stream in FILE (`fd`)
// from `at` to `end`: per block (see expand.h for its layout), its packed
// length times the longest expansion of any code of its pair table, read
// from the heads of the blocks alone, the packed codes skipped.
// False when it cannot be had so (a damaged stream, a failed read, or
// pairs whose lengths take more than BOUND_ROUNDS rounds, a cycle among
// them): the exact count decides then.
static bool blocks_bound(int fd, int64_t at, int64_t end, uint64_t* bound)
{
    uint64_t total = 0;
    static HeadWindow h;
    h.fd = fd;
    h.start = 0;
    h.count = 0;
    h.at = at;
    h.end = end;
    while (h.at < end) {
        unsigned char left[CODE_COUNT], right[CODE_COUNT];
        bool pair[CODE_COUNT] = {};
        int code = 0, count = head_byte(&h);
        for (;;) {
            int entries = count + 1;
            if (count == STREAM_END)
                return false;
            if (count >= 128) {
                code += count - 127; // literals, then one entry unless at the end
                entries = code < CODE_COUNT ? 1 : 0;
            }
            if (code + entries > CODE_COUNT)
                return false;
            for (; entries > 0; entries--, code++) {
                int l = head_byte(&h);
                if (l == code)
                    continue; // a literal
                int r = l == STREAM_END ? STREAM_END : head_byte(&h);
                if (r == STREAM_END)
                    return false;
                pair[code] = true;
                left[code] = (unsigned char)l;
                right[code] = (unsigned char)r;
            }
            if (code == CODE_COUNT)
                break;
            count = head_byte(&h);
        }
        // Each round resolves the pairs whose two codes are resolved, in
        // code order, as the table is read; only the open pairs are looked
        // at again.
        uint64_t length[CODE_COUNT];
        bool done[CODE_COUNT];
        unsigned char open[CODE_COUNT];
        int open_count = 0;
        for (int c = 0; c < CODE_COUNT; c++) {
            length[c] = 1;
            done[c] = !pair[c];
            if (pair[c])
                open[open_count++] = (unsigned char)c;
        }
        for (int round = 0; open_count > 0; round++) {
            if (round == BOUND_ROUNDS)
                return false;
            int still = 0;
            for (int k = 0; k < open_count; k++) {
                int c = open[k];
                if (done[left[c]] && done[right[c]]) {
                    length[c] = add_saturated(length[left[c]], length[right[c]]);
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
        if ((int64_t)codes > end - h.at)
            return false; // the codes pass the end of the stream
        h.at += (int64_t)codes;
    }
    *bound = total;
    return h.at == end;
}

// The expanded size of the payload of `e`, as counted; 0 for a stream that
// does not expand (the walk reports it).
static uint64_t counted_size(const WalkEntry* e)
{
    if (!stream_seek_absolute(&sizing, e->offset + ENTRY_HEADER_SIZE))
        return 0;
    stream_set_limit(&sizing, e->header.stored_size);
    ExpandResult result = expand_pairs(&sizing, nullptr);
    stream_set_limit(&sizing, -1);
    return result.fault == EXPAND_OK ? result.written : 0;
}

bool entry_fits(const char* dir, const WalkEntry* e, Failure* f)
{
    struct statvfs fs;
    if (statvfs(dir, &fs) != 0)
        return true; // the write itself then reports what goes wrong
    uint64_t free_bytes = (uint64_t)fs.f_bavail * fs.f_frsize, bound;
    int64_t payload = e->offset + ENTRY_HEADER_SIZE;
    if (blocks_bound(container.fd, payload, payload + e->header.stored_size, &bound) &&
        bound <= free_bytes)
        return true; // fits, without counting each code
    uint64_t size = counted_size(e);
    if (size == 0 || size <= free_bytes)
        return true;
    f->no_room = true;
    f->size = size;
    f->free_bytes = free_bytes;
    return false;
}
