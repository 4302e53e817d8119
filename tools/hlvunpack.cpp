// hlvunpack: lists, tests and extracts the container of an installer file
// without installing it and without asking anything.
//
//   hlvunpack [-l | -t | -p] [-d DIR] [-o | -n] [-L] [-q] [--salvage] FILE [NAME...]
//
// FILE is any installer file, ours (an ELF program) or an original DOS one
// (an MZ program): the container begins at CONTAINER_OFFSET. Byte layout
// read (see container.h and checksum.h):
//   CONTAINER_OFFSET   24-byte headers (name field of 20 bytes, stored size
//                      as signed 32-bit little-endian), each followed by its
//                      payload; a header of stored size -1 ends the container
//   behind it          optionally the check record "HLVCHK01" of CRC-32s
//
// Extraction (the default) checks the whole file as the installer does:
// every header, every name (the installer's rule), every stream expanded
// and, when the file carries a check record, every entry's CRC. It writes
// while it checks, into a temporary directory inside DIR, and moves the
// files to their names only once the whole file has passed; a damaged file
// leaves nothing (DIR included, when it was made for the run), and so do
// SIGINT, SIGTERM and SIGHUP. -p checks first and then expands, so that a
// damaged file writes nothing to standard output. An existing file of the
// same name (any case) is compared, never written through: same content is
// left ("unchanged"), other content (a symbolic link included) is kept and
// refused, unless -o (replaced) or -n (kept). --salvage extracts every
// entry that expands cleanly from a damaged file; it checks streams, not
// CRCs.
//
// Limits: names of at most ENTRY_NAME_MAX bytes (the container's own), DIR
// and the paths made from it of at most PATH_BYTES; memory is fixed but for
// one small record per entry (name, offset, CRC) kept for the listing and
// the test. Messages go to standard error, so -p writes only the data to
// standard output. Status: 0 all done, 1 anything not done or a damaged or
// foreign file, 2 a usage error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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

// What the walk learnt of one entry (or of the terminator, last).
struct EntryInfo {
    EntryHeader header;
    int64_t offset;       // of its header
    uint64_t expanded;    // bytes restored when counted
    uint32_t crc;         // of its header and payload as read
    const char* unsafe;   // why its name is refused, or null
    const char* damage;   // why its stream does not expand, or null
    int64_t damage_at;    // where the expansion stopped
};

// The whole walk of a container.
struct Walk {
    std::vector<EntryInfo> entries; // the terminator last, when reached
    bool reached_terminator = false;
    CheckRecordState record = CHECK_RECORD_NONE;
    long mismatch = -1;           // index of the first CRC that differs
    int64_t record_offset = 0;
    const char* stop = nullptr;   // a fault that ended the walk (container damage)
    int64_t stop_offset = 0;
    bool stop_named = false;
    EntryHeader stop_header;
};

static BinStream container;
static BinStream output;
static const char* file_name = "";

// ---- CRC-32, eight bytes at a time --------------------------------------------

// The CRC of checksum.h (crc32_update gives the same values), by eight
// tables of 256 entries made at start-up, so that checking a large file
// costs little beside its expansion.
static uint32_t crc_tables[8][256];

static void make_crc_tables()
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_tables[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; n++)
        for (int t = 1; t < 8; t++)
            crc_tables[t][n] = (crc_tables[t - 1][n] >> 8) ^ crc_tables[0][crc_tables[t - 1][n] & 0xFF];
}

static uint32_t crc32_fast(uint32_t crc, const void* bytes, size_t count)
{
    const unsigned char* p = (const unsigned char*)bytes;
    crc = ~crc;
    for (; count >= 8; count -= 8, p += 8) {
        uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                             (uint32_t)p[3] << 24);
        crc = crc_tables[7][lo & 0xFF] ^ crc_tables[6][(lo >> 8) & 0xFF] ^
              crc_tables[5][(lo >> 16) & 0xFF] ^ crc_tables[4][lo >> 24] ^ crc_tables[3][p[4]] ^
              crc_tables[2][p[5]] ^ crc_tables[1][p[6]] ^ crc_tables[0][p[7]];
    }
    while (count--)
        crc = crc_tables[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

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

// Where an extraction writes while the walk reads (see the extraction
// section); null for a walk that only checks.
struct Extraction;
static BinStream* extraction_output(Extraction* x, size_t index, const EntryInfo& e);
static void extraction_done(Extraction* x, size_t index, bool written);

// Expands the payload behind the stream's position (its header read) into
// `out` (null: counted), exactly stored_size bytes of input.
static ExpandResult expand_payload(const EntryHeader* header, BinStream* out, int64_t* stopped)
{
    int64_t payload = stream_tell(&container);
    stream_set_limit(&container, header->stored_size);
    ExpandResult result = expand_pairs(&container, out);
    *stopped = stream_tell(&container);
    stream_set_limit(&container, -1);
    if (result.fault == EXPAND_OK && *stopped != payload + header->stored_size)
        result.fault = EXPAND_READ_ERROR; // the file changed under the walk
    return result;
}

// Reads one entry from the stream's position: its header, its name, and its
// payload expanded (into the extraction's file, or counted), with the CRC
// of both when `sum` is set. Returns false when the container itself is
// damaged (the walk cannot go on), with walk->stop set, or at the
// terminator; a damaged stream or an unsafe name is the entry's fault, and
// the stream then stands at the next header.
static bool walk_entry(int64_t file_size, StreamSum sum, Extraction* x, Walk* walk)
{
    EntryInfo e{};
    e.offset = stream_tell(&container);
    stream_sum_start(&container, sum);
    ContainerFault fault = read_entry_header(&container, &e.header);
    if (fault != CONTAINER_OK) {
        walk->stop = container_fault_text(fault);
        walk->stop_offset = e.offset;
        walk->stop_named = container_fault_names_entry(fault);
        walk->stop_header = e.header;
        return false;
    }
    if (is_terminator(&e.header)) {
        e.crc = stream_sum_value(&container);
        walk->entries.push_back(e);
        walk->reached_terminator = true;
        return false;
    }
    int64_t payload = stream_tell(&container);
    if (payload + e.header.stored_size > file_size) {
        walk->stop = container_fault_text(CONTAINER_CUT_PAYLOAD);
        walk->stop_offset = e.offset;
        walk->stop_named = true;
        walk->stop_header = e.header;
        return false;
    }
    e.unsafe = unsafe_name_reason(e.header.name);
    size_t index = walk->entries.size();
    BinStream* out = x && !e.unsafe ? extraction_output(x, index, e) : nullptr;
    int64_t stopped;
    ExpandResult result = expand_payload(&e.header, out, &stopped);
    if (out) {
        bool written = result.fault == EXPAND_OK;
        extraction_done(x, index, written);
        if (result.fault == EXPAND_WRITE_ERROR) {
            // The file could not be written: read the entry again, counting,
            // so that the check (and its CRC) still covers it.
            stream_sum_start(&container, nullptr);
            stream_seek_absolute(&container, e.offset);
            stream_sum_start(&container, sum);
            read_entry_header(&container, &e.header);
            result = expand_payload(&e.header, nullptr, &stopped);
        }
    }
    e.expanded = result.written;
    if (result.fault != EXPAND_OK) {
        e.damage = expand_fault_text(result.fault);
        e.damage_at = stopped;
        // The rest of the payload, so that the walk can go on behind it.
        stream_sum_start(&container, nullptr);
        stream_seek_absolute(&container, payload + e.header.stored_size);
    }
    e.crc = stream_sum_value(&container);
    walk->entries.push_back(e);
    return true;
}

// True when the bytes behind the terminator begin with the check record's
// magic: a walk of the headers alone, seeking past every payload. A file
// without a record then needs no CRCs.
static bool carries_record(int64_t file_size)
{
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    EntryHeader header;
    for (;;) {
        if (read_entry_header(&container, &header) != CONTAINER_OK)
            return false;
        if (is_terminator(&header))
            break;
        if (skip_entry_payload(&container, &header) != CONTAINER_OK)
            return false;
    }
    char magic[CHECK_MAGIC_SIZE];
    return stream_tell(&container) + CHECK_MAGIC_SIZE <= file_size &&
           stream_read(&container, magic, sizeof magic) == sizeof magic &&
           memcmp(magic, CHECK_MAGIC, sizeof magic) == 0;
}

// Walks the whole container; `go_on` lets the walk pass a damaged stream
// (the test, the salvage), else it ends at the first fault. With `x`, every
// selected entry of a safe name is expanded into its file as it is read.
static void walk_container(int64_t file_size, bool go_on, Extraction* x, Walk* walk)
{
    bool summed = carries_record(file_size);
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    while (walk_entry(file_size, summed ? crc32_fast : nullptr, x, walk))
        if (!go_on && (walk->entries.back().unsafe || walk->entries.back().damage))
            break;
    if (walk->reached_terminator) {
        walk->record_offset = stream_tell(&container);
        std::vector<uint32_t> crcs;
        for (const EntryInfo& e : walk->entries)
            crcs.push_back(e.crc);
        uint32_t count = (uint32_t)(walk->entries.size() - 1);
        walk->record =
            read_check_record(&container, file_size, count, crcs.data(), &walk->mismatch);
        if (container.error)
            walk->stop = container_fault_text(CONTAINER_READ_ERROR);
        else if (!summed && walk->record != CHECK_RECORD_NONE)
            walk->stop = "the file changed while it was read";
    }
    stream_sum_start(&container, nullptr);
}

// The installer's damage line for an entry's own fault (its name, then its
// stream); false when it has none.
static bool report_entry_fault(const Walk& walk, size_t i)
{
    const EntryInfo& e = walk.entries[i];
    if (e.unsafe)
        damage_line((long)i + 1, &e.header, e.offset, e.unsafe);
    else if (e.damage)
        damage_line((long)i + 1, &e.header, e.damage_at, e.damage);
    return e.unsafe || e.damage;
}

// The damage line for what no entry's own fault tells: the headers, a read
// failure, the check record, and (with `entry_crcs`) a CRC that differs;
// false when there is none.
static bool report_container_fault(const Walk& walk, bool entry_crcs)
{
    long count = (long)walk.entries.size(); // the terminator included, when reached
    if (walk.stop && !walk.reached_terminator) {
        damage_line(count + 1, walk.stop_named ? &walk.stop_header : nullptr, walk.stop_offset,
                    walk.stop);
    } else if (walk.stop || walk.record == CHECK_RECORD_DAMAGED) {
        damage_line(count, nullptr, walk.record_offset,
                    walk.stop ? walk.stop : CHECK_RECORD_DAMAGED_TEXT);
    } else if (walk.record == CHECK_RECORD_SOUND && walk.mismatch >= 0 &&
               (entry_crcs || walk.mismatch == count - 1)) {
        const EntryInfo& e = walk.entries[(size_t)walk.mismatch];
        damage_line(walk.mismatch + 1, &e.header, e.offset, CHECK_ENTRY_MISMATCH_TEXT);
    } else {
        return false;
    }
    return true;
}

// The first fault in the order the installer's check finds them.
static bool report_first_fault(const Walk& walk)
{
    for (size_t i = 0; i < walk.entries.size(); i++)
        if (report_entry_fault(walk, i))
            return true;
    return report_container_fault(walk, true);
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
            (*used)[i] = true;
            any = true;
        }
    return any;
}

// ---- listing and testing -------------------------------------------------------

// The share of the expanded size that storing saved, as unzip shows it;
// "-" for nothing stored (or nothing expanded).
struct Ratio {
    char text[8];
};

static Ratio ratio_text(uint64_t expanded, uint64_t stored)
{
    Ratio r = {"-"};
    if (stored > 0 && expanded > 0)
        snprintf(r.text, sizeof r.text, "%d%%",
                 (int)(100.0 - 100.0 * (double)stored / (double)expanded + 0.5));
    return r;
}

static int list_entries(const Options& o, int64_t file_size)
{
    Walk walk;
    walk_container(file_size, false, nullptr, &walk);
    if (!o.quiet)
        printf("   Length    Stored  Ratio  Name\n---------  --------  -----  ----\n");
    uint64_t total = 0, stored = 0;
    long files = 0;
    size_t damaged = walk.entries.size();
    for (size_t i = 0; i < walk.entries.size(); i++) {
        const EntryInfo& e = walk.entries[i];
        if (e.damage)
            damaged = i; // a damaged stream has no size to list
        if (e.damage || is_terminator(&e.header))
            break;
        char buf[ESCAPED_NAME_MAX];
        if (o.quiet) {
            printf("%s\n", shown_name(&e.header, buf));
        } else {
            printf("%9llu  %8ld  %5s  %s\n", (unsigned long long)e.expanded,
                   (long)e.header.stored_size, ratio_text(e.expanded, (uint64_t)e.header.stored_size).text,
                   shown_name(&e.header, buf));
        }
        total += e.expanded;
        stored += (uint64_t)e.header.stored_size;
        files++;
    }
    if (!o.quiet)
        printf("---------  --------  -----  ----\n%9llu  %8llu  %5s  %ld file%s\n",
               (unsigned long long)total, (unsigned long long)stored,
               ratio_text(total, stored).text, files, files == 1 ? "" : "s");
    fflush(stdout);
    // Names are listed as they are (escaped); only damage is reported.
    if (damaged < walk.entries.size()) {
        const EntryInfo& e = walk.entries[damaged];
        damage_line((long)damaged + 1, &e.header, e.damage_at, e.damage);
        return STATUS_FAILED;
    }
    if (walk.stop) {
        report_container_fault(walk, false);
        return STATUS_FAILED;
    }
    return STATUS_DONE;
}

static int test_entries(const Options& o, int64_t file_size)
{
    Walk walk;
    walk_container(file_size, true, nullptr, &walk);
    bool checked = walk.record == CHECK_RECORD_SOUND;
    int status = STATUS_DONE;
    std::vector<bool> used(o.names.size());
    for (size_t i = 0; i < walk.entries.size(); i++) {
        const EntryInfo& e = walk.entries[i];
        if (is_terminator(&e.header) || !selected(o, e.header.name, &used))
            continue;
        char buf[ESCAPED_NAME_MAX];
        shown_name(&e.header, buf);
        const char* fault = e.unsafe ? e.unsafe : e.damage;
        int64_t at = e.unsafe ? e.offset : e.damage_at;
        if (!fault && checked && walk.mismatch == (long)i) {
            fault = CHECK_ENTRY_MISMATCH_TEXT;
            at = e.offset;
        }
        if (fault) {
            printf("    testing: %-19s  %s at byte offset %lld\n", buf, fault, (long long)at);
            status = STATUS_FAILED;
        } else if (!o.quiet) {
            printf("    testing: %-19s  OK%s\n", buf, checked ? ", checksum verified" : "");
        }
    }
    fflush(stdout);
    for (size_t i = 0; i < used.size(); i++)
        if (!used[i]) {
            say("%s: no entry of that name in %s", o.names[i], file_name);
            status = STATUS_FAILED;
        }
    if (report_container_fault(walk, false))
        status = STATUS_FAILED;
    if (status == STATUS_DONE && !o.quiet) {
        if (walk.record == CHECK_RECORD_NONE)
            printf("%s carries no checksums.\n", file_name);
        printf("No errors detected in %s.\n", file_name);
    }
    return status;
}

// ---- writing files -----------------------------------------------------------

// Extraction writes while it checks: each selected entry is expanded into a
// file of its own in a temporary directory inside DIR, DIR/.hlvunpack-PID,
// as the walk reads it. Only when the whole file has passed the check are
// the files moved to their names; on damage, on a failure and on SIGINT,
// SIGTERM or SIGHUP they are removed, with the temporary directory and the
// directories made for DIR, so that a damaged file leaves nothing behind.
// The file being written is made beside its number in the temporary
// directory and renamed to it when complete (the temporary-file module,
// whose signal handling removes it and then calls the handler here); the
// handler here works from these fixed buffers alone.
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

// Called by the temporary-file module's handler once it has removed the
// file being written; the signal then ends the program.
static void remove_temporaries_and_end(int sig)
{
    remove_temporaries();
    signal(sig, SIG_DFL);
    raise(sig);
}

static void guard_signals()
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int sig : signals) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue; // ignored when we started (nohup): stays ignored
        struct sigaction act {};
        act.sa_handler = remove_temporaries_and_end;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    temp_guard_start();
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
// without regard to case. Memory stays flat: two bit sets, and a table of
// NAME_INDEX_SLOTS names that is touched only as names are kept; when it is
// full, a lookup that finds nothing there reads DIR again.
enum {
    NAME_FILTER_BITS = 1 << 20,  // each bit set 128 KiB
    NAME_INDEX_SLOTS = 1 << 16,
    NAME_INDEX_LIMIT = NAME_INDEX_SLOTS / 4 * 3, // names kept before it counts as full
};
static_assert((NAME_INDEX_SLOTS & (NAME_INDEX_SLOTS - 1)) == 0, "a power of two");

static unsigned char entry_folds[NAME_FILTER_BITS / 8];    // hashes of the selected entries
static unsigned char repeated_folds[NAME_FILTER_BITS / 8]; // hashes met more than once
static char name_index[NAME_INDEX_SLOTS][ENTRY_NAME_FIELD];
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

// Two bits of a bit set for one hash.
static bool filter_has(const unsigned char* set, uint64_t h)
{
    unsigned a = (unsigned)(h % NAME_FILTER_BITS), b = (unsigned)((h >> 32) % NAME_FILTER_BITS);
    return (set[a / 8] >> (a % 8) & 1) && (set[b / 8] >> (b % 8) & 1);
}

static void filter_add(unsigned char* set, uint64_t h)
{
    unsigned a = (unsigned)(h % NAME_FILTER_BITS), b = (unsigned)((h >> 32) % NAME_FILTER_BITS);
    set[a / 8] = (unsigned char)(set[a / 8] | 1u << (a % 8));
    set[b / 8] = (unsigned char)(set[b / 8] | 1u << (b % 8));
}

// Notes a selected entry's name before DIR is read.
static void note_entry_name(const char* name)
{
    uint64_t h = fold_hash(name, strlen(name));
    if (filter_has(entry_folds, h))
        filter_add(repeated_folds, h);
    filter_add(entry_folds, h);
}

// The slot of the name that equals name[0..n) without regard to case, or
// the empty slot where it goes.
static char* index_slot(const char* name, size_t n)
{
    size_t i = (size_t)fold_hash(name, n) & (NAME_INDEX_SLOTS - 1);
    for (;; i = (i + 1) & (NAME_INDEX_SLOTS - 1)) {
        char* slot = name_index[i];
        if (!*slot || (strlen(slot) == n && dos_equal_n(slot, name, n)))
            return slot;
    }
}

// Keeps name[0..n) (at most ENTRY_NAME_MAX bytes), unless a lower one of
// the same letters is kept; false when the table is full.
static bool index_name(const char* name, size_t n)
{
    char* slot = index_slot(name, n);
    if (*slot) {
        if (dos_match_wins(name, n, slot, n, slot, true))
            memcpy(slot, name, n);
        return true;
    }
    if (name_index_count >= NAME_INDEX_LIMIT)
        return false;
    memcpy(slot, name, n);
    slot[n] = 0;
    name_index_count++;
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
    char* slot = index_slot(name, n);
    if (*slot) {
        strcpy(found, slot);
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

// One entry to extract, as the walk wrote it.
struct Pending {
    size_t index;        // in the walk
    long temp = -1;      // its temporary file's number, or -1
    const char* failure = nullptr; // why it could not be written
    int error = 0;
    bool no_room = false; // refused before writing: `size` bytes, `free_bytes` free
    uint64_t size = 0, free_bytes = 0;
};

struct Extraction {
    const Options* options;
    std::vector<bool>* used;
    std::vector<Pending> pending;
    bool failed_dirs = false; // DIR or the temporary directory could not be made
    bool refused = false;     // an entry did not fit: nothing more is written
};

// ---- room for the files ------------------------------------------------------

// Before an entry is written, its expansion is counted on a second stream
// of FILE (the walk's own stream is summing its CRC) and compared with the
// free space in DIR, which already holds the entries written before it: an
// entry that does not fit is refused before any byte of it is written, as
// the installer refuses it, and nothing else is written after it.
static BinStream sizing;

// The expanded size of the payload of `e` (its whole header read), as
// counted; 0 for a stream that does not expand (the walk reports it).
static uint64_t counted_size(const EntryInfo& e)
{
    if (!stream_seek_absolute(&sizing, e.offset + ENTRY_HEADER_SIZE))
        return 0;
    stream_set_limit(&sizing, e.header.stored_size);
    ExpandResult result = expand_pairs(&sizing, nullptr);
    stream_set_limit(&sizing, -1);
    return result.fault == EXPAND_OK ? result.written : 0;
}

// True when the entry `e` fits into the free space of `dir`; else its size
// and the free bytes in `p`.
static bool entry_fits(const char* dir, const EntryInfo& e, Pending* p)
{
    struct statvfs fs;
    uint64_t size = counted_size(e);
    if (size == 0 || statvfs(dir, &fs) != 0)
        return true; // the write itself then reports what goes wrong
    uint64_t free_bytes = (uint64_t)fs.f_bavail * fs.f_frsize;
    if (size <= free_bytes)
        return true;
    p->no_room = true;
    p->size = size;
    p->free_bytes = free_bytes;
    return false;
}

static BinStream* extraction_output(Extraction* x, size_t index, const EntryInfo& e)
{
    if (!selected(*x->options, e.header.name, x->used))
        return nullptr;
    note_entry_name(e.header.name);
    x->pending.push_back(Pending{index});
    Pending& p = x->pending.back();
    if (x->failed_dirs) {
        p.failure = "the directory could not be made";
        return nullptr;
    }
    if (!temp_dir_made) {
        if (!make_dirs(x->options->dir)) {
            say("%s: %s", x->options->dir, strerror(errno));
            x->failed_dirs = true;
            p.failure = "the directory could not be made";
            return nullptr;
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
            p.failure = "the directory could not be made";
            return nullptr;
        }
    }
    if (x->refused)
        return nullptr; // the extraction has failed: nothing more is written
    if (!entry_fits(temp_dir, e, &p)) {
        x->refused = !x->options->salvage; // a salvage goes on with the others
        return nullptr;
    }
    char path[PATH_BYTES];
    long number = temp_count;
    temp_count = temp_count + 1;
    if (!temp_file_path(path, number) ||
        !stream_open_write_fd(&output, temp_create(TEMP_ENTRY, path, TEMP_BESIDE))) {
        p.failure = "its temporary file could not be made";
        p.error = output.error;
        return nullptr;
    }
    p.temp = number;
    return &output;
}

static void extraction_done(Extraction* x, size_t index, bool written)
{
    Pending& p = x->pending.back();
    (void)index;
    bool closed = stream_close(&output);
    char path[PATH_BYTES];
    if (written && closed && temp_file_path(path, p.temp) && temp_commit(TEMP_ENTRY, path))
        return;
    int error = written && closed ? errno : output.error;
    temp_remove(TEMP_ENTRY);
    p.temp = -1;
    if (!written && error == 0)
        return; // a damaged stream: the walk tells it
    p.failure = "it could not be written";
    p.error = error;
}

// Moves one written entry to its name in DIR, by the rules for existing
// files; false when it was not done.
static bool commit_entry(const Options& o, const EntryInfo& e, const Pending& p)
{
    char name[ENTRY_NAME_FIELD];
    strcpy(name, e.header.name);
    if (o.lower)
        for (char* c = name; *c; c++)
            if (*c >= 'A' && *c <= 'Z')
                *c = (char)(*c - 'A' + 'a');
    char shown[ESCAPED_NAME_MAX];
    escape_name(name, strlen(name), shown, sizeof shown);
    if (p.no_room) {
        say("%s: not extracted: " NO_ROOM_REASON_FORMAT, shown, (unsigned long long)p.size,
            o.dir, (unsigned long long)p.free_bytes);
        return false;
    }
    if (p.failure) {
        if (p.error)
            say("%s: not extracted: %s: %s", shown, p.failure, file_error_text(p.error));
        else
            say("%s: not extracted: %s", shown, p.failure);
        return false;
    }
    char temp[PATH_BYTES], final_path[PATH_BYTES], on_disk[ENTRY_NAME_FIELD];
    bool exists = find_existing(o.dir, name, on_disk);
    if (!exists && errno) {
        say("%s: not extracted: %s cannot be read: %s", shown, o.dir, strerror(errno));
        return false; // its temporary file goes with the others
    }
    if (!temp_file_path(temp, p.temp) || !join_path(final_path, o.dir, exists ? on_disk : name)) {
        say("%s: not extracted: the path is too long", shown);
        return false;
    }
    struct stat st;
    if (exists && lstat(final_path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            unlink(temp);
            say("%s: not extracted: a directory of that name is in the way", shown);
            return false;
        }
        if (!S_ISLNK(st.st_mode) && same_content(temp, final_path)) {
            unlink(temp);
            if (!o.quiet)
                printf("  unchanged: %s\n", shown);
            return true;
        }
        if (o.existing != EXISTING_REPLACE) {
            unlink(temp);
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
    if (rename(temp, final_path) != 0) {
        int error = errno;
        unlink(temp);
        say("%s: not extracted: %s", shown, strerror(error));
        return false;
    }
    if (!exists)
        note_made_name(name);
    if (!o.quiet)
        printf("  extracting: %s\n", shown);
    return true;
}

// Expands the payload of `e` (for -p, after the check) into `out`; the
// reason of a failure, else null.
static const char* expand_entry(const EntryInfo& e, BinStream* out)
{
    if (!stream_seek_absolute(&container, e.offset + ENTRY_HEADER_SIZE))
        return container_fault_text(CONTAINER_READ_ERROR);
    int64_t stopped;
    ExpandResult result = expand_payload(&e.header, out, &stopped);
    return result.fault == EXPAND_OK ? nullptr : expand_fault_text(result.fault);
}

// ---- extraction ----------------------------------------------------------------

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

// -p: the check first, then the selected entries to standard output.
static int pipe_entries(const Options& o, int64_t file_size)
{
    Walk walk;
    walk_container(file_size, false, nullptr, &walk);
    if (report_first_fault(walk))
        return STATUS_FAILED;
    std::vector<bool> used(o.names.size());
    stream_open_write_fd(&output, 1);
    for (const EntryInfo& e : walk.entries) {
        if (is_terminator(&e.header) || !selected(o, e.header.name, &used))
            continue;
        const char* failure = expand_entry(e, &output);
        if (!failure && !stream_flush(&output))
            failure = strerror(output.error);
        if (failure) {
            char buf[ESCAPED_NAME_MAX];
            say("%s: %s", shown_name(&e.header, buf), failure);
            return STATUS_FAILED;
        }
    }
    return report_unmatched(o, used);
}

static int extract_entries(const Options& o, int64_t file_size)
{
    std::vector<bool> used(o.names.size());
    Extraction x{&o, &used, {}};
    guard_signals();
    Walk walk;
    walk_container(file_size, o.salvage, &x, &walk);
    if (!o.salvage && (x.refused || report_first_fault(walk))) {
        for (const Pending& p : x.pending)
            if (p.no_room)
                commit_entry(o, walk.entries[p.index], p); // names it with its reason
        temporaries_removed();
        return STATUS_FAILED;
    }
    int status = STATUS_DONE;
    size_t next = 0;
    for (size_t i = 0; i < walk.entries.size(); i++) {
        const EntryInfo& e = walk.entries[i];
        const Pending* p = next < x.pending.size() && x.pending[next].index == i
                               ? &x.pending[next++]
                               : nullptr;
        if (is_terminator(&e.header))
            continue;
        if (e.unsafe || e.damage) {
            if (!selected(o, e.header.name, &used))
                continue;
            char buf[ESCAPED_NAME_MAX];
            say("%s: not extracted: %s at byte offset %lld", shown_name(&e.header, buf),
                e.unsafe ? e.unsafe : e.damage, (long long)(e.unsafe ? e.offset : e.damage_at));
            status = STATUS_FAILED;
            continue;
        }
        if (p && !commit_entry(o, e, *p))
            status = STATUS_FAILED;
    }
    // The temporary directory, and DIR when nothing went there.
    if (!temporaries_removed())
        status = STATUS_FAILED;
    if (o.salvage && report_container_fault(walk, false))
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

static Options parse_arguments(int argc, char** argv)
{
    Options o;
    bool mode_given = false, existing_given = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(a, "--help") == 0) {
            fputs(USAGE, stdout);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        }
        if (strcmp(a, "--version") == 0) {
            printf("hlvunpack %s\n", HLV_VERSION);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        }
        if (strcmp(a, "--salvage") == 0) {
            o.salvage = true;
            continue;
        }
        if (a[1] == '-')
            usage_error("unknown option %s", a);
        for (const char* p = a + 1; *p; p++) {
            Mode m = MODE_EXTRACT;
            Existing x = EXISTING_REFUSE;
            switch (*p) {
            case 'l': m = MODE_LIST; break;
            case 't': m = MODE_TEST; break;
            case 'p': m = MODE_PIPE; break;
            case 'o': x = EXISTING_REPLACE; break;
            case 'n': x = EXISTING_KEEP; break;
            case 'L': o.lower = true; continue;
            case 'q': o.quiet = true; continue;
            case 'd':
                if (p[1]) {
                    o.dir = p + 1;
                } else if (i + 1 < argc) {
                    o.dir = argv[++i];
                } else {
                    usage_error("%s needs a directory", "-d");
                }
                p = " "; // the rest of the word was the directory
                goto next_word;
            default: {
                char bad[3] = {'-', *p, 0};
                usage_error("unknown option %s", bad);
            }
            }
            if (m != MODE_EXTRACT) {
                if (mode_given && o.mode != m)
                    usage_error("%s: choose one of -l, -t and -p", a);
                o.mode = m;
                mode_given = true;
            } else {
                if (existing_given && o.existing != x)
                    usage_error("%s: choose one of -o and -n", a);
                o.existing = x;
                existing_given = true;
            }
        }
    next_word:;
    }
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
    make_crc_tables();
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
    int64_t file_size = stream_file_size(&container);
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
    case MODE_LIST: status = list_entries(o, file_size); break;
    case MODE_TEST: status = test_entries(o, file_size); break;
    case MODE_PIPE: status = pipe_entries(o, file_size); break;
    default: status = extract_entries(o, file_size); break;
    }
    stream_close(&container);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        say("standard output: %s", strerror(errno));
        status = STATUS_FAILED;
    }
    return status;
}
