// hlvunpack: lists, tests and extracts the container of an installer file
// without installing it and without asking anything.
//
//   hlvunpack [-l | -t | -p] [-d DIR] [-o | -n] [-L] [-q] [--salvage] FILE [NAME...]
//
// FILE is any installer file, ours (an ELF program) or an original DOS one
// (an MZ program): the container begins at CONTAINER_OFFSET. Byte layout
// read (see container.h, checksum.h and walk.h, whose one walk every mode
// uses):
//   CONTAINER_OFFSET   24-byte headers (name field of 20 bytes, stored size
//                      as signed 32-bit little-endian), each followed by its
//                      payload; a header of stored size -1 ends the container
//   behind it          optionally the check record of CRC-32s (with its
//                      footer, so that it is found from the end of the file
//                      too); anything behind a sound record is left unread
//
// Extraction (the default) checks the whole file as the installer does:
// every header, every name (the installer's rule), every stream expanded
// and, when the file carries a check record, every entry's CRC. It writes
// while it checks, into a temporary directory inside DIR, and moves the
// files to their names only once the whole file has passed; a damaged file
// leaves nothing (DIR included, when it was made for the run), and so do
// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE before the files are moved
// to their names; while they are moved, such a signal waits until all
// are. Each entry is counted before it is written
// and refused, as by the installer, when it does not fit into the free
// space of DIR. -p checks first and then expands, so that a damaged file
// writes nothing to standard output. An existing file of the same name
// (exact, else the lowest case-blind match in byte order, as the installer
// finds it; DIR is read once) is compared, never written through: same
// content is left ("unchanged"), other content (a symbolic link included)
// is kept and refused, unless -o (replaced) or -n (kept). --salvage
// extracts every entry that is sound (its stream and its CRC) from a
// damaged file and names the others.
//
// Limits: names of at most ENTRY_NAME_MAX bytes (the container's own), DIR
// and the paths made from it of at most PATH_BYTES; memory is fixed (the
// walk's, two bit sets and a table of the names in DIR that entries may
// replace) but for two bits per entry and one record per entry
// not extracted. Messages go to standard error, so -p writes only the data
// to standard output. Status: 0 all done, 1 anything not done or a damaged
// or foreign file, 2 a usage error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "container/names.h"
#include "container/walk.h"
#include "platform/dos_text.h"
#include "platform/streams.h"
#include "platform/tempfile.h"

#ifndef HLV_VERSION
#define HLV_VERSION "1.0"
#endif

enum {
    PATH_BYTES = 4096,
    STATUS_DONE = 0,
    STATUS_FAILED = 1,
    STATUS_USAGE = 2,
};

static const char USAGE[] =
    "usage: hlvunpack [-l | -t | -p] [-d DIR] [-o | -n] [-L] [-q] [--salvage] FILE [NAME...]\n"
    "Lists, tests or extracts the files of an installer file, without installing.\n"
    "  (default)   extract every entry, or the NAMEs given (* and ? match, any case)\n"
    "  -l          list: expanded size, stored size, ratio and name\n"
    "  -t          test every entry (and its checksum, when the file has them)\n"
    "  -p          expand the selected entries to standard output\n"
    "  -d DIR      extract into DIR (made when missing), default the current directory\n"
    "  -o          replace existing files of other content\n"
    "  -n          keep existing files of other content, without an error\n"
    "  -L          write names in lower case\n"
    "  -q          quiet: no line per entry; with -l, names only\n"
    "  --salvage   extract what is whole from a damaged file\n"
    "  --help, --version\n";

enum Mode { MODE_EXTRACT, MODE_LIST, MODE_TEST, MODE_PIPE };
enum Existing { EXISTING_REFUSE, EXISTING_REPLACE, EXISTING_KEEP };

struct Options {
    Mode mode = MODE_EXTRACT;
    const char* dir = ".";
    Existing existing = EXISTING_REFUSE;
    bool lower = false;
    bool quiet = false;
    bool salvage = false;
    const char* file = nullptr;
    std::vector<const char*> names;
};

static BinStream container;
static BinStream output;
static const char* file_name = "";

// ---- messages --------------------------------------------------------------

__attribute__((format(printf, 1, 2))) static void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("hlvunpack: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

static const char* shown_name(const EntryHeader* header, char* buf)
{
    escape_name(header->name, strnlen(header->name, ENTRY_NAME_FIELD), buf, ESCAPED_NAME_MAX);
    return buf;
}

// The installer's damage line, on standard error.
static void damage_line(long entry_number, const EntryHeader* header, int64_t offset,
                        const char* reason)
{
    char shown[DAMAGE_NAME_PART_MAX];
    damage_name_part(header ? header->name : nullptr, shown);
    fprintf(stderr, DAMAGE_LINE_FORMAT, file_name, entry_number, shown, (long long)offset, reason);
}

// ---- the walk --------------------------------------------------------------

// Every mode reads the container through the one walk of walk.h, from
// CONTAINER_OFFSET, strictly forward: entry after entry its header, the
// name rule, its payload expanded (into the caller's output, or counted)
// with its CRC summed, then the check record behind the terminator, with
// which every CRC is compared; walk_entry_crc gives each verdict until the
// next walk.
static void walk_file(unsigned flags, const WalkCalls* calls, WalkResult* result)
{
    if (!stream_seek_absolute(&container, CONTAINER_OFFSET)) {
        *result = WalkResult{};
        result->fault.kind = WALK_READ_FAILED;
        result->fault.offset = CONTAINER_OFFSET;
        result->fault.error = container.error ? container.error : EIO;
        return;
    }
    walk_container(&container, flags, 0, calls, result);
}

// The line for the fault that ended the walk, or for what is wrong with the
// container or its record; false when the file is sound.
static bool report_walk_fault(const WalkResult& result)
{
    const WalkFault& f = result.fault;
    switch (f.kind) {
    case WALK_SOUND:
        return false;
    case WALK_DAMAGED:
    case WALK_TOO_MANY:
        damage_line(f.entry, f.named ? &f.header : nullptr, f.offset, f.reason);
        break;
    case WALK_READ_FAILED:
        say("%s: %s at byte offset %lld", file_name, file_error_text(f.error),
            (long long)f.offset);
        break;
    }
    return true;
}

// After a walk: the headers of entries 1 to `count` again, alone (every
// payload seeked past), each handed to `each` with its number and offset,
// so that what is told of an entry needs nothing kept of it but its
// number. False when they are not there as the walk read them.
typedef void (*HeaderCall)(void* context, long number, int64_t offset, const EntryHeader* header);

static bool reread_headers(long count, HeaderCall each, void* context)
{
    if (!stream_seek_absolute(&container, CONTAINER_OFFSET))
        return false;
    for (long n = 1; n <= count; n++) {
        int64_t offset = stream_tell(&container);
        EntryHeader header;
        if (read_entry_header(&container, &header) != CONTAINER_OK || is_terminator(&header))
            return false;
        each(context, n, offset, &header);
        if (n < count && skip_entry_payload(&container, &header) != CONTAINER_OK)
            return false;
    }
    return true;
}

// ---- selection ---------------------------------------------------------------

// `*` and `?` against a name, without regard to ASCII case.
static bool matches(const char* pattern, const char* name)
{
    if (*pattern == '*') {
        for (;; name++) {
            if (matches(pattern + 1, name))
                return true;
            if (!*name)
                return false;
        }
    }
    if (!*name)
        return !*pattern;
    if (*pattern != '?' && strncasecmp(pattern, name, 1) != 0)
        return false;
    return matches(pattern + 1, name + 1);
}

static bool selected(const Options& o, const char* name, std::vector<bool>* used)
{
    if (o.names.empty())
        return true;
    bool any = false;
    for (size_t i = 0; i < o.names.size(); i++)
        if (matches(o.names[i], name)) {
            if (used)
                (*used)[i] = true;
            any = true;
        }
    return any;
}

// An entry's fault, or why a selected entry was not written, kept for the
// lines told once the walk is done (only failures are kept: memory does not
// grow with the entries that go well).
struct Failure {
    long number;           // the entry's, from 1
    const char* reason;    // the walk's, or of the write
    int64_t at = -1;       // the offset for a fault of the file, else -1
    int error = 0;         // errno of a failed write, or 0
    bool no_room = false;  // refused before writing: `size` bytes, `free_bytes` free
    uint64_t size = 0, free_bytes = 0;
};

static int report_unmatched(const Options& o, const std::vector<bool>& used)
{
    int status = STATUS_DONE;
    for (size_t i = 0; i < used.size(); i++)
        if (!used[i]) {
            say("%s: no entry of that name in %s", o.names[i], file_name);
            status = STATUS_FAILED;
        }
    return status;
}

// ---- listing and testing -------------------------------------------------------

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
    char buf[ESCAPED_NAME_MAX];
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

static int list_entries(const Options& o)
{
    if (!o.quiet)
        printf("   Length    Stored  Ratio  Name\n---------  --------  -----  ----\n");
    Listing l{&o, 0, 0, 0, false, 0, {}, 0, nullptr};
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
    if (l.stopped) {
        damage_line(l.damaged_number, &l.damaged_header, l.damaged_at, l.damage);
        return STATUS_FAILED;
    }
    return report_walk_fault(result) ? STATUS_FAILED : STATUS_DONE;
}

// The test: the walk keeps the faults of the selected entries; then one
// line per selected entry, with its CRC's verdict, which comes once the
// whole walk is done.
struct Testing {
    const Options* options;
    std::vector<bool>* used;
    std::vector<Failure> faults; // in entry order
    size_t next;                 // the next fault to tell
    int status;
};

static void note_test_fault(void* context, const WalkEntry* e)
{
    Testing* t = (Testing*)context;
    int64_t at;
    const char* fault = walk_entry_fault(e, &at);
    if (fault && selected(*t->options, e->header.name, nullptr)) {
        Failure f{e->number, fault};
        f.at = at;
        t->faults.push_back(f);
    }
}

static void test_line(void* context, long number, int64_t offset, const EntryHeader* header)
{
    Testing* t = (Testing*)context;
    if (!selected(*t->options, header->name, t->used))
        return;
    const char* fault = nullptr;
    int64_t at = offset;
    if (t->next < t->faults.size() && t->faults[t->next].number == number) {
        fault = t->faults[t->next].reason;
        at = t->faults[t->next++].at;
    }
    WalkCrc crc = walk_entry_crc(number);
    if (!fault && crc == WALK_CRC_MISMATCH)
        fault = CHECK_ENTRY_MISMATCH_TEXT;
    char buf[ESCAPED_NAME_MAX];
    shown_name(header, buf);
    if (fault) {
        printf("    testing: %-19s  %s at byte offset %lld\n", buf, fault, (long long)at);
        t->status = STATUS_FAILED;
    } else if (!t->options->quiet) {
        printf("    testing: %-19s  OK%s\n", buf, crc == WALK_CRC_MATCH ? ", checksum verified" : "");
    }
}

static int test_entries(const Options& o)
{
    std::vector<bool> used(o.names.size());
    Testing t{&o, &used, {}, 0, STATUS_DONE};
    WalkCalls calls{};
    calls.entry_done = note_test_fault;
    calls.context = &t;
    WalkResult result;
    walk_file(WALK_GO_ON, &calls, &result);
    if (!reread_headers(result.walked, test_line, &t)) {
        say("%s: %s", file_name, WALK_CHANGED_TEXT);
        t.status = STATUS_FAILED;
    }
    fflush(stdout);
    if (report_walk_fault(result))
        t.status = STATUS_FAILED;
    bool damaged = t.status != STATUS_DONE;
    if (report_unmatched(o, used) != STATUS_DONE)
        t.status = STATUS_FAILED;
    fflush(stderr);
    // After damage the last line names the file (-q leaves out only what
    // tells that all is well); a NAME that matches nothing is no damage.
    if (damaged)
        printf("Errors detected in %s.\n", file_name);
    if (o.quiet || t.status != STATUS_DONE)
        return t.status;
    if (result.unread > 0)
        printf("%s has %lld bytes behind its %s, left unread.\n", file_name,
               (long long)result.unread,
               result.record == WALK_RECORD_NONE ? "terminator" : "check record");
    if (result.record == WALK_RECORD_NONE)
        printf("%s carries no checksums.\n", file_name);
    printf("No errors detected in %s.\n", file_name);
    return t.status;
}

// ---- writing files -----------------------------------------------------------

// Extraction writes while it checks: each selected entry is expanded into a
// file of its own in a temporary directory inside DIR, DIR/.hlvunpack-PID,
// as the walk reads it. Only when the whole file has passed the check are
// the files moved to their names; on damage, on a failure and on an ending
// signal (those of the temporary-file module) they are removed, with the
// temporary directory and the directories made for DIR, so that a damaged
// file leaves nothing behind. The file being written is made beside its
// number in the temporary directory and renamed to it when complete (the
// temporary-file module, whose signal handler removes it and then calls
// remove_temporaries); remove_temporaries works from these fixed buffers
// alone.
enum { MADE_DIRS_MAX = 256 };
static char temp_dir[PATH_BYTES];
static volatile sig_atomic_t temp_dir_made;
static volatile sig_atomic_t temp_count; // files 0 .. temp_count-1 may exist
static char made_dirs[PATH_BYTES];      // DIR, as given
static size_t made_ends[MADE_DIRS_MAX];  // the lengths of the prefixes made, shortest first
static volatile sig_atomic_t made_count;

// temp_dir + "/" + the number, without snprintf (the signal handler uses it).
static bool temp_file_path(char* out, long number)
{
    size_t n = strlen(temp_dir);
    char digits[24];
    int k = 0;
    do
        digits[k++] = (char)('0' + number % 10);
    while ((number /= 10) > 0);
    if (n + 1 + (size_t)k + 1 > PATH_BYTES)
        return false;
    memcpy(out, temp_dir, n);
    out[n++] = '/';
    while (k > 0)
        out[n++] = digits[--k];
    out[n] = 0;
    return true;
}

// Removes every temporary file, the temporary directory and the
// directories made for DIR (those that are empty).
static void remove_temporaries()
{
    char path[PATH_BYTES];
    for (long i = 0; i < temp_count; i++)
        if (temp_file_path(path, i))
            unlink(path);
    if (temp_dir_made)
        rmdir(temp_dir);
    temp_dir_made = 0;
    for (long i = made_count - 1; i >= 0; i--) {
        memcpy(path, made_dirs, made_ends[i]);
        path[made_ends[i]] = 0;
        rmdir(path);
    }
    made_count = 0;
}

static bool join_path(char* out, const char* dir, const char* name)
{
    int n = snprintf(out, PATH_BYTES, "%s/%s", dir, name);
    return n > 0 && n < PATH_BYTES;
}

// Creates DIR and its parents, noting the ones it made.
static bool make_dirs(const char* dir)
{
    size_t length = strlen(dir);
    if (length >= sizeof made_dirs) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(made_dirs, dir, length + 1);
    char path[PATH_BYTES];
    for (size_t end = 1; end <= length; end++) {
        if (dir[end] != '/' && dir[end])
            continue;
        memcpy(path, dir, end);
        path[end] = 0;
        if (mkdir(path, 0777) == 0) {
            if (made_count < MADE_DIRS_MAX) {
                made_ends[made_count] = end;
                made_count = made_count + 1;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    if (stat(dir, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// ---- names on disk -------------------------------------------------------
//
// The file that an entry's file replaces in DIR: the one of its exact name,
// else the one whose name equals it without regard to case, the lowest in
// byte order when there are several (dos_match_wins, the installer's rule).
// DIR is read once per run, at the first lookup that needs it, and only the
// names that may matter are kept: those whose case-blind hash is that of a
// selected entry (noted as the walk meets the entries), and the names this
// run gives its own files when another selected entry may equal them
// without regard to case. Memory stays flat: two bit sets, a hash table of
// NAME_INDEX_SLOTS small numbers, and the names kept, one after the other,
// touched only as they are kept; when NAME_INDEX_LIMIT names are kept, a
// lookup that finds nothing reads DIR again.
enum {
    NAME_FILTER_BITS = 1 << 19, // each bit set 64 KiB
    NAME_INDEX_SLOTS = 1 << 16,
    NAME_INDEX_LIMIT = NAME_INDEX_SLOTS / 4 * 3, // names kept before it counts as full
};
static_assert((NAME_INDEX_SLOTS & (NAME_INDEX_SLOTS - 1)) == 0, "a power of two");
static_assert(NAME_INDEX_LIMIT < UINT16_MAX, "a slot holds the number of a name kept");

static unsigned char entry_folds[NAME_FILTER_BITS / 8];    // hashes of the selected entries
static unsigned char repeated_folds[NAME_FILTER_BITS / 8]; // hashes met more than once
static uint16_t name_slots[NAME_INDEX_SLOTS];              // 0 empty, else 1 + the name's number
static char names_kept[NAME_INDEX_LIMIT][ENTRY_NAME_FIELD];
static long name_index_count;
static bool name_index_read; // DIR has been read into it
static int name_index_error; // why DIR could not be read, or 0

// A hash of `name` without regard to case: FNV-1a over its upper-case bytes.
static uint64_t fold_hash(const char* name, size_t n)
{
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)dos_upper(name[i])) * 1099511628211u;
    return h;
}

// Three bits of a bit set for one hash, from three parts of it.
enum { FILTER_PROBES = 3 };

static unsigned filter_bit(uint64_t h, int probe)
{
    return (unsigned)((h >> (21 * probe)) % NAME_FILTER_BITS);
}

static bool filter_has(const unsigned char* set, uint64_t h)
{
    for (int k = 0; k < FILTER_PROBES; k++) {
        unsigned b = filter_bit(h, k);
        if (!(set[b / 8] >> (b % 8) & 1))
            return false;
    }
    return true;
}

static void filter_add(unsigned char* set, uint64_t h)
{
    for (int k = 0; k < FILTER_PROBES; k++) {
        unsigned b = filter_bit(h, k);
        set[b / 8] = (unsigned char)(set[b / 8] | 1u << (b % 8));
    }
}

// Notes a selected entry's name before DIR is read.
static void note_entry_name(const char* name)
{
    uint64_t h = fold_hash(name, strlen(name));
    if (filter_has(entry_folds, h))
        filter_add(repeated_folds, h);
    filter_add(entry_folds, h);
}

// The slot of the name kept that equals name[0..n) without regard to case,
// or the empty slot where it goes.
static uint16_t* index_slot(const char* name, size_t n)
{
    size_t i = (size_t)fold_hash(name, n) & (NAME_INDEX_SLOTS - 1);
    for (;; i = (i + 1) & (NAME_INDEX_SLOTS - 1)) {
        uint16_t* slot = &name_slots[i];
        const char* kept = *slot ? names_kept[*slot - 1] : nullptr;
        if (!kept || (strlen(kept) == n && dos_equal_n(kept, name, n)))
            return slot;
    }
}

// Keeps name[0..n) (at most ENTRY_NAME_MAX bytes), unless a lower one of
// the same letters is kept; false when the table is full.
static bool index_name(const char* name, size_t n)
{
    uint16_t* slot = index_slot(name, n);
    if (*slot) {
        char* kept = names_kept[*slot - 1];
        if (dos_match_wins(name, n, kept, n, kept, true))
            memcpy(kept, name, n);
        return true;
    }
    if (name_index_count >= NAME_INDEX_LIMIT)
        return false;
    memcpy(names_kept[name_index_count], name, n);
    names_kept[name_index_count][n] = 0;
    name_index_count++;
    *slot = (uint16_t)name_index_count;
    return true;
}

// Reads `dir` to its end. With `wanted` null, every name that a selected
// entry may equal goes into the index; else the lowest case-blind match of
// `wanted` goes to `found` (true when there is one). A failure to read
// (readdir's end with errno set included) is false with errno set.
static bool read_dir_names(const char* dir, const char* wanted, char* found, bool* any)
{
    DIR* d = opendir(dir);
    if (!d)
        return false;
    const char* temp_name = strrchr(temp_dir, '/');
    temp_name = temp_name ? temp_name + 1 : temp_dir;
    size_t wanted_length = wanted ? strlen(wanted) : 0;
    bool full = false;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e)
            break;
        size_t n = strlen(e->d_name);
        if (n > ENTRY_NAME_MAX || (temp_dir_made && strcmp(e->d_name, temp_name) == 0))
            continue;
        if (wanted) {
            if (dos_match_wins(e->d_name, n, wanted, wanted_length, found, *any)) {
                memcpy(found, e->d_name, n + 1);
                *any = true;
            }
        } else if (filter_has(entry_folds, fold_hash(e->d_name, n)) && !index_name(e->d_name, n)) {
            full = true;
        }
    }
    int error = errno;
    closedir(d);
    errno = error;
    if (!wanted && full)
        name_index_count = NAME_INDEX_LIMIT + 1; // lookups that miss read DIR again
    return error == 0;
}

// The name on disk in `dir` of the file that the entry `name` replaces, in
// `found`; false when there is none, and false with errno set when `dir`
// cannot be read.
static bool find_existing(const char* dir, const char* name, char* found)
{
    struct stat st;
    char path[PATH_BYTES];
    errno = 0;
    if (join_path(path, dir, name) && lstat(path, &st) == 0) {
        strcpy(found, name);
        return true;
    }
    if (!name_index_read) {
        name_index_read = true;
        if (!read_dir_names(dir, nullptr, nullptr, nullptr))
            name_index_error = errno;
    }
    if (name_index_error) {
        errno = name_index_error;
        return false;
    }
    size_t n = strlen(name);
    uint16_t* slot = name_index_count > 0 ? index_slot(name, n) : nullptr;
    if (slot && *slot) {
        strcpy(found, names_kept[*slot - 1]);
        return true;
    }
    bool any = false;
    errno = 0;
    if (name_index_count > NAME_INDEX_LIMIT && !read_dir_names(dir, name, found, &any))
        return false;
    errno = 0;
    return any;
}

// Notes a file this run made in DIR under `name`, when a later entry may
// find it without regard to case.
static void note_made_name(const char* name)
{
    size_t n = strlen(name);
    if (filter_has(repeated_folds, fold_hash(name, n)))
        index_name(name, n);
}

// True when the regular file `a` holds the same bytes as `b`.
static bool same_content(const char* a, const char* b)
{
    int fa = open(a, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int fb = open(b, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa, sb;
    if (same)
        same = fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sb.st_mode) &&
               sa.st_size == sb.st_size;
    static char ba[64 * 1024], bb[64 * 1024];
    while (same) {
        ssize_t na = read(fa, ba, sizeof ba);
        ssize_t nb = na > 0 ? read(fb, bb, (size_t)na) : 0;
        if (na < 0 || nb != na || memcmp(ba, bb, (size_t)na) != 0)
            same = false;
        if (na <= 0)
            break;
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// An extraction as the walk goes. Temporary files are numbered in entry
// order, so the number of entry n's file is the count of the bits set in
// `numbered` in front of its own; the moves count them again.
struct Extraction {
    const Options* options;
    std::vector<bool>* used;
    std::vector<bool> numbered; // per entry: a temporary file number was given
    std::vector<bool> written;  // per entry: its temporary file is complete
    std::vector<Failure> failures;
    long writing = -1;          // the temporary file number of the entry being expanded
    bool failed_dirs = false;   // DIR or the temporary directory could not be made
    bool refused = false;       // an entry did not fit: nothing more is written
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

// ---- room for the files ------------------------------------------------------

// Before an entry is written, its expanded size is compared with the free
// space in DIR, which already holds the entries written before it: an
// entry that does not fit is refused before any byte of it is written, as
// the installer refuses it, and nothing else is written after it. A bound
// read from the heads of its blocks alone (blocks_bound) settles most
// entries; only one whose bound exceeds the free space is counted code by
// code, on a second stream of FILE (the walk's own stream is summing its
// CRC).
static BinStream sizing;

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
    TABLE_BYTES_MAX = 768,   // a pair table's longest form (expand.h)
    BLOCK_HEAD_MAX = TABLE_BYTES_MAX + 2, // with the packed length
};

// The bytes of a block's head, read with pread, and the next one to take.
struct BlockHead {
    unsigned char bytes[BLOCK_HEAD_MAX];
    size_t count, next;
};

static int head_byte(BlockHead* h)
{
    return h->next < h->count ? h->bytes[h->next++] : (int)STREAM_END;
}

// A cheap upper bound of the expanded size of the stream in FILE (`fd`)
// from `at` to `end`: per block (see expand.h for its layout), its packed
// length times the longest expansion of any code of its pair table, read
// with pread from the heads of the blocks alone, the packed codes skipped.
// False when it cannot be had so (a damaged stream, a failed read, or
// pairs whose lengths take more than BOUND_ROUNDS rounds, a cycle among
// them): the exact count decides then.
static bool blocks_bound(int fd, int64_t at, int64_t end, uint64_t* bound)
{
    uint64_t total = 0;
    static BlockHead h;
    while (at < end) {
        size_t want = end - at < BLOCK_HEAD_MAX ? (size_t)(end - at) : (size_t)BLOCK_HEAD_MAX;
        ssize_t got;
        do
            got = pread(fd, h.bytes, want, (off_t)at);
        while (got < 0 && errno == EINTR);
        if (got != (ssize_t)want)
            return false;
        h.count = want;
        h.next = 0;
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
        uint64_t length[CODE_COUNT];
        bool done[CODE_COUNT];
        int open = 0;
        for (int c = 0; c < CODE_COUNT; c++) {
            length[c] = 1;
            done[c] = !pair[c];
            open += pair[c];
        }
        for (int round = 0; open > 0; round++) {
            if (round == BOUND_ROUNDS)
                return false;
            for (int c = 0; c < CODE_COUNT; c++)
                if (!done[c] && done[left[c]] && done[right[c]]) {
                    length[c] = add_saturated(length[left[c]], length[right[c]]);
                    done[c] = true;
                    open--;
                }
        }
        uint64_t longest = 1;
        for (uint64_t l : length)
            longest = l > longest ? l : longest;
        int high = head_byte(&h), low = high == STREAM_END ? STREAM_END : head_byte(&h);
        if (low == STREAM_END)
            return false;
        uint64_t codes = (uint64_t)high << 8 | (uint64_t)low;
        total = add_saturated(total, multiply_saturated(codes, longest));
        at += (int64_t)h.next + (int64_t)codes;
    }
    *bound = total;
    return at == end;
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

// True when the entry `e` fits into the free space of `dir`; else a failure
// with its size and the free bytes.
static bool entry_fits(const char* dir, const WalkEntry* e, Failure* f)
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

// ---- extraction ----------------------------------------------------------------

// remove_temporaries, then a temporary directory still there is reported
// with the reason its removal fails; false then.
static bool temporaries_removed()
{
    bool made = temp_dir_made;
    remove_temporaries();
    struct stat st;
    if (!made || lstat(temp_dir, &st) != 0 || rmdir(temp_dir) == 0)
        return true;
    say("%s: the temporary directory cannot be removed: %s", temp_dir, strerror(errno));
    return false;
}

// Makes DIR and the temporary directory inside it, once; false when that
// failed (now or before).
static bool temp_dir_ready(Extraction* x)
{
    if (x->failed_dirs)
        return false;
    if (temp_dir_made)
        return true;
    if (!make_dirs(x->options->dir)) {
        say("%s: %s", x->options->dir, strerror(errno));
        x->failed_dirs = true;
        return false;
    }
    char name[32];
    snprintf(name, sizeof name, ".hlvunpack-%ld", (long)getpid());
    // Signals wait while the directory is made and noted, so that a
    // signal between the two cannot leave it behind.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    bool made = join_path(temp_dir, x->options->dir, name) && mkdir(temp_dir, 0700) == 0;
    int error = errno;
    if (made)
        temp_dir_made = 1;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!made) {
        say("%s: cannot make a temporary directory: %s", x->options->dir, strerror(error));
        x->failed_dirs = true;
    }
    return made;
}

// The walk's output hook: the temporary file of a selected entry, once it
// is known to fit; null for an entry that is not written.
static BinStream* extraction_output(void* context, const WalkEntry* e)
{
    Extraction* x = (Extraction*)context;
    if (!selected(*x->options, e->header.name, x->used))
        return nullptr;
    note_entry_name(e->header.name);
    Failure f{e->number, "the directory could not be made"};
    if (!temp_dir_ready(x)) {
        x->failures.push_back(f);
        return nullptr;
    }
    if (x->refused)
        return nullptr; // the extraction has failed: nothing more is written
    if (!entry_fits(temp_dir, e, &f)) {
        x->refused = !x->options->salvage; // a salvage goes on with the others
        x->failures.push_back(f);
        return nullptr;
    }
    char path[PATH_BYTES];
    long number = temp_count;
    temp_count = temp_count + 1;
    mark(&x->numbered, e->number);
    if (!temp_file_path(path, number) ||
        !stream_open_write_fd(&output, temp_create(TEMP_ENTRY, path, TEMP_BESIDE))) {
        f.reason = "its temporary file could not be made";
        f.error = output.error;
        x->failures.push_back(f);
        return nullptr;
    }
    x->writing = number;
    return &output;
}

// The walk's hook once an entry is read: its temporary file is completed
// when the entry is sound, else removed; with --salvage an entry with a
// fault of its own is named with its reason.
static void extraction_done(void* context, const WalkEntry* e)
{
    Extraction* x = (Extraction*)context;
    int64_t at;
    const char* fault = walk_entry_fault(e, &at);
    if (x->writing >= 0) {
        long number = x->writing;
        x->writing = -1;
        bool closed = stream_close(&output);
        char path[PATH_BYTES];
        if (!fault && !e->output_failed && closed && temp_file_path(path, number) &&
            temp_commit(TEMP_ENTRY, path)) {
            mark(&x->written, e->number);
            return;
        }
        int error = e->output_failed || !closed ? output.error : errno;
        temp_remove(TEMP_ENTRY);
        if (fault == nullptr || e->output_failed || !closed) {
            Failure f{e->number, "it could not be written"};
            f.error = error;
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

// Moves one written entry (temporary file `temp`) to its name in DIR, by
// the rules for existing files, or reports why it was not written (`f`);
// false when it was not done.
static bool commit_entry(const Options& o, const EntryHeader* header, long temp, const Failure* f)
{
    char name[ENTRY_NAME_FIELD];
    strcpy(name, header->name);
    if (o.lower)
        for (char* c = name; *c; c++)
            if (*c >= 'A' && *c <= 'Z')
                *c = (char)(*c - 'A' + 'a');
    char shown[ESCAPED_NAME_MAX];
    escape_name(name, strlen(name), shown, sizeof shown);
    if (f) {
        if (f->no_room)
            say("%s: not extracted: " NO_ROOM_REASON_FORMAT, shown, (unsigned long long)f->size,
                o.dir, (unsigned long long)f->free_bytes);
        else if (f->at >= 0)
            say("%s: not extracted: %s at byte offset %lld", shown, f->reason, (long long)f->at);
        else if (f->error)
            say("%s: not extracted: %s: %s", shown, f->reason, file_error_text(f->error));
        else
            say("%s: not extracted: %s", shown, f->reason);
        return false;
    }
    char temp_path[PATH_BYTES], final_path[PATH_BYTES], on_disk[ENTRY_NAME_FIELD];
    bool exists = find_existing(o.dir, name, on_disk);
    if (!exists && errno) {
        say("%s: not extracted: %s cannot be read: %s", shown, o.dir, strerror(errno));
        return false; // its temporary file goes with the others
    }
    if (!temp_file_path(temp_path, temp) ||
        !join_path(final_path, o.dir, exists ? on_disk : name)) {
        say("%s: not extracted: the path is too long", shown);
        return false;
    }
    struct stat st;
    if (exists && lstat(final_path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            unlink(temp_path);
            say("%s: not extracted: a directory of that name is in the way", shown);
            return false;
        }
        if (!S_ISLNK(st.st_mode) && same_content(temp_path, final_path)) {
            unlink(temp_path);
            if (!o.quiet)
                printf("  unchanged: %s\n", shown);
            return true;
        }
        if (o.existing != EXISTING_REPLACE) {
            unlink(temp_path);
            if (o.existing == EXISTING_KEEP) {
                if (!o.quiet)
                    printf("  kept: %s\n", shown);
                return true;
            }
            say("%s: not extracted: %s exists with other content (-o replaces it, -n keeps "
                "it)",
                shown, final_path);
            return false;
        }
    }
    if (rename(temp_path, final_path) != 0) {
        int error = errno;
        unlink(temp_path);
        say("%s: not extracted: %s", shown, strerror(error));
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
    long temp;   // the next temporary file number
    bool all;    // every entry done
};

static void commit_header(void* context, long n, int64_t offset, const EntryHeader* header)
{
    Committing* c = (Committing*)context;
    const Extraction& x = *c->x;
    const Failure* f = c->next < x.failures.size() && x.failures[c->next].number == n
                           ? &x.failures[c->next++]
                           : nullptr;
    long number = marked(x.numbered, n) ? c->temp++ : -1;
    if (!f && (c->only_failures || !marked(x.written, n)))
        return;
    Failure mismatch{n, CHECK_ENTRY_MISMATCH_TEXT};
    if (!f && walk_entry_crc(n) == WALK_CRC_MISMATCH) {
        mismatch.at = offset;
        f = &mismatch;
    }
    if (!commit_entry(*c->options, header, number, f))
        c->all = false;
}

static bool commit_entries(const Options& o, const Extraction& x, long count, bool only_failures)
{
    Committing c{&o, &x, only_failures, 0, 0, true};
    if (!reread_headers(count, commit_header, &c) || c.next < x.failures.size()) {
        say("%s: %s", file_name, WALK_CHANGED_TEXT);
        return false;
    }
    return c.all;
}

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
        char buf[ESCAPED_NAME_MAX];
        say("%s: %s", shown_name(&e->header, buf), strerror(output.error));
        p->failed = true;
    }
}

static int pipe_entries(const Options& o)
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

static int extract_entries(const Options& o)
{
    std::vector<bool> used(o.names.size());
    Extraction x{};
    x.options = &o;
    x.used = &used;
    temp_guard_also(remove_temporaries);
    temp_guard_start();
    WalkCalls calls{};
    calls.output = extraction_output;
    calls.entry_done = extraction_done;
    calls.context = &x;
    WalkResult result;
    walk_file(o.salvage ? WALK_GO_ON : 0, &calls, &result);
    if (!o.salvage && (report_walk_fault(result) || x.refused)) {
        // Nothing is moved; an entry that did not fit is named.
        if (x.refused) {
            std::vector<Failure> no_room;
            for (const Failure& f : x.failures)
                if (f.no_room)
                    no_room.push_back(f);
            x.failures = no_room;
            commit_entries(o, x, result.walked, true);
        }
        temporaries_removed();
        return STATUS_FAILED;
    }
    // A signal waits until every file is moved and the temporary directory
    // is gone (a SIGPIPE from a reader of the listing that went away
    // included), so that a run that passed the check is placed whole.
    temp_guard_hold(true);
    int status = commit_entries(o, x, result.walked, false) ? STATUS_DONE : STATUS_FAILED;
    // The temporary directory, and DIR when nothing went there.
    if (!temporaries_removed())
        status = STATUS_FAILED;
    temp_guard_hold(false);
    if (o.salvage && report_walk_fault(result))
        status = STATUS_FAILED;
    if (report_unmatched(o, used) != STATUS_DONE)
        status = STATUS_FAILED;
    if (fflush(stdout) != 0)
        status = STATUS_FAILED;
    return status;
}

// ---- the command line ------------------------------------------------------------

[[noreturn]] static void usage_error(const char* format, const char* what)
{
    fprintf(stderr, "hlvunpack: ");
    fprintf(stderr, format, what);
    fprintf(stderr, "\n%s", USAGE);
    exit(STATUS_USAGE);
}

// Sets the mode, or refuses a second, other one (`word` is the option's).
static void choose_mode(Options* o, bool* given, Mode m, const char* word)
{
    if (*given && o->mode != m)
        usage_error("%s: choose one of -l, -t and -p", word);
    o->mode = m;
    *given = true;
}

static void choose_existing(Options* o, bool* given, Existing x, const char* word)
{
    if (*given && o->existing != x)
        usage_error("%s: choose one of -o and -n", word);
    o->existing = x;
    *given = true;
}

// The options come in front of FILE ('+': the first word that is no
// option, or the one behind "--", is FILE, and every word behind it is a
// NAME, even one that begins with '-'); a lone "-" is a FILE. Short
// options may be combined (-lq, -dDIR). A refusal names the word of the
// option, and a conflict the word where it shows.
static Options parse_arguments(int argc, char** argv)
{
    enum { OPT_HELP = 256, OPT_VERSION, OPT_SALVAGE };
    static const struct option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"salvage", no_argument, nullptr, OPT_SALVAGE},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    bool mode_given = false, existing_given = false;
    opterr = 0; // the messages are hlvunpack's own
    for (;;) {
        // The word being read: getopt moves optind past it once its last
        // letter is taken.
        const char* word = optind < argc ? argv[optind] : "";
        int c = getopt_long(argc, argv, "+:ltpd:onLq", LONG_OPTIONS, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case OPT_HELP:
            fputs(USAGE, stdout);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        case OPT_VERSION:
            printf("hlvunpack %s\n", HLV_VERSION);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        case OPT_SALVAGE: o.salvage = true; break;
        case 'l': choose_mode(&o, &mode_given, MODE_LIST, word); break;
        case 't': choose_mode(&o, &mode_given, MODE_TEST, word); break;
        case 'p': choose_mode(&o, &mode_given, MODE_PIPE, word); break;
        case 'o': choose_existing(&o, &existing_given, EXISTING_REPLACE, word); break;
        case 'n': choose_existing(&o, &existing_given, EXISTING_KEEP, word); break;
        case 'L': o.lower = true; break;
        case 'q': o.quiet = true; break;
        case 'd': o.dir = optarg; break;
        case ':': usage_error("%s needs a directory", "-d"); // the only option with a value
        default: {
            if (strncmp(word, "--", 2) == 0)
                usage_error("unknown option %s", word);
            char bad[3] = {'-', (char)optopt, 0};
            usage_error("unknown option %s", bad);
        }
        }
    }
    int i = optind;
    if (i >= argc)
        usage_error("%s", "no installer file given");
    if (!*o.dir)
        usage_error("%s", "-d needs a directory");
    o.file = argv[i++];
    for (; i < argc; i++)
        o.names.push_back(argv[i]);
    if (o.salvage && o.mode != MODE_EXTRACT)
        usage_error("%s", "--salvage goes with extraction only");
    return o;
}

int main(int argc, char** argv)
{
    Options o = parse_arguments(argc, argv);
    file_name = o.file;
    if (!stream_open_read(&container, o.file)) {
        say("%s: %s", o.file, file_error_text(container.error));
        return STATUS_FAILED;
    }
    struct stat st;
    if (fstat(container.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say("%s: not a regular file", o.file);
        return STATUS_FAILED;
    }
    // The second stream on the same file, which counts an entry before it
    // is written.
    struct stat again;
    if (o.mode == MODE_EXTRACT &&
        (!stream_open_read(&sizing, o.file) || fstat(sizing.fd, &again) != 0 ||
         again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        say("%s: %s", o.file,
            sizing.error ? file_error_text(sizing.error) : "the file changed while it was read");
        return STATUS_FAILED;
    }
    // A first header at CONTAINER_OFFSET: a name field with its zero byte
    // and a stored size of -1 or more.
    unsigned char first[ENTRY_HEADER_SIZE];
    bool container_there = stream_seek_absolute(&container, CONTAINER_OFFSET) &&
                           stream_read(&container, first, sizeof first) == sizeof first &&
                           memchr(first, 0, ENTRY_NAME_FIELD) != nullptr &&
                           (int32_t)((uint32_t)first[20] | (uint32_t)first[21] << 8 |
                                     (uint32_t)first[22] << 16 | (uint32_t)first[23] << 24) >= -1;
    if (!container_there) {
        if (container.error) {
            say("%s: %s", o.file, file_error_text(container.error));
        } else {
            fprintf(stderr, "%s: not an installer file (no container at byte %d)\n", o.file,
                    CONTAINER_OFFSET);
        }
        return STATUS_FAILED;
    }

    int status;
    switch (o.mode) {
    case MODE_LIST: status = list_entries(o); break;
    case MODE_TEST: status = test_entries(o); break;
    case MODE_PIPE: status = pipe_entries(o); break;
    default: status = extract_entries(o); break;
    }
    stream_close(&container);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        say("standard output: %s", strerror(errno));
        status = STATUS_FAILED;
    }
    return status;
}
