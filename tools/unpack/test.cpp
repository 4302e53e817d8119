// hlvunpack -t (unpack.h says what it tells): the walk goes on behind an
// entry's own fault and keeps the faults of the selected entries, in
// entry order; once it is done, the headers are read again, and each
// selected entry's line is written with its fault or its CRC's verdict.
#include <stdio.h>

#include "container/checksum.h"
#include "unpack/unpack.h"

// The test: the walk keeps the faults of the selected entries; then one
// line per selected entry, with its CRC's verdict, which comes once the
// whole walk is done.
struct Testing {
    Unpack* u;
    const Options* options;
    std::vector<bool>* used;
    std::vector<Failure> faults; // in entry order
    size_t next;                 // the next fault to tell
    int status;
};

static void note_test_fault(void* context, const WalkEntry* e)
{
    Testing* t = (Testing*)context;
    Unpack* u = t->u;
    int64_t at;
    const char* fault = walk_entry_fault(e, &at);
    bool chosen = selected(*t->options, e->header.name, nullptr);
    if (chosen)
        note_twin(u->file_name, e->number, &e->header);
    if (fault && chosen) {
        Failure f{e->number, fault};
        f.at = at;
        t->faults.push_back(f);
    }
}

static void test_line(void* context, long number, int64_t offset, const EntryHeader* header)
{
    Testing* t = (Testing*)context;
    Unpack* u = t->u;
    if (!selected(*t->options, header->name, t->used))
        return;
    const char* fault = nullptr;
    int64_t at = offset;
    if (t->next < t->faults.size() && t->faults[t->next].number == number) {
        fault = t->faults[t->next].reason;
        at = t->faults[t->next++].at;
    }
    WalkCrc crc = walk_entry_crc(&u->verdicts, number);
    if (!fault && crc == WALK_CRC_MISMATCH)
        fault = CHECK_ENTRY_MISMATCH_TEXT;
    char buf[ESCAPED_NAME_SIZE];
    shown_name(header, buf);
    // The name's column is as wide as the longest name, in characters.
    size_t width = shown_width(buf);
    int pad = width < ENTRY_NAME_MAX ? (int)(ENTRY_NAME_MAX - width) : 0;
    if (fault) {
        printf("    testing: %s%*s  %s at byte offset %lld\n", buf, pad, "", fault, (long long)at);
        t->status = STATUS_FAILED;
    } else if (!t->options->quiet) {
        printf("    testing: %s%*s  OK%s\n", buf, pad, "",
               crc == WALK_CRC_MATCH ? ", checksum verified" : "");
    }
}

int test_entries(Unpack* u, const Options& o)
{
    std::vector<bool> used(o.names.size());
    Testing t{u, &o, &used, {}, 0, STATUS_DONE};
    WalkCalls calls{};
    calls.entry_done = note_test_fault;
    calls.context = &t;
    WalkResult result;
    walk_file(u, WALK_GO_ON, &calls, &result);
    if (!reread_headers(u, result.walked, test_line, &t)) {
        fail("%s: %s", u->file_name, WALK_CHANGED_TEXT);
        t.status = STATUS_FAILED;
    }
    fflush(stdout);
    if (report_walk_fault(u, result))
        t.status = STATUS_FAILED;
    bool damaged = t.status != STATUS_DONE;
    if (report_unmatched(u, o, used) != STATUS_DONE)
        t.status = STATUS_FAILED;
    fflush(stderr);
    // After damage the last line names the file (-q leaves out only what
    // tells that all is well); a NAME that matches nothing is no damage.
    if (damaged)
        printf("Errors detected in %s.\n", u->file_name);
    if (o.quiet || t.status != STATUS_DONE)
        return t.status;
    if (result.unread > 0)
        printf("%s has %lld bytes behind its %s, left unread.\n", u->file_name,
               (long long)result.unread,
               result.record == WALK_RECORD_NONE ? "terminator" : "check record");
    if (result.record == WALK_RECORD_NONE)
        printf("%s carries no checksums.\n", u->file_name);
    printf("No errors detected in %s.\n", u->file_name);
    return t.status;
}
