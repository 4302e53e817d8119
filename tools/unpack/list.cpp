// hlvunpack -l (unpack.h says what it lists): the walk goes on behind an
// entry's own fault (an unsafe name is listed all the same), and its hook
// writes each selected entry's line as the walk ends it, adding its sizes
// to the totals, until the first stream that does not expand; that one's
// damage line is told after the totals, before any fault of the container
// and the NAMEs that matched nothing. With -v the entries are kept until
// the walk is done, for the record's CRCs and the form of the file.
#include <stdio.h>
#include <string.h>

#include "container/checksum.h"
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

// One entry listed with -v, kept until the walk is done.
struct ListedEntry {
    long number;
    EntryHeader header;
    uint64_t expanded;
};

// The column of the record's CRCs (-v, a file with a record), and its
// entry for an entry that the record does not vouch for.
static const char CRC_HEAD[] = "    CRC-32  ", CRC_RULE[] = "--------  ", CRC_NONE[] = "--------";

// One entry's line: its sizes, ratio, the record's CRC (`crc`, or none
// when null) and its name; -q lists the name alone.
static void list_line(const Options& o, const EntryHeader* header, uint64_t expanded,
                      const char* crc)
{
    char buf[ESCAPED_NAME_SIZE];
    if (o.quiet) {
        printf("%s\n", shown_name(header, buf));
        return;
    }
    printf("%9llu  %8ld  %5s  ", (unsigned long long)expanded, (long)header->stored_size,
           ratio_text(expanded, (uint64_t)header->stored_size).text);
    if (crc)
        printf("%s  ", crc);
    printf("%s\n", shown_name(header, buf));
}

// The listing as the walk goes: entries up to the first whose stream does
// not expand (it has no size to list); names are listed as they are.
struct Listing {
    Unpack* u;
    const Options* options;
    std::vector<bool>* used;
    std::vector<ListedEntry>* kept; // -v: the entries listed, else null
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
    note_twin(l->u->file_name, e->number, &e->header);
    if (l->kept)
        l->kept->push_back(ListedEntry{e->number, e->header, e->expanded});
    else
        list_line(*l->options, &e->header, e->expanded, nullptr);
    l->total += e->expanded;
    l->stored += (uint64_t)e->header.stored_size;
    l->files++;
}

// What kind of program stands in front of the container (its first bytes),
// and so who made the file: only hlvpack writes a check record, and only it
// puts a Linux program there.
static const char* program_kind(Unpack* u, bool record)
{
    unsigned char start[4] = {0};
    if (!stream_seek_absolute(&u->container, 0) || stream_read(&u->container, start, sizeof start) == 0)
        return "an installer file";
    if (memcmp(start, "\x7F" "ELF", 4) == 0)
        return "an installer file from hlvpack (a Linux program)";
    if (memcmp(start, "MZ", 2) == 0)
        return record ? "an installer file from hlvpack with a DOS program (MZ)"
                      : "a DOS installer (an MZ program)";
    return "an installer file behind a program of neither form (no ELF, no MZ header)";
}

// -v's first line: FILE, the kind of program in front, the record's form.
static void list_form(Unpack* u, const WalkResult& result)
{
    const char* record = "without a check record";
    if (result.record == WALK_RECORD_DAMAGED)
        record = "with a damaged check record";
    else if (result.record == WALK_RECORD_SOUND && result.footer)
        record = "check record HLVCHK02 (with its footer)";
    else if (result.record == WALK_RECORD_SOUND)
        record = "check record HLVCHK01 (the first form, without a footer)";
    static_assert(sizeof CHECK_MAGIC == sizeof "HLVCHK02", "the line names the magics");
    printf("%s: %s, %s\n", u->file_name, program_kind(u, result.record != WALK_RECORD_NONE), record);
}

int list_entries(Unpack* u, const Options& o)
{
    if (!o.quiet && !o.verbose)
        printf("   Length    Stored  Ratio  Name\n---------  --------  -----  ----\n");
    std::vector<bool> used(o.names.size());
    std::vector<ListedEntry> kept;
    Listing l{u, &o, &used, o.verbose ? &kept : nullptr, 0, 0, 0, false, 0, {}, 0, nullptr};
    WalkCalls calls{};
    calls.entry_done = list_entry;
    calls.context = &l;
    WalkResult result;
    walk_file(u, WALK_GO_ON, &calls, &result);
    // -v: the CRC column when the file carries a record.
    bool crcs = o.verbose && result.record != WALK_RECORD_NONE;
    if (o.verbose) {
        if (!o.quiet) {
            list_form(u, result);
            printf("   Length    Stored  Ratio%sName\n---------  --------  -----  %s----\n",
                   crcs ? CRC_HEAD : "  ", crcs ? CRC_RULE : "");
        }
        for (const ListedEntry& e : kept) {
            char crc_text[sizeof CRC_NONE];
            uint32_t crc;
            if (walk_record_crc(&u->verdicts, e.number, &crc))
                snprintf(crc_text, sizeof crc_text, "%08X", (unsigned)crc);
            else
                strcpy(crc_text, CRC_NONE);
            list_line(o, &e.header, e.expanded, crcs ? crc_text : nullptr);
        }
    }
    if (!o.quiet)
        printf("---------  --------  -----  %s----\n%9llu  %8llu  %5s  %s%ld file%s\n",
               crcs ? CRC_RULE : "", (unsigned long long)l.total, (unsigned long long)l.stored,
               ratio_text(l.total, l.stored).text, crcs ? "          " : "", l.files,
               l.files == 1 ? "" : "s");
    fflush(stdout);
    // Only damage is reported: the first damaged stream, else what is
    // wrong with the container.
    int status = STATUS_DONE;
    if (l.stopped) {
        damage_line(u, l.damaged_number, &l.damaged_header, l.damaged_at, l.damage);
        status = STATUS_FAILED;
    } else if (report_walk_fault(u, result)) {
        status = STATUS_FAILED;
    }
    // A NAME that matched no entry listed (none behind damage is).
    if (report_unmatched(u, o, used) != STATUS_DONE)
        status = STATUS_FAILED;
    return status;
}
