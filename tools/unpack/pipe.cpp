// hlvunpack -p (unpack.h says what it writes): two walks, the first to
// nowhere, which must find the file sound, the second with the selected
// entries' output on standard output. A failure of standard output stops
// the writing of every later entry.
#include <string.h>

#include "unpack/unpack.h"

// -p: the check first, then the selected entries to standard output.
struct Piping {
    const Options* options;
    std::vector<bool>* used;
    bool failed; // standard output failed: nothing more is written
};

static BinStream* pipe_output(void* context, const WalkEntry* e)
{
    Piping* p = (Piping*)context;
    return !p->failed && selected(*p->options, e->header.name, p->used) ? &output : nullptr;
}

static void pipe_done(void* context, const WalkEntry* e)
{
    Piping* p = (Piping*)context;
    if (p->failed || !selected(*p->options, e->header.name, p->used))
        return;
    if (e->output_failed || !stream_flush(&output)) {
        char buf[ESCAPED_NAME_SIZE];
        fail("%s: %s", shown_name(&e->header, buf), strerror(output.error));
        p->failed = true;
    }
}

int pipe_entries(const Options& o)
{
    WalkResult check;
    walk_file(0, nullptr, &check);
    if (report_walk_fault(check))
        return STATUS_FAILED;
    std::vector<bool> used(o.names.size());
    Piping p{&o, &used, false};
    stream_open_write_fd(&output, 1);
    WalkCalls calls{};
    calls.output = pipe_output;
    calls.entry_done = pipe_done;
    calls.context = &p;
    WalkResult result;
    walk_file(0, &calls, &result);
    if (p.failed)
        return STATUS_FAILED;
    if (report_walk_fault(result)) // the file changed since the check
        return STATUS_FAILED;
    return report_unmatched(o, used);
}
