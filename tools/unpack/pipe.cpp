// hlvunpack -p (unpack.h says what it writes): one walk to nowhere, which
// must find the file sound, then each selected entry expanded from its
// place to standard output, without a second walk: its CRC was checked,
// and the file's stamp, compared before the first byte and after each
// entry, tells a file changed since. A failure of standard output stops
// the writing of every later entry.
#include <string.h>

#include "container/expand.h"
#include "unpack/unpack.h"

struct Piping {
    const Options* options;
    std::vector<bool>* used;
    FileStamp checked; // the file's stamp as it was opened, before the check
    bool failed;       // standard output failed: nothing more is written
    bool changed;      // the file changed since the check: nothing more is written
};

// True when the file still has the stamp it had when the check began;
// else the line that says so (once).
static bool unchanged(Piping* p)
{
    FileStamp now;
    if (!p->changed && (!stream_stamp(&container, &now) || !same_stamp(&now, &p->checked))) {
        fail("%s: %s", file_name, WALK_CHANGED_TEXT);
        p->changed = true;
    }
    return !p->changed;
}

// One entry of the headers read again: a selected one is expanded from its
// payload, at which the stream stands, to standard output.
static void pipe_entry(void* context, long, int64_t offset, const EntryHeader* header)
{
    Piping* p = (Piping*)context;
    if (p->failed || p->changed || !selected(*p->options, header->name, p->used))
        return;
    stream_set_limit(&container, header->stored_size);
    ExpandResult r = expand_pairs(&container, &output);
    bool whole = stream_tell(&container) == offset + ENTRY_HEADER_SIZE + header->stored_size;
    stream_set_limit(&container, -1);
    if (r.fault == EXPAND_WRITE_ERROR || !stream_flush(&output)) {
        char buf[ESCAPED_NAME_SIZE];
        fail("%s: %s", shown_name(header, buf), strerror(output.error));
        p->failed = true;
        return;
    }
    if (r.fault != EXPAND_OK || !whole) {
        fail("%s: %s", file_name, WALK_CHANGED_TEXT);
        p->changed = true;
        return;
    }
    unchanged(p);
}

int pipe_entries(const Options& o)
{
    std::vector<bool> used(o.names.size());
    Piping p{&o, &used, opened_stamp, false, false};
    WalkResult check;
    walk_file(0, nullptr, &check);
    if (report_walk_fault(check) || !unchanged(&p))
        return STATUS_FAILED;
    stream_open_write_fd(&output, 1);
    if (!reread_headers(check.walked, pipe_entry, &p) && !p.changed) {
        fail("%s: %s", file_name, WALK_CHANGED_TEXT);
        return STATUS_FAILED;
    }
    if (p.failed || p.changed)
        return STATUS_FAILED;
    return report_unmatched(o, used);
}
