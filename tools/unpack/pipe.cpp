// hlvunpack -p (unpack.h says what it writes): one walk to nowhere, which
// must find the file sound, then each selected entry expanded from its
// place to standard output, without a second walk. When the file carries
// a sound check record, that walk reads and sums every payload without
// expanding it: CRCs that all agree with the record vouch for every byte
// as it was packed, and each selected entry is expanded once, to standard
// output. A file without a record, or one the summing walk finds damaged,
// is walked again expanding every entry, so that what is told is what
// every verb tells. The file's stamp, compared before the first byte and
// after each entry, tells a file changed since. A failure of standard
// output stops the writing of every later entry.
#include <string.h>

#include "container/expand.h"
#include "unpack/unpack.h"

struct Piping {
    Unpack* u;
    const Options* options;
    std::vector<bool>* used;
    FileStamp checked; // the file's stamp as it was opened, before the check
    bool vouched;      // the record vouched for the bytes: no stream was expanded
    bool failed;       // standard output failed: nothing more is written
    bool changed;      // the file changed since the check: nothing more is written
    bool broken;       // a vouched entry's stream does not expand: nothing more
};

// True when the file still has the stamp it had when the check began;
// else the line that says so (once).
static bool unchanged(Piping* p)
{
    Unpack* u = p->u;
    FileStamp now;
    if (!p->changed && (!stream_stamp(&u->container, &now) || !same_stamp(&now, &p->checked))) {
        fail("%s: %s", u->file_name, WALK_CHANGED_TEXT);
        p->changed = true;
    }
    return !p->changed;
}

// An entry whose stream did not expand to the end of its payload, which
// stopped at `at` with `fault`. After an expanding check it expanded then:
// the file has changed. After a summing check the entry is as it was
// packed, unless the file has changed since: the line is the one the
// expanding walk gives (a failed read, or the damage line).
static void stream_stopped(Piping* p, long number, const EntryHeader* header, int64_t at,
                           ExpandFault fault)
{
    Unpack* u = p->u;
    if (!p->vouched) {
        fail("%s: %s", u->file_name, WALK_CHANGED_TEXT);
        p->changed = true;
        return;
    }
    if (!unchanged(p))
        return;
    p->broken = true;
    if (u->container.error) {
        WalkResult r{};
        r.fault.kind = WALK_READ_FAILED;
        r.fault.offset = at;
        r.fault.error = u->container.error;
        report_walk_fault(u, r);
        return;
    }
    damage_line(u, number, header, at, expand_fault_text(fault));
}

// One entry of the headers read again: a selected one is expanded from its
// payload, at which the stream stands, to standard output.
static void pipe_entry(void* context, long number, int64_t offset, const EntryHeader* header)
{
    Piping* p = (Piping*)context;
    Unpack* u = p->u;
    if (p->failed || p->changed || p->broken || !selected(*p->options, header->name, p->used))
        return;
    stream_set_limit(&u->container, header->stored_size);
    ExpandResult r = expand_pairs(&u->container, &u->output);
    int64_t at = stream_tell(&u->container);
    bool whole = at == offset + ENTRY_HEADER_SIZE + header->stored_size;
    stream_set_limit(&u->container, -1);
    if (r.fault == EXPAND_WRITE_ERROR || !stream_flush(&u->output)) {
        char buf[ESCAPED_NAME_SIZE];
        fail("%s: %s", shown_name(header, buf), strerror(u->output.error));
        p->failed = true;
        return;
    }
    if (r.fault != EXPAND_OK || !whole) {
        // A stream that ends before its payload does: as the walk judges it.
        stream_stopped(p, number, header, at, r.fault != EXPAND_OK ? r.fault : EXPAND_READ_ERROR);
        return;
    }
    unchanged(p);
}

int pipe_entries(Unpack* u, const Options& o)
{
    std::vector<bool> used(o.names.size());
    Piping p{u, &o, &used, u->opened_stamp, false, false, false, false};
    WalkResult check;
    walk_file(u, WALK_SUM_ONLY, nullptr, &check);
    p.vouched = check.fault.kind == WALK_SOUND && check.record == WALK_RECORD_SOUND;
    if (!p.vouched)
        walk_file(u, 0, nullptr, &check);
    if (report_walk_fault(u, check) || !unchanged(&p))
        return STATUS_FAILED;
    stream_open_write_fd(&u->output, 1);
    if (!reread_headers(u, check.walked, pipe_entry, &p) && !p.changed) {
        fail("%s: %s", u->file_name, WALK_CHANGED_TEXT);
        return STATUS_FAILED;
    }
    if (p.failed || p.changed || p.broken)
        return STATUS_FAILED;
    return report_unmatched(u, o, used);
}
