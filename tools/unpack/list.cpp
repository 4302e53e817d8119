// hlvunpack -l (unpack.h says what it lists): the walk goes on behind an
// entry's own fault (an unsafe name is listed all the same), and its hook
// writes each selected entry's line as the walk ends it, adding its sizes
// to the totals, until the first stream that does not expand; that one's
// damage line is told after the totals, before any fault of the container
// and the NAMEs that matched nothing.
#include <stdio.h>

#include "unpack/unpack.h"

// The share of the expanded size that storing saved, in whole percent
// rounded half away from zero (negative when the stored bytes are more);
// "-" for nothing stored (or nothing expanded). The sizes are below 2^63
// and the arithmetic is exact in 128 bits.
struct Ratio {
    char text[16];
};

static Ratio ratio_text(uint64_t expanded, uint64_t stored)
{
    Ratio r = {"-"};
    if (stored == 0 || expanded == 0)
        return r;
    __int128 twice = (__int128)200 * ((__int128)expanded - (__int128)stored);
    __int128 rounded = (twice + (twice < 0 ? -(__int128)expanded : (__int128)expanded)) /
                       (2 * (__int128)expanded);
    snprintf(r.text, sizeof r.text, "%lld%%", (long long)rounded);
    return r;
}

// The listing as the walk goes: entries up to the first whose stream does
// not expand (it has no size to list); names are listed as they are.
struct Listing {
    const Options* options;
    std::vector<bool>* used;
    uint64_t total, stored;
    long files;
    bool stopped;        // a damaged stream was met
    long damaged_number; // its entry, its header and where it stopped
    EntryHeader damaged_header;
    int64_t damaged_at;
    const char* damage;
};

static void list_entry(void* context, const WalkEntry* e)
{
    Listing* l = (Listing*)context;
    if (l->stopped)
        return;
    if (e->stream != EXPAND_OK) {
        l->stopped = true;
        l->damaged_number = e->number;
        l->damaged_header = e->header;
        l->damaged_at = e->stream_at;
        l->damage = expand_fault_text(e->stream);
        return;
    }
    if (!selected(*l->options, e->header.name, l->used))
        return;
    note_twin(e->number, &e->header);
    char buf[ESCAPED_NAME_SIZE];
    if (l->options->quiet) {
        printf("%s\n", shown_name(&e->header, buf));
    } else {
        printf("%9llu  %8ld  %5s  %s\n", (unsigned long long)e->expanded,
               (long)e->header.stored_size,
               ratio_text(e->expanded, (uint64_t)e->header.stored_size).text,
               shown_name(&e->header, buf));
    }
    l->total += e->expanded;
    l->stored += (uint64_t)e->header.stored_size;
    l->files++;
}

int list_entries(const Options& o)
{
    if (!o.quiet)
        printf("   Length    Stored  Ratio  Name\n---------  --------  -----  ----\n");
    std::vector<bool> used(o.names.size());
    Listing l{&o, &used, 0, 0, 0, false, 0, {}, 0, nullptr};
    WalkCalls calls{};
    calls.entry_done = list_entry;
    calls.context = &l;
    WalkResult result;
    walk_file(WALK_GO_ON, &calls, &result);
    if (!o.quiet)
        printf("---------  --------  -----  ----\n%9llu  %8llu  %5s  %ld file%s\n",
               (unsigned long long)l.total, (unsigned long long)l.stored,
               ratio_text(l.total, l.stored).text, l.files, l.files == 1 ? "" : "s");
    fflush(stdout);
    // Only damage is reported: the first damaged stream, else what is
    // wrong with the container.
    int status = STATUS_DONE;
    if (l.stopped) {
        damage_line(l.damaged_number, &l.damaged_header, l.damaged_at, l.damage);
        status = STATUS_FAILED;
    } else if (report_walk_fault(result)) {
        status = STATUS_FAILED;
    }
    // A NAME that matched no entry listed (none behind damage is).
    if (report_unmatched(o, used) != STATUS_DONE)
        status = STATUS_FAILED;
    return status;
}
