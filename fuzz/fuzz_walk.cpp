// libFuzzer target: the container walk (package/walk.h) as hlvunpack
// drives it, over arbitrary bytes behind a CONTAINER_OFFSET-byte stub,
// three times: as -t does (WALK_GO_ON, every payload counted only), as an
// extraction does (stop at the first fault) and as --salvage does
// (WALK_GO_ON); the last two expand each entry of a safe name into a file,
// here a memory-backed one read back after it. A few codes can stand for
// gigabytes, so they expand into a file only the entries that the first
// walk counted at WRITE_MAX bytes or fewer.
//
// Checked on every input, besides the sanitizers' own checks:
//   - each walk's answer is its result's: sound exactly when the fault is
//     WALK_SOUND and no entry had a fault of its own; the counts agree
//     (walked entries no more than those read, the faulty no more than the
//     walked, at most one without WALK_GO_ON); a damage line has a reason
//     and an offset inside the file;
//   - the -t walk and the salvage walk agree entry by entry (fault, bytes
//     counted) and on the whole;
//   - the extraction agrees with the salvage walk on every entry it
//     walked (the name's fault; unless the name ends it, the stream's fault
//     and the bytes counted; the bytes written), is sound exactly when
//     the salvage walk is, and then agrees on the entries, the terminator,
//     the record and the bytes left unread, which lie inside the file; with
//     a sound record every entry's CRC matches; after the salvage walk,
//     and the record looked for from the end when damage ended it (as
//     hlvunpack does), a file that holds neither magic of the record has
//     no CRC verdict;
//   - each salvaged entry holds exactly what the reference expander
//     (tests/support) writes of its payload, up to a fault; one without a
//     fault of its own was given an output and counted that many bytes;
//     no entry of an unsafe name was given an output;
//   - a sound file walks, header by header (container.h), to the
//     terminator over as many entries as the walk read;
//   - a fourth walk sums each payload without expanding it, as -p checks
//     a file (WALK_SUM_ONLY, stop at the first fault): it asks for no
//     output even when given the hook; it is sound whenever the
//     extraction is; and when it is sound with a sound record, the file
//     is as the salvage walk found it (entries, terminator, record,
//     unread bytes), every CRC matches there too and no name is unsafe:
//     only a stream packed broken can be left for the expansion to find.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "container/checksum.h"
#include "container/container.h"
#include "fuzz_stream.h"
#include "package/walk.h"
#include "reference_expand.h"

enum { WRITE_MAX = 16 * 1024 * 1024 };

static FuzzFile installer, salvaged;
static bool ready;

static void finding(const char* why, long entry = 0)
{
    fprintf(stderr, "fuzz_walk: %s (entry %ld)\n", why, entry);
    abort();
}

// One entry as the hooks saw it.
struct Seen {
    WalkEntry entry;
    bool given_output;
    std::string out; // what was expanded into the output
};

struct Walk {
    std::vector<Seen> seen;
    const std::vector<Seen>* counted; // the counting walk's entries, for salvage
    BinStream out;
    bool out_open;
};

static BinStream* salvage_output(void* context, const WalkEntry* entry)
{
    Walk* w = (Walk*)context;
    if (entry->unsafe)
        finding("an output was asked for an unsafe name", entry->number);
    size_t i = (size_t)entry->number - 1;
    if (!w->counted || i >= w->counted->size() || (*w->counted)[i].entry.expanded > WRITE_MAX)
        return nullptr;
    fuzz_file_fill(&salvaged, nullptr, 0);
    if (!stream_open_write(&w->out, salvaged.path))
        finding("cannot open the salvage output");
    w->out_open = true;
    return &w->out;
}

static void entry_done(void* context, const WalkEntry* entry)
{
    Walk* w = (Walk*)context;
    Seen s = {*entry, w->out_open, std::string()};
    if (w->out_open) {
        if (!stream_close(&w->out))
            finding("cannot close the salvage output", entry->number);
        w->out_open = false;
        s.out = fuzz_file_content(&salvaged);
    }
    w->seen.push_back(s);
}

// The verdicts of the last walk (a record too large for the stack).
static WalkVerdicts verdicts;

static bool walk(unsigned flags, Walk* w, WalkResult* r)
{
    WalkCalls calls = {w->counted ? salvage_output : nullptr, entry_done, w};
    BinStream container;
    if (!stream_open_read(&container, installer.path))
        finding("cannot open the installer file");
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    bool sound = walk_container(&container, flags, 0, &calls, r, &verdicts);
    if ((flags & WALK_GO_ON) && r->fault.kind == WALK_DAMAGED)
        walk_record_from_end(&container, r->fault.offset, &verdicts); // as hlvunpack does
    stream_close(&container);
    return sound;
}

// The result's own consistency.
static void check_result(bool sound, const WalkResult& r, const Walk& w, bool go_on,
                         int64_t file_size)
{
    if (sound != (r.fault.kind == WALK_SOUND && r.faulty == 0))
        finding("the answer is not the result's");
    if (r.walked != (long)w.seen.size() || r.walked > r.entries || r.faulty > r.walked ||
        (!go_on && r.faulty > 1) || r.faulty < 0) {
        fprintf(stderr, "fuzz_walk: walked %ld, seen %zu, entries %ld, faulty %ld\n", r.walked,
                w.seen.size(), r.entries, r.faulty);
        finding("the counts disagree");
    }
    if (r.fault.kind == WALK_DAMAGED &&
        (!r.fault.reason || r.fault.offset < CONTAINER_OFFSET || r.fault.offset > file_size))
        finding("a damage line without a reason or outside the file", r.fault.entry);
    if (sound && (r.unread < 0 || r.terminator_at < CONTAINER_OFFSET ||
                  r.terminator_at + ENTRY_HEADER_SIZE + r.unread > file_size))
        finding("a sound walk with its terminator or unread bytes outside the file");
}

// A sound file's headers, one by one, to the terminator; the entries
// passed, or -1 when no terminator is reached.
static long header_walk()
{
    BinStream container;
    if (!stream_open_read(&container, installer.path))
        finding("cannot open the installer file");
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    long entries = 0;
    for (;;) {
        EntryHeader header;
        if (read_entry_header(&container, &header) != CONTAINER_OK) {
            entries = -1;
            break;
        }
        if (is_terminator(&header))
            break;
        if (skip_entry_payload(&container, &header) != CONTAINER_OK) {
            entries = -1;
            break;
        }
        entries++;
    }
    stream_close(&container);
    return entries;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!ready) {
        fuzz_file_open(&installer, INSTALLER_FILE);
        fuzz_file_open(&salvaged, "salvaged");
        ready = true;
    }
    std::string file(CONTAINER_OFFSET, '\0');
    file.append((const char*)data, size);
    fuzz_file_fill(&installer, file.data(), file.size());
    int64_t file_size = (int64_t)file.size();

    Walk counted = {}, extracted = {}, salvage = {};
    WalkResult c, x, s;
    bool counted_sound = walk(WALK_GO_ON, &counted, &c);
    check_result(counted_sound, c, counted, true, file_size);
    extracted.counted = &counted.seen;
    bool extracted_sound = walk(0, &extracted, &x);
    check_result(extracted_sound, x, extracted, false, file_size);
    salvage.counted = &counted.seen;
    bool salvage_sound = walk(WALK_GO_ON, &salvage, &s);
    check_result(salvage_sound, s, salvage, true, file_size);
    // Read now: each walk's verdicts last until the next walk.
    std::vector<WalkCrc> crcs;
    for (long n = 1; n <= s.walked; n++)
        crcs.push_back(walk_entry_crc(&verdicts, n));

    if (counted_sound != salvage_sound || c.entries != s.entries || c.faulty != s.faulty ||
        c.fault.kind != s.fault.kind || c.fault.offset != s.fault.offset ||
        c.record != s.record || c.unread != s.unread)
        finding("-t and --salvage walk the file differently");
    for (size_t i = 0; i < salvage.seen.size(); i++) {
        const WalkEntry &a = counted.seen[i].entry, &b = salvage.seen[i].entry;
        if (a.stream != b.stream || a.expanded != b.expanded ||
            (a.unsafe == nullptr) != (b.unsafe == nullptr))
            finding("-t and --salvage read an entry differently", b.number);
    }
    if (extracted.seen.size() > salvage.seen.size())
        finding("the extraction walked further than --salvage");
    for (size_t i = 0; i < extracted.seen.size(); i++) {
        // Stopping at an unsafe name, the extraction reads no payload.
        const Seen &a = extracted.seen[i], &b = salvage.seen[i];
        if ((a.entry.unsafe == nullptr) != (b.entry.unsafe == nullptr) ||
            (!a.entry.unsafe && (a.entry.stream != b.entry.stream ||
                                 a.entry.expanded != b.entry.expanded)) ||
            a.given_output != b.given_output || a.out != b.out) {
            fprintf(stderr, "fuzz_walk: stream %d and %d, expanded %llu and %llu, output %d and "
                    "%d, %zu and %zu bytes written\n", (int)a.entry.stream, (int)b.entry.stream,
                    (unsigned long long)a.entry.expanded, (unsigned long long)b.entry.expanded,
                    a.given_output, b.given_output, a.out.size(), b.out.size());
            finding("the extraction and --salvage read an entry differently", b.entry.number);
        }
    }
    if (extracted_sound != salvage_sound)
        finding("the extraction and --salvage disagree on a sound file");
    if (salvage_sound) {
        if (x.entries != s.entries || x.terminator_at != s.terminator_at ||
            x.record != s.record || x.unread != s.unread)
            finding("the extraction and --salvage read a sound file differently");
        if (header_walk() != s.entries)
            finding("a sound file whose headers do not lead to its terminator");
        if (s.record == WALK_RECORD_SOUND)
            for (WalkCrc v : crcs)
                if (v != WALK_CRC_MATCH)
                    finding("a sound file with a CRC that does not match");
    }
    if (file.find(CHECK_MAGIC, CONTAINER_OFFSET) == std::string::npos &&
        file.find(CHECK_MAGIC_FIRST, CONTAINER_OFFSET) == std::string::npos)
        for (WalkCrc v : crcs)
            if (v != WALK_CRC_UNCHECKED)
                finding("a CRC verdict without a record");

    for (const Seen& seen : salvage.seen) {
        const WalkEntry& e = seen.entry;
        if (e.unsafe && seen.given_output)
            finding("an unsafe name was given an output", e.number);
        int64_t payload_at = e.offset + ENTRY_HEADER_SIZE;
        if (e.header.stored_size < 0 || payload_at + e.header.stored_size > file_size)
            continue; // no payload of its own: container damage ended the walk
        Expanded ref = reference_expand(
            file.substr((size_t)payload_at, (size_t)e.header.stored_size), WRITE_MAX);
        if (ref.written > WRITE_MAX)
            continue; // counted only
        if (e.stream != ref.fault)
            finding("the walk's stream fault is not the reference expander's", e.number);
        if (seen.given_output && !e.output_failed && seen.out != ref.out)
            finding("a salvaged entry's bytes are not the reference expander's", e.number);
        if (!e.unsafe && e.stream == EXPAND_OK && !e.output_failed) {
            if (!seen.given_output || seen.out != ref.out || e.expanded != ref.out.size())
                finding("a salvaged entry does not hold its payload's expansion", e.number);
        }
    }

    Walk summed = {};
    summed.counted = &counted.seen; // the output hook given, never to be called
    WalkResult u;
    bool summed_sound = walk(WALK_SUM_ONLY, &summed, &u);
    check_result(summed_sound, u, summed, false, file_size);
    for (const Seen& seen : summed.seen)
        if (seen.given_output || seen.entry.stream != EXPAND_OK || seen.entry.expanded != 0)
            finding("the summing walk expanded an entry", seen.entry.number);
    if (extracted_sound && !summed_sound)
        finding("the summing walk found damage that the extraction did not");
    if (summed_sound && u.record == WALK_RECORD_SOUND) {
        if (u.entries != s.entries || u.terminator_at != s.terminator_at ||
            u.record != s.record || u.unread != s.unread)
            finding("the summing walk and --salvage read a recorded file differently");
        for (long n = 1; n <= s.walked; n++)
            if (crcs[(size_t)n - 1] != WALK_CRC_MATCH || salvage.seen[(size_t)n - 1].entry.unsafe)
                finding("the summing walk vouched for an entry that --salvage refuses", n);
    }
    return 0;
}
