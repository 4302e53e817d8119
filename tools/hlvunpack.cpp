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
// Extraction (the default) and -p first check the whole file as the
// installer does: every header, every name (the installer's rule), every
// stream expanded to nowhere and, when the file carries a check record,
// every entry's CRC. A damaged file writes nothing, DIR included. Each
// entry is then expanded into a temporary file beside its final name and
// renamed over it when complete; the temporary file is removed on failure
// and on SIGINT, SIGTERM and SIGHUP, so nothing partial is left. An
// existing file of the same name (any case) is compared, never written
// through: same content is left ("unchanged"), other content (a symbolic
// link included) is kept and refused, unless -o (replaced) or -n (kept).
// --salvage skips the check and extracts every entry that expands cleanly;
// it checks streams, not CRCs.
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
#include <unistd.h>

#include <vector>

#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "container/names.h"
#include "platform/streams.h"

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
    char buf[ESCAPED_NAME_MAX];
    if (header && header->name[0])
        fprintf(stderr, "%s is damaged: entry %ld (%s) at byte offset %lld: %s\n", file_name,
                entry_number, shown_name(header, buf), (long long)offset, reason);
    else
        fprintf(stderr, "%s is damaged: entry %ld at byte offset %lld: %s\n", file_name,
                entry_number, (long long)offset, reason);
}

// ---- the walk --------------------------------------------------------------

// Reads one entry from the stream's position: its header, its name, and its
// payload expanded to nowhere (counted), with the CRC of both. Returns false
// when the container itself is damaged (the walk cannot go on), with
// walk->stop set; a damaged stream or an unsafe name is the entry's fault,
// and the stream then stands at the next header.
static bool walk_entry(int64_t file_size, Walk* walk)
{
    EntryInfo e{};
    e.offset = stream_tell(&container);
    stream_sum_start(&container, crc32_update);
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
    stream_set_limit(&container, e.header.stored_size);
    ExpandResult result = expand_pairs(&container, nullptr);
    int64_t stopped = stream_tell(&container);
    stream_set_limit(&container, -1);
    if (result.fault == EXPAND_OK && stopped != payload + e.header.stored_size)
        result.fault = EXPAND_READ_ERROR;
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

// Walks the whole container; `go_on` lets the walk pass a damaged stream
// (the test, the salvage), else it ends at the first fault.
static void walk_container(int64_t file_size, bool go_on, Walk* walk)
{
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    while (walk_entry(file_size, walk))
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
    walk_container(file_size, false, &walk);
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
    walk_container(file_size, true, &walk);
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

// The temporary file being written, removed by the signal handler.
static char temp_path[PATH_BYTES];
static volatile sig_atomic_t temp_in_use;

static void remove_temp_and_end(int sig)
{
    if (temp_in_use)
        unlink(temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

static void guard_signals()
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : signals) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue; // ignored when we started (nohup): stays ignored
        struct sigaction act {};
        act.sa_handler = remove_temp_and_end;
        sigemptyset(&act.sa_mask);
        for (int other : signals)
            sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
}

static bool join_path(char* out, const char* dir, const char* name)
{
    int n = snprintf(out, PATH_BYTES, "%s/%s", dir, name);
    return n > 0 && n < PATH_BYTES;
}

// Creates DIR and its parents.
static bool make_dirs(const char* dir)
{
    char path[PATH_BYTES];
    if (strlen(dir) >= sizeof path) {
        errno = ENAMETOOLONG;
        return false;
    }
    strcpy(path, dir);
    for (char* p = path + 1;; p++) {
        if (*p != '/' && *p)
            continue;
        char c = *p;
        *p = 0;
        if (mkdir(path, 0777) != 0 && errno != EEXIST)
            return false;
        *p = c;
        if (!c)
            break;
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

// The name on disk in `dir` that equals `name` without regard to case (an
// exact match first); false when there is none.
static bool find_existing(const char* dir, const char* name, char* found)
{
    struct stat st;
    char path[PATH_BYTES];
    if (join_path(path, dir, name) && lstat(path, &st) == 0) {
        strcpy(found, name);
        return true;
    }
    DIR* d = opendir(dir);
    if (!d)
        return false;
    bool any = false;
    while (struct dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name) == 0 && strlen(e->d_name) <= ENTRY_NAME_MAX) {
            strcpy(found, e->d_name);
            any = true;
            break;
        }
    closedir(d);
    return any;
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

// A write stream on an open descriptor (standard output for -p).
static void stream_on_descriptor(BinStream* s, int fd)
{
    memset((void*)s, 0, offsetof(BinStream, buf));
    s->fd = fd;
    s->mode = STREAM_WRITE;
    s->limit = -1;
}

// Expands the payload of `e` (the container stands at its header) into
// `out`; the reason of a failure, else null. The CRC is compared with the
// one of the check, so a file changed between the two reads is noticed.
static const char* expand_entry(const EntryInfo& e, BinStream* out)
{
    stream_sum_start(&container, nullptr);
    if (!stream_seek_absolute(&container, e.offset))
        return container_fault_text(CONTAINER_READ_ERROR);
    stream_sum_start(&container, crc32_update);
    EntryHeader header;
    if (read_entry_header(&container, &header) != CONTAINER_OK)
        return container_fault_text(CONTAINER_READ_ERROR);
    stream_set_limit(&container, header.stored_size);
    ExpandResult result = expand_pairs(&container, out);
    stream_set_limit(&container, -1);
    uint32_t crc = stream_sum_value(&container);
    stream_sum_start(&container, nullptr);
    if (result.fault != EXPAND_OK)
        return expand_fault_text(result.fault);
    if (crc != e.crc)
        return "the file changed while it was read";
    return nullptr;
}

// Extracts one entry into DIR; false when it was not done.
static bool extract_one(const Options& o, const EntryInfo& e)
{
    char name[ENTRY_NAME_FIELD];
    strcpy(name, e.header.name);
    if (o.lower)
        for (char* p = name; *p; p++)
            if (*p >= 'A' && *p <= 'Z')
                *p = (char)(*p - 'A' + 'a');
    char shown[ESCAPED_NAME_MAX];
    escape_name(name, strlen(name), shown, sizeof shown);

    char on_disk[ENTRY_NAME_FIELD];
    bool exists = find_existing(o.dir, name, on_disk);
    const char* target = exists ? on_disk : name;
    char final_path[PATH_BYTES];
    char temp_name[ENTRY_NAME_FIELD + 32];
    snprintf(temp_name, sizeof temp_name, ".%s.%ld.hlvunpack", name, (long)getpid());
    if (!join_path(final_path, o.dir, target) || !join_path(temp_path, o.dir, temp_name)) {
        say("%s: not extracted: the path is too long", shown);
        return false;
    }
    struct stat st;
    if (exists && lstat(final_path, &st) == 0 && S_ISDIR(st.st_mode)) {
        say("%s: not extracted: a directory of that name is in the way", shown);
        return false;
    }

    temp_in_use = 1;
    const char* failure = nullptr;
    if (!stream_open_write(&output, temp_path, CREATE_NO_FOLLOW)) {
        temp_in_use = 0;
        say("%s: not extracted: %s: %s", shown, temp_path, strerror(output.error));
        return false;
    }
    failure = expand_entry(e, &output);
    bool closed = stream_close(&output);
    if (!failure && !closed)
        failure = strerror(output.error);
    if (failure) {
        unlink(temp_path);
        temp_in_use = 0;
        say("%s: not extracted: %s", shown, failure);
        return false;
    }

    if (exists) {
        bool link = lstat(final_path, &st) == 0 && S_ISLNK(st.st_mode);
        if (!link && same_content(temp_path, final_path)) {
            unlink(temp_path);
            temp_in_use = 0;
            if (!o.quiet)
                printf("  unchanged: %s\n", shown);
            return true;
        }
        if (o.existing != EXISTING_REPLACE) {
            unlink(temp_path);
            temp_in_use = 0;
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
        temp_in_use = 0;
        say("%s: not extracted: %s", shown, strerror(error));
        return false;
    }
    temp_in_use = 0;
    if (!o.quiet)
        printf("  extracting: %s\n", shown);
    return true;
}

// ---- extraction ----------------------------------------------------------------

static int extract_entries(const Options& o, int64_t file_size)
{
    Walk walk;
    walk_container(file_size, o.salvage, &walk);
    int status = STATUS_DONE;
    if (!o.salvage && report_first_fault(walk))
        return STATUS_FAILED;

    std::vector<bool> used(o.names.size());
    std::vector<const EntryInfo*> chosen;
    for (size_t i = 0; i < walk.entries.size(); i++) {
        const EntryInfo& e = walk.entries[i];
        if (is_terminator(&e.header) || !selected(o, e.header.name, &used))
            continue;
        if (e.unsafe || e.damage) {
            char buf[ESCAPED_NAME_MAX];
            say("%s: not extracted: %s at byte offset %lld", shown_name(&e.header, buf),
                e.unsafe ? e.unsafe : e.damage, (long long)(e.unsafe ? e.offset : e.damage_at));
            status = STATUS_FAILED;
            continue;
        }
        chosen.push_back(&e);
    }
    if (o.salvage && report_container_fault(walk, false))
        status = STATUS_FAILED;
    for (size_t i = 0; i < used.size(); i++)
        if (!used[i]) {
            say("%s: no entry of that name in %s", o.names[i], file_name);
            status = STATUS_FAILED;
        }

    if (o.mode == MODE_PIPE) {
        stream_on_descriptor(&output, 1);
        for (const EntryInfo* e : chosen) {
            const char* failure = expand_entry(*e, &output);
            if (!failure && !stream_flush(&output))
                failure = strerror(output.error);
            if (failure) {
                char buf[ESCAPED_NAME_MAX];
                say("%s: %s", shown_name(&e->header, buf), failure);
                return STATUS_FAILED;
            }
        }
        return status;
    }

    if (!chosen.empty() && !make_dirs(o.dir)) {
        say("%s: %s", o.dir, strerror(errno));
        return STATUS_FAILED;
    }
    guard_signals();
    for (const EntryInfo* e : chosen)
        if (!extract_one(o, *e))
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
    file_name = o.file;
    if (!stream_open_read(&container, o.file)) {
        say("%s: %s", o.file, strerror(container.error));
        return STATUS_FAILED;
    }
    struct stat st;
    if (fstat(container.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        say("%s: not a regular file", o.file);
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
            say("%s: %s", o.file, strerror(container.error));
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
    default: status = extract_entries(o, file_size); break;
    }
    stream_close(&container);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        say("standard output: %s", strerror(errno));
        status = STATUS_FAILED;
    }
    return status;
}
