// hlvunpack's extraction, the default verb (unpack.h says what it writes
// and what a failure leaves). The walk's hooks give each selected entry a
// file of its own (tempdir.cpp): an anonymous file of DIR, held open, or a
// numbered temporary file, once its size is known to fit (room.cpp), and
// complete it when the entry has been read. Per entry given a file, in
// entry order, one number says which: its descriptor, or its temporary
// file's number; nothing else is kept for an entry that goes well. Once
// the whole file has passed, the headers are read again and each written
// entry moved to its name by the rules for an existing file
// (existing.cpp); a failed one is named, with its Failure.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "container/checksum.h"
#include "dos/dos_text.h"
#include "os/tempfile.h"
#include "unpack/unpack.h"

// The file an entry was written into: an anonymous file's descriptor (0 and
// up), HELD_SPOOLED for its bytes in the spool, or -1 - N for the
// temporary file numbered N.
typedef int HeldFile;
enum { HELD_SPOOLED = INT_MIN };

static bool is_anonymous(HeldFile held)
{
    return held >= 0;
}

static bool is_named(HeldFile held)
{
    return held < 0 && held != HELD_SPOOLED;
}

static long temp_number(HeldFile held)
{
    return -1L - held;
}

// An extraction as the walk goes.
struct Extraction {
    Unpack* u;
    const Options* options;
    std::vector<bool>* used;
    std::vector<bool> numbered; // per entry: it was given a file (in `files`)
    std::vector<bool> written;  // per entry: its file is complete
    std::vector<HeldFile> files; // per entry given a file, in entry order
    std::vector<Failure> failures;
    bool writing = false;       // the last of `files` is the entry being expanded
    long temps = 0;             // temporary files made or tried, numbered from 0
    bool failed_dirs = false;   // DIR could not be made
    bool failed_temp_dir = false; // the temporary directory could not be made
    bool refused = false;       // an entry did not fit: nothing more is written
    bool dir_made = false;      // DIR is there (made or found)
    // The spool (see unpack.h), once the descriptors are spent: `output`
    // stays open on it from entry to entry; where each spooled entry's
    // bytes end in it. A write that fails ends its use.
    int spool = -1;
    bool spool_failed = false;
    std::vector<int64_t> spool_ends;
};

static void mark(std::vector<bool>* bits, long number)
{
    if (bits->size() < (size_t)number)
        bits->resize((size_t)number);
    (*bits)[(size_t)number - 1] = true;
}

static bool marked(const std::vector<bool>& bits, long number)
{
    return (size_t)number <= bits.size() && bits[(size_t)number - 1];
}

// Makes DIR, once; false when that failed (now or before).
static bool out_dir_ready(Extraction* x)
{
    if (x->failed_dirs)
        return false;
    if (x->dir_made)
        return true;
    x->dir_made = make_out_dir(x->options->dir);
    x->failed_dirs = !x->dir_made;
    return x->dir_made;
}

// Makes the temporary directory inside DIR, once; false when that failed
// (now or before).
static bool temp_dir_ready(Extraction* x)
{
    if (x->failed_temp_dir)
        return false;
    if (temp_dir_exists())
        return true;
    x->failed_temp_dir = !make_temp_dir(x->options->dir);
    return !x->failed_temp_dir;
}

// True when entries go into the spool: made at the first that finds the
// descriptors spent, `output` opened on it.
static bool spool_ready(Extraction* x)
{
    if (x->spool_failed)
        return false;
    if (x->spool >= 0)
        return true;
    if (!anonymous_budget_spent())
        return false;
    x->spool = create_spool_file();
    x->spool_failed = x->spool < 0;
    return x->spool >= 0 && stream_open_write_fd(&x->u->output, x->spool);
}

// The walk's output hook: the file of a selected entry, once it is known
// to fit (an anonymous file while they are to be had, else a temporary
// file); null for an entry that is not written.
static BinStream* extraction_output(void* context, const WalkEntry* e)
{
    Extraction* x = (Extraction*)context;
    Unpack* u = x->u;
    if (!selected(*x->options, e->header.name, x->used))
        return nullptr;
    char name[DISK_NAME_SIZE];
    disk_name(*x->options, e->header.name, name);
    note_entry_name(name);
    Failure f{e->number, "the directory could not be made"};
    if (!out_dir_ready(x)) {
        x->failures.push_back(f);
        return nullptr;
    }
    if (x->refused)
        return nullptr; // the extraction has failed: nothing more is written
    if (!entry_fits(u, x->options->dir, e, &f)) {
        x->refused = !x->options->salvage; // a salvage goes on with the others
        x->failures.push_back(f);
        return nullptr;
    }
    int fd = create_anonymous_file();
    if (fd < 0 && spool_ready(x)) {
        mark(&x->numbered, e->number);
        x->files.push_back(HELD_SPOOLED);
        x->writing = true;
        return &u->output;
    }
    if (fd >= 0) {
        mark(&x->numbered, e->number);
        x->files.push_back(fd);
    } else {
        if (!temp_dir_ready(x)) {
            x->failures.push_back(f);
            return nullptr;
        }
        long number = x->temps++; // create_temp_file's number for it
        mark(&x->numbered, e->number);
        x->files.push_back((HeldFile)(-1L - number));
        fd = create_temp_file();
    }
    if (!stream_open_write_fd(&u->output, fd)) {
        f.reason = "its temporary file could not be made";
        f.error = u->output.error;
        x->failures.push_back(f);
        return nullptr;
    }
    x->writing = true;
    return &u->output;
}

// Throws away a file not to be moved: an anonymous one is closed (which is
// its end: the close's result does not matter), a temporary one removed.
static void drop_file(HeldFile held)
{
    char path[HOST_PATH_SIZE];
    if (is_anonymous(held))
        close(held);
    else if (is_named(held) && temp_file_path(path, temp_number(held)))
        unlink(path);
}

// Writes out what the output stream holds and leaves the anonymous file
// under it open (held until its move); false when a write failed.
static bool output_finished_open(BinStream* s)
{
    bool written = stream_flush(s);
    if (written) {
        s->mode = STREAM_CLOSED;
        s->fd = -1;
    }
    return written;
}

// The walk's hook once an entry is read: its file is completed when the
// entry is sound, else thrown away; with --salvage an entry with a fault of
// its own is named with its reason.
static void extraction_done(void* context, const WalkEntry* e)
{
    Extraction* x = (Extraction*)context;
    Unpack* u = x->u;
    int64_t at;
    const char* fault = walk_entry_fault(e, &at);
    if (x->writing && x->files.back() == HELD_SPOOLED) {
        // Each entry's bytes written out behind it, so that a write that
        // fails is this entry's; the spool then ends, the rest go the
        // named way.
        x->writing = false;
        bool written = stream_flush(&u->output);
        x->spool_ends.push_back(u->output.buffer_offset);
        if (!written) {
            x->spool_failed = true;
            u->output.mode = STREAM_CLOSED; // its descriptor stays, for what it holds
            u->output.fd = -1;
        }
        if (!fault && !e->output_failed && written) {
            mark(&x->written, e->number);
            entry_written(e->expanded);
            return;
        }
        if (fault == nullptr || e->output_failed || !written) {
            Failure f{e->number, "it could not be written"};
            f.error = u->output.error;
            x->failures.push_back(f);
            return;
        }
    } else if (x->writing) {
        HeldFile held = x->files.back();
        x->writing = false;
        bool sound = !fault && !e->output_failed;
        bool closed = sound && is_anonymous(held) ? output_finished_open(&u->output)
                                                  : stream_close(&u->output);
        if (sound && closed) {
            mark(&x->written, e->number);
            entry_written(e->expanded);
            return;
        }
        if (is_anonymous(held))
            stream_close(&u->output); // what is left open of it: the file goes
        else
            drop_file(held);
        if (fault == nullptr || e->output_failed || !closed) {
            Failure f{e->number, "it could not be written"};
            f.error = u->output.error;
            x->failures.push_back(f);
            return;
        }
    }
    bool named = !x->failures.empty() && x->failures.back().number == e->number;
    if (fault && !named && x->options->salvage &&
        selected(*x->options, e->header.name, x->used)) {
        Failure f{e->number, fault};
        f.at = at;
        x->failures.push_back(f);
    }
}

// The file `held` moved to `final_path` (DIR/`name`), replacing nothing:
// 0 when done; EEXIST when something is there (or the file system cannot
// refuse to replace: the way through the lookup then decides), the file
// kept for it; else the errno of the failure, the file thrown away. An
// anonymous file is closed once linked; should the close fail (the last
// of its data not written), the name is taken away again.
static int move_new(HeldFile held, const char* temp_path, const char* final_path,
                    const char* name)
{
    int error = 0;
    if (is_anonymous(held)) {
        if (!link_anonymous(held, name)) {
            error = errno;
        } else if (close(held) != 0) {
            error = errno;
            unlink(final_path);
            return error;
        }
    } else if (renameat2(AT_FDCWD, temp_path, AT_FDCWD, final_path, RENAME_NOREPLACE) != 0) {
        error = errno == EINVAL || errno == ENOSYS ? EEXIST : errno;
    }
    if (error != 0 && error != EEXIST)
        drop_file(held);
    return error;
}

// The file `held` moved over `final_path`, whole at any moment; false with
// errno when it is not in place. Either way the file is gone from where it
// was held.
static bool move_over(HeldFile held, const char* temp_path, const char* final_path)
{
    if (is_anonymous(held))
        return link_anonymous_over(held, final_path);
    if (rename(temp_path, final_path) == 0)
        return true;
    int error = errno;
    unlink(temp_path);
    errno = error;
    return false;
}

// The line for an entry that was not written, for the reason in `f`.
static void tell_failure(const Options& o, const char* shown, const Failure* f)
{
    if (f->no_room)
        fail("%s: not extracted: " NO_ROOM_REASON_FORMAT, shown, (unsigned long long)f->size,
             o.dir, (unsigned long long)f->free_bytes);
    else if (f->at >= 0)
        fail("%s: not extracted: %s at byte offset %lld", shown, f->reason, (long long)f->at);
    else if (f->error)
        fail("%s: not extracted: %s: %s", shown, f->reason, file_error_text(f->error));
    else
        fail("%s: not extracted: %s", shown, f->reason);
}

// What the rules for an existing file make of an entry's file.
enum Settled {
    SETTLED_MOVE,   // moved over what is there (or to the name)
    SETTLED_DONE,   // left out, and that is all: "unchanged" or "kept" told
    SETTLED_FAILED, // left out, told
};

// The file `held` of an entry against what stands at `final_path` (its
// lstat in `st`, of a name `on_disk` that DIR holds): a directory is in
// the way; only a regular file is opened to be compared (a FIFO, a device
// or a socket, like a link, is a file of other content, decided from lstat
// before anything opens it: a FIFO would hold the run); an earlier entry's
// file of this run is replaced, as the installer replaces it (the two
// names are one on DOS). The file is gone unless SETTLED_MOVE.
static Settled settle_existing(const Options& o, const char* shown, HeldFile held,
                               const char* temp_path, const char* final_path,
                               const char* on_disk, const struct stat* st)
{
    if (st->st_mode == 0)
        return SETTLED_MOVE;
    if (S_ISDIR(st->st_mode)) {
        drop_file(held);
        fail("%s: not extracted: a directory of that name is in the way", shown);
        return SETTLED_FAILED;
    }
    if (made_by_this_run(on_disk))
        return SETTLED_MOVE;
    if (S_ISREG(st->st_mode) && (is_anonymous(held) ? same_content_fd(held, final_path)
                                                     : same_content(temp_path, final_path))) {
        drop_file(held);
        if (!o.quiet)
            printf("  unchanged: %s\n", shown);
        return SETTLED_DONE;
    }
    if (o.existing == EXISTING_REPLACE)
        return SETTLED_MOVE;
    drop_file(held);
    if (o.existing == EXISTING_KEEP) {
        if (!o.quiet)
            printf("  kept: %s\n", shown);
        return SETTLED_DONE;
    }
    fail("%s: not extracted: %s exists with other content (-o replaces it, -n keeps it)", shown,
         final_path);
    return SETTLED_FAILED;
}

// Moves one written entry (its file `held`) to its name in DIR, by the
// rules for existing files, or reports why it was not written (`f`); false
// when it was not done. Without `f`, the file is gone when it returns:
// moved, or thrown away.
static bool commit_entry(const Options& o, const EntryHeader* header, HeldFile held,
                         const Failure* f)
{
    char name[DISK_NAME_SIZE];
    disk_name(o, header->name, name);
    // The name as DIR gets it, for the lines and messages: -L shows, and
    // code page 437 is shown as shown_name shows it.
    EntryHeader as_written = *header;
    for (char* c = as_written.name; o.lower && *c; c++)
        *c = dos_lower(*c);
    char shown[ESCAPED_NAME_SIZE];
    shown_name(&as_written, shown);
    if (f) {
        tell_failure(o, shown, f);
        return false;
    }
    char temp_path[HOST_PATH_SIZE] = "", final_path[HOST_PATH_SIZE], on_disk[DISK_NAME_SIZE];
    if (is_named(held) && !temp_file_path(temp_path, temp_number(held))) {
        fail("%s: not extracted: the path is too long", shown);
        return false; // its file could not have been made
    }
    // A name that DIR did not hold when it was read: moved there by a
    // link or rename that refuses to replace anything, with no look at
    // DIR first; a file that came since (EEXIST), or a file system that
    // cannot refuse so, takes the way below.
    if (known_absent(o.dir, name)) {
        if (!join_path(final_path, o.dir, name)) {
            drop_file(held);
            fail("%s: not extracted: the path is too long", shown);
            return false;
        }
        int error = move_new(held, temp_path, final_path, name);
        if (error == 0) {
            note_made_name(name);
            if (!o.quiet)
                printf("  extracting: %s\n", shown);
            return true;
        }
        if (error != EEXIST) {
            fail("%s: not extracted: %s", shown, strerror(error));
            return false;
        }
    }
    struct stat st;
    bool exists = find_existing(o.dir, name, on_disk, &st);
    if (!exists && errno) {
        int error = errno;
        drop_file(held);
        fail("%s: not extracted: %s cannot be read: %s", shown, o.dir, strerror(error));
        return false;
    }
    if (!join_path(final_path, o.dir, exists ? on_disk : name)) {
        drop_file(held);
        fail("%s: not extracted: the path is too long", shown);
        return false;
    }
    if (exists) {
        Settled settled = settle_existing(o, shown, held, temp_path, final_path, on_disk, &st);
        if (settled != SETTLED_MOVE)
            return settled == SETTLED_DONE;
    }
    if (!move_over(held, temp_path, final_path)) {
        fail("%s: not extracted: %s", shown, strerror(errno));
        return false;
    }
    if (!exists)
        note_made_name(name);
    if (!o.quiet)
        printf("  extracting: %s\n", shown);
    return true;
}

// Once the walk is done: each entry that was written or failed, in entry
// order, from the headers read again. An entry written whose CRC differs
// (a salvage writes before the verdict) is left out and named. With
// `only_failures`, nothing is moved. False when an entry was not done.
struct Committing {
    const Options* options;
    const Extraction* x;
    bool only_failures;
    size_t next; // the next failure
    size_t file; // the next of x->files
    bool all;    // every entry done
    size_t spooled = 0;         // the next of x->spool_ends
    int64_t spool_at = 0;       // where the next spooled entry begins
    int64_t spool_released = 0; // the spool's bytes given back below this
};

enum {
    // Bytes of the spool copied out before its blocks are given back.
    SPOOL_RELEASE_SIZE = 1024 * 1024,
};

static void commit_header(void* context, long n, int64_t offset, const EntryHeader* header)
{
    Committing* c = (Committing*)context;
    const Extraction& x = *c->x;
    const Failure* f = c->next < x.failures.size() && x.failures[c->next].number == n
                           ? &x.failures[c->next++]
                           : nullptr;
    bool has_file = marked(x.numbered, n);
    HeldFile held = has_file ? x.files[c->file++] : HELD_SPOOLED;
    int64_t spool_start = c->spool_at;
    if (has_file && held == HELD_SPOOLED)
        c->spool_at = x.spool_ends[c->spooled++];
    if (!f && (c->only_failures || !marked(x.written, n)))
        return;
    Failure mismatch{n, CHECK_ENTRY_MISMATCH_TEXT};
    if (!f && walk_entry_crc(&x.u->verdicts, n) == WALK_CRC_MISMATCH) {
        mismatch.at = offset;
        f = &mismatch;
        drop_file(held); // written, but left out
    }
    // A spooled entry is copied into an anonymous file of its own, which
    // then is moved as any.
    Failure not_copied{n, "it could not be written"};
    if (!f && held == HELD_SPOOLED) {
        held = copy_to_anonymous_file(x.spool, spool_start, c->spool_at);
        if (held < 0) {
            not_copied.error = errno;
            f = &not_copied;
            held = HELD_SPOOLED;
        } else if (c->spool_at - c->spool_released >= SPOOL_RELEASE_SIZE) {
            release_spool(x.spool, c->spool_at);
            c->spool_released = c->spool_at;
        }
    }
    if (!commit_entry(*c->options, header, held, f))
        c->all = false;
    // Every temporary file up to this one is gone now (a failed entry's
    // was removed when it failed): the final removal starts behind it.
    if (has_file && is_named(held) && !c->only_failures)
        temp_files_gone(temp_number(held) + 1);
}

static bool commit_entries(Unpack* u, const Options& o, const Extraction& x, long count, bool only_failures)
{
    Committing c{&o, &x, only_failures, 0, 0, true};
    if (!reread_headers(u, count, commit_header, &c) || c.next < x.failures.size()) {
        fail("%s: %s", u->file_name, WALK_CHANGED_TEXT);
        return false;
    }
    return c.all;
}

int extract_entries(Unpack* u, const Options& o)
{
    std::vector<bool> used(o.names.size());
    Extraction x{};
    x.u = u;
    x.options = &o;
    x.used = &used;
    temp_guard_also(remove_temporaries);
    temp_guard_start();
    WalkCalls calls{};
    calls.output = extraction_output;
    calls.entry_done = extraction_done;
    calls.context = &x;
    WalkResult result;
    walk_file(u, o.salvage ? WALK_GO_ON : 0, &calls, &result);
    if (!o.salvage && (report_walk_fault(u, result) || x.refused)) {
        // Nothing is moved; an entry that did not fit is named.
        if (x.refused) {
            std::vector<Failure> no_room;
            for (const Failure& f : x.failures)
                if (f.no_room)
                    no_room.push_back(f);
            x.failures = no_room;
            commit_entries(u, o, x, result.walked, true);
        }
        temporaries_removed();
        return STATUS_FAILED;
    }
    // The moves: each a rename, whole at any moment, so an ending signal
    // may end the run between two (the moved files stay, the others go
    // with the temporary directory); nothing is held around a step that may
    // block (the listing's writes, the reads of existing files). Only
    // SIGPIPE waits, from a reader of the listing that went away (a write
    // then fails at once): every file is moved, and the run ends by it
    // once the temporary directory is gone.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &before);
    int status = commit_entries(u, o, x, result.walked, false) ? STATUS_DONE : STATUS_FAILED;
    // The temporary directory, and DIR when nothing went there.
    if (!temporaries_removed())
        status = STATUS_FAILED;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (o.salvage && report_walk_fault(u, result))
        status = STATUS_FAILED;
    if (report_unmatched(u, o, used) != STATUS_DONE)
        status = STATUS_FAILED;
    if (fflush(stdout) != 0)
        status = STATUS_FAILED;
    return status;
}
