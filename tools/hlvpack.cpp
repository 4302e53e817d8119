// hlvpack: writes an installer file from a program and the files it carries.
//
//   hlvpack -o OUT [-f] [-U] [-v] [--stub PROGRAM] [--no-checksums] FILE...
//   hlvpack --help | --version
//
// PROGRAM is by default the stub hlvinstl-stub: the one beside hlvpack (in
// a build directory), else the installed one, HLV_STUB_FROM_BINDIR from
// hlvpack's directory (PREFIX/lib/hlvinstl/hlvinstl-stub).
//
// Byte layout of OUT:
//   0 .. 41144       PROGRAM, then zero
//                    bytes up to CONTAINER_OFFSET
//   then per FILE    a 24-byte header: the base name, zero bytes behind it
//                    up to offset 15, the byte 01 at offsets 16 to 19 when
//                    the name is at most 15 bytes (zero bytes otherwise),
//                    stored_size as 32-bit little-endian; then the payload,
//                    the file compressed by byte pair encoding
//   then             a terminator header: the last name again, size -1
//   last             unless --no-checksums, the check record (its layout in
//                    container/checksum.h): "HLVCHK02", the entry count, the
//                    CRC-32 of each entry's header and payload, that of the
//                    terminator, that of the record itself, and the footer
//                    ("HLVCHK02", the count, the record's file offset); each
//                    entry's CRC is taken of the bytes read back from OUT
//
// Memory is fixed whatever the sizes: each FILE is read and compressed block
// by block through a buffer of IN_BUFFER_SIZE bytes and written through one
// of OUT_BUFFER_SIZE; its header is written first with a size of zero and
// again, in place, once the payload is complete. The program is read up to one byte past CONTAINER_OFFSET.
//
// Refused, with a message and status 1, before OUT is touched: a base name
// longer than ENTRY_NAME_MAX bytes or one the installer would refuse, a
// FILE that is a directory, a
// program longer than CONTAINER_OFFSET bytes or one that begins with
// neither an ELF header (7F 'E' 'L' 'F') nor an MZ header ('M' 'Z'), an
// OUT that exists and is not a regular file (a directory, device, FIFO or
// socket), a symbolic link OUT to nothing, an OUT that is the same file
// (device and inode) as the program or a FILE, and, unless -f is given, an
// existing OUT that is no installer file (see is_installer_file), so that
// arguments given in the wrong order never replace a user's file. A
// symbolic link OUT is followed: the file it names gets
// the installer and the link stays. A wrong command line is status 2. A file that cannot be read, a payload
// too large for stored_size, a regular file whose size or modification
// time changed while it was read, and a failed write (one past the file
// size limit included) end the run with status 1 too. OUT is written under a
// temporary name beside it and renamed at the end, so it is either complete
// or not there at all; the temporary file is removed on every failure, and
// when SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE or a crash ends the run.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "compress.h"
#include "container/checksum.h"
#include "container/container.h"
#include "dos/dos_text.h"
#include "os/tempfile.h"
#include "os/write_all.h"
#include "package/entries.h"
#include "package/names.h"

#ifndef HLV_VERSION
#define HLV_VERSION "1.0.0"
#endif
#ifndef HLV_STUB_NAME
#define HLV_STUB_NAME "hlvinstl-stub"
#endif
#ifndef HLV_STUB_FROM_BINDIR
#define HLV_STUB_FROM_BINDIR "../lib/hlvinstl/hlvinstl-stub"
#endif

enum {
    NAME_ONES_FROM = 16, // the 01 bytes of a header's name field start here
    STORED_SIZE_MAX = 0x7FFFFFFF,
    IN_BUFFER_SIZE = 256 * 1024,
    OUT_BUFFER_SIZE = 256 * 1024,
    STATUS_FAILED = 1,
    STATUS_USAGE = 2,
    // A DOS short name: at most 8 characters, then a dot and at most 3.
    SHORT_BASE_MAX = 8,
    SHORT_EXTENSION_MAX = 3,
};

// The usage text, with the container's offset for its %d.
static const char USAGE[] =
    "usage: hlvpack -o OUT [-f] [-U] [-v] [--stub PROGRAM] [--no-checksums] FILE...\n"
    "       hlvpack --help | --version\n"
    "Writes the installer OUT: PROGRAM, padded with zero bytes to %d bytes,\n"
    "then each FILE compressed by byte pair encoding under its base name, in\n"
    "the order given, then a record of CRC-32 checksums (left out with\n"
    "--no-checksums). PROGRAM is by default the stub, the installer program\n"
    "built to fit in front of the container: " HLV_STUB_NAME " beside hlvpack, else\n"
    "the installed one, " HLV_STUB_FROM_BINDIR " from hlvpack's\n"
    "directory. The hlvinstl that users run is larger and does not fit.\n"
    "Only names holding .SC1 or .STN in capitals are placed by the installer.\n"
    "  -f, --force       replace OUT even when it is no installer file\n"
    "  -U, --upper-case  store the names in capitals, as DOS names are\n"
    "  -v, --verbose     a line per file packed: its name, size and stored size\n";

__attribute__((format(printf, 1, 2))) static void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("hlvpack: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// What one run packs, filled in by its steps in turn.
struct Job {
    const char* out_path;    // OUT as given
    const char* stub_path;   // PROGRAM, or the default stub once found
    bool checksums;
    bool force;              // -f: replace an existing OUT of any content
    bool upper;              // -U: entry names in capitals
    bool verbose;            // -v: a line per file packed
    char** files;
    int file_count;
    char target[HOST_PATH_SIZE]; // the file written: OUT, or what a link OUT names
    bool out_exists;
    struct stat out_st;          // OUT's status when it exists
    char stub_found[HOST_PATH_SIZE];
    size_t stub_size;
};

// One byte more than fits tells a stub too long, whatever it is.
static unsigned char stub[CONTAINER_OFFSET + 1];

static bool parse_options(int argc, char** argv, Job* job, int* status);
static bool check_names(const Job* job);
static bool check_out(Job* job);
static bool read_stub(Job* job);
static bool check_replace(const Job* job);
static bool write_out(const Job* job);

// A run, step by step: the command line, the entry names, OUT and the files
// read, the stub, that an existing OUT may be replaced, then the installer
// written. Each step that fails has said why; status 1 then (2 for the
// command line).
int main(int argc, char** argv)
{
    static Job job;
    int status;
    if (!parse_options(argc, argv, &job, &status))
        return status;
    if (!check_names(&job) || !check_out(&job) || !read_stub(&job) || !check_replace(&job) ||
        !write_out(&job))
        return STATUS_FAILED;
    // The lines of -v, whose installer is whole all the same.
    if (job.verbose && (fflush(stdout) != 0 || ferror(stdout))) {
        fail("standard output: %s", strerror(errno ? errno : EIO));
        return STATUS_FAILED;
    }
    return 0;
}

// The marks by which the installer places a file (as a scenery or a
// situation file); it looks for them in capitals only.
// Warns when `name` holds a placement mark (package/entries.h) in another
// letter case: the installer will not take it for the mark. The file is
// packed all the same.
static void warn_mark_case(const char* file, const char* name)
{
    for (const PlacedKind& kind : PLACED_KINDS) {
        const char* mark = kind.mark;
        const size_t length = strlen(mark);
        for (const char* p = name; strlen(p) >= length; p++) {
            if (dos_equal_n(p, mark, length) && strncmp(p, mark, length) != 0) {
                fprintf(stderr, "hlvpack: warning: %s: the name holds \"%.*s\", which the installer "
                        "does not take for %s: it places only names holding .SC1 or .STN in "
                        "capitals (-U stores the names so); packed all the same\n", file,
                        (int)length, p, mark);
                break;
            }
        }
    }
}

// Warns when `name` is no DOS short name (8.3): DOSBox, and so the
// simulator, shows such a file only under an alias of its own making. The
// file is packed all the same.
static void warn_not_short(const char* file, const char* name)
{
    static const char NOT_IN_SHORT_NAMES[] = "+,;=[]";
    const char* dot = strchr(name, '.');
    size_t base = dot ? (size_t)(dot - name) : strlen(name);
    size_t extension = dot ? strlen(dot + 1) : 0;
    bool short_name = base >= 1 && base <= SHORT_BASE_MAX && extension <= SHORT_EXTENSION_MAX &&
                      (!dot || !strchr(dot + 1, '.')) && !strpbrk(name, NOT_IN_SHORT_NAMES);
    if (!short_name)
        fprintf(stderr, "hlvpack: warning: %s: \"%s\" is no DOS 8.3 name (at most 8 "
                "characters, a dot and 3 more, none of + , ; = [ ]): DOSBox, and so the "
                "simulator, sees the file only under a short alias; packed all the same\n",
                file, name);
}

// At most `size` bytes of a file into `into`; false with errno when it
// cannot be read. *got is the number read, `size` when the file is longer.
static bool read_start(const char* path, unsigned char* into, size_t size, size_t* got)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    *got = 0;
    while (*got < size) {
        ssize_t n = read(fd, into + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        *got += (size_t)n;
    }
    close(fd);
    return true;
}

// The output file, written through one buffer. `offset` is where the next
// byte put goes in the file.
struct Output {
    int fd;
    const char* shown; // OUT as given, for messages
    unsigned char buf[OUT_BUFFER_SIZE];
    size_t used;
    uint64_t offset;
};

// False after a message.
static bool out_flush(Output* o)
{
    if (o->used > 0 && !write_all(o->fd, o->buf, o->used)) {
        fail("cannot write %s: %s", o->shown, strerror(errno));
        return false;
    }
    o->used = 0;
    return true;
}

static bool out_put(Output* o, const void* bytes, size_t count)
{
    const unsigned char* p = (const unsigned char*)bytes;
    while (count > 0) {
        if (o->used == sizeof o->buf && !out_flush(o))
            return false;
        size_t n = sizeof o->buf - o->used;
        if (n > count)
            n = count;
        memcpy(o->buf + o->used, p, n);
        o->used += n;
        o->offset += n;
        p += n;
        count -= n;
    }
    return true;
}

// Writes `count` bytes at `offset` of the file, behind what was flushed;
// false after a message.
static bool out_put_at(Output* o, const void* bytes, size_t count, uint64_t offset)
{
    const unsigned char* p = (const unsigned char*)bytes;
    while (count > 0) {
        ssize_t n = pwrite(o->fd, p, count, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("cannot write %s: %s", o->shown, n < 0 ? strerror(errno) : strerror(EIO));
            return false;
        }
        p += n;
        count -= (size_t)n;
        offset += (uint64_t)n;
    }
    return true;
}

static const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The entry name of the file `path` in `name` (ENTRY_NAME_SIZE bytes): its
// base name, in capitals with -U. The base name has been checked to fit.
static const char* entry_name(const char* path, bool upper, char* name)
{
    const char* base = base_name(path);
    size_t len = strlen(base);
    for (size_t i = 0; i <= len; i++)
        name[i] = upper ? dos_upper(base[i]) : base[i];
    return name;
}

// Null when the base name can stand in a header, else why not.
static const char* name_refusal(const char* name)
{
    if (strlen(name) > ENTRY_NAME_MAX)
        return "the name is longer than 19 bytes";
    return unsafe_name_reason(name);
}
static_assert(ENTRY_NAME_MAX == 19, "the refusal names the longest name");

static void make_header(const char* name, int32_t stored_size, unsigned char* h)
{
    size_t len = strlen(name);
    memset(h, 0, ENTRY_HEADER_SIZE);
    memcpy(h, name, len);
    if (len < NAME_ONES_FROM)
        memset(h + NAME_ONES_FROM, 1, (size_t)ENTRY_NAME_SIZE - NAME_ONES_FROM);
    uint32_t v = (uint32_t)stored_size;
    for (int i = 0; i < 4; i++)
        h[ENTRY_NAME_SIZE + i] = (unsigned char)(v >> (8 * i));
}

// The stub beside this program, else the installed one: the first of them
// that exists. False when neither does (or a path is too long).
static bool default_stub(char* path, size_t capacity)
{
    ssize_t n = readlink("/proc/self/exe", path, capacity - 1);
    if (n <= 0 || (size_t)n >= capacity - 1)
        return false;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash)
        return false;
    static const char* const PLACES[] = {HLV_STUB_NAME, HLV_STUB_FROM_BINDIR};
    for (const char* place : PLACES) {
        size_t dir = (size_t)(slash + 1 - path), len = strlen(place);
        if (dir + len + 1 > capacity)
            return false;
        memcpy(slash + 1, place, len + 1);
        if (access(path, F_OK) == 0)
            return true;
    }
    return false;
}

// The input of one FILE, read through a buffer that always holds the
// next BLOCK_BYTES_MAX bytes, or all that is left, so that a block can be
// cut off its front.
static unsigned char in_buf[IN_BUFFER_SIZE];
static_assert(IN_BUFFER_SIZE >= 2 * BLOCK_BYTES_MAX, "a refill reads at least one block");

// The CRC-32 of the header `header` and the `stored` payload bytes behind
// it at `header_at`, the payload read back from the output as it stands
// there (in_buf is free by then). False after a message.
static bool entry_crc(Output* o, const unsigned char* header, uint64_t header_at,
                      uint64_t stored, uint32_t* crc)
{
    *crc = crc32_update(0, header, ENTRY_HEADER_SIZE);
    uint64_t at = header_at + ENTRY_HEADER_SIZE;
    while (stored > 0) {
        size_t want = stored < sizeof in_buf ? (size_t)stored : sizeof in_buf;
        ssize_t n = pread(o->fd, in_buf, want, (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("cannot read back %s: %s", o->shown, n < 0 ? strerror(errno) : "it is short");
            return false;
        }
        *crc = crc32_update(*crc, in_buf, (size_t)n);
        at += (uint64_t)n;
        stored -= (uint64_t)n;
    }
    return true;
}

// Compresses the file `path` into the entry `name` at the end of the
// output: a header with a size of zero, the payload block by block, then
// the header again with its real size. With `crc` given, sets it to the
// entry's CRC. *size and *stored are the bytes read and written for it.
// False after a message.
static bool pack_file(Output* o, const char* path, const char* name, PairCompressor* c,
                      uint32_t* crc, uint64_t* size, uint64_t* stored_size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat before;
    if (fd < 0 || fstat(fd, &before) != 0) {
        fail("cannot read %s: %s", path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    unsigned char header[ENTRY_HEADER_SIZE];
    make_header(name, 0, header);
    uint64_t header_at = o->offset;
    if (!out_put(o, header, sizeof header)) {
        close(fd);
        return false;
    }
    unsigned char block[BLOCK_OUT_MAX];
    size_t start = 0, end = 0;
    bool at_end = false;
    uint64_t stored = 0, read_total = 0;
    for (;;) {
        if (end - start < BLOCK_BYTES_MAX && !at_end) {
            memmove(in_buf, in_buf + start, end - start);
            end -= start;
            start = 0;
            while (end < sizeof in_buf && !at_end) {
                ssize_t n = read(fd, in_buf + end, sizeof in_buf - end);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    fail("cannot read %s: %s", path, strerror(errno));
                    close(fd);
                    return false;
                }
                if (n == 0)
                    at_end = true;
                end += (size_t)n;
                read_total += (uint64_t)n;
            }
        }
        if (start == end)
            break;
        size_t n = block_length(in_buf + start, end - start);
        size_t packed = compress_block(c, in_buf + start, n, block);
        stored += packed;
        if (stored > STORED_SIZE_MAX) {
            fail("%s: %s", path, "compressed, it is too large for an entry (2 GiB at most)");
            close(fd);
            return false;
        }
        if (!out_put(o, block, packed)) {
            close(fd);
            return false;
        }
        start += n;
    }
    // A regular file whose size or modification time moved while it was
    // read gave an entry of neither version. (A FIFO's time moves with
    // every write into it: it has no version to keep.)
    struct stat after;
    if (fstat(fd, &after) != 0) {
        fail("cannot read %s: %s", path, strerror(errno));
        close(fd);
        return false;
    }
    close(fd);
    if (S_ISREG(before.st_mode) &&
        (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
        fail("%s: the file changed while it was read", path);
        return false;
    }
    make_header(name, (int32_t)stored, header);
    if (!out_flush(o) || !out_put_at(o, header, sizeof header, header_at))
        return false;
    *size = read_total;
    *stored_size = stored;
    return !crc || entry_crc(o, header, header_at, stored, crc);
}

static void put_le32(unsigned char* at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        at[i] = (unsigned char)(v >> (8 * i));
}

// Puts 4 bytes of the check record and continues its own CRC over them.
static bool put_record_word(Output* o, uint32_t v, uint32_t* own)
{
    unsigned char word[4];
    put_le32(word, v);
    *own = crc32_update(*own, word, sizeof word);
    return out_put(o, word, sizeof word);
}

// Writes the stub, the entries and the terminator, then the check record
// unless `checksums` is false; false after a message.
static bool write_installer(Output* o, const unsigned char* stub, size_t stub_size,
                            const Job* job, PairCompressor* compressor)
{
    char** files = job->files;
    int file_count = job->file_count;
    bool checksums = job->checksums;
    char name[ENTRY_NAME_SIZE];
    static const unsigned char zeros[4096] = {0};
    if (!out_put(o, stub, stub_size))
        return false;
    for (size_t left = CONTAINER_OFFSET - stub_size; left > 0;) {
        size_t n = left < sizeof zeros ? left : sizeof zeros;
        if (!out_put(o, zeros, n))
            return false;
        left -= n;
    }
    std::vector<uint32_t> crcs((size_t)file_count);
    for (int i = 0; i < file_count; i++) {
        uint64_t size, stored;
        entry_name(files[i], job->upper, name);
        if (!pack_file(o, files[i], name, compressor, checksums ? &crcs[(size_t)i] : nullptr,
                       &size, &stored))
            return false;
        // Each line as its file is done, so that a long run shows its way.
        if (job->verbose) {
            printf("  adding: %s (%llu bytes, stored in %llu)\n", name,
                   (unsigned long long)size, (unsigned long long)stored);
            fflush(stdout);
        }
    }
    unsigned char header[ENTRY_HEADER_SIZE];
    make_header(file_count > 0 ? entry_name(files[file_count - 1], job->upper, name) : "",
                TERMINATOR_STORED_SIZE, header);
    if (!out_put(o, header, sizeof header))
        return false;
    if (checksums) {
        uint64_t start = o->offset;
        uint32_t own = crc32_update(0, CHECK_MAGIC, CHECK_MAGIC_SIZE);
        if (!out_put(o, CHECK_MAGIC, CHECK_MAGIC_SIZE) ||
            !put_record_word(o, (uint32_t)file_count, &own))
            return false;
        for (uint32_t crc : crcs)
            if (!put_record_word(o, crc, &own))
                return false;
        if (!put_record_word(o, crc32_update(0, header, sizeof header), &own))
            return false;
        // The record's own CRC, then its footer: the magic, N and where
        // the record begins, so that it is found from the end too.
        unsigned char footer[4 + CHECK_FOOTER_SIZE];
        put_le32(footer, own);
        memcpy(footer + 4, CHECK_MAGIC, CHECK_MAGIC_SIZE);
        put_le32(footer + 4 + CHECK_MAGIC_SIZE, (uint32_t)file_count);
        put_le32(footer + 8 + CHECK_MAGIC_SIZE, (uint32_t)start);
        put_le32(footer + 12 + CHECK_MAGIC_SIZE, (uint32_t)(start >> 32));
        if (!out_put(o, footer, sizeof footer))
            return false;
    }
    return out_flush(o);
}

// The temporary output's slot in the temporary-file module, whose handler
// removes it when a signal ends the run.
enum { OUTPUT_SLOT = 0 };

// Signals of a crash, which remove the temporary output too.
static const int CRASH_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The ending signals (an ignored one stays ignored, as under nohup) and a
// crash remove the temporary output first; a file grown past the file
// size limit fails its write (EFBIG) instead of killing the run.
static void catch_signals()
{
    temp_guard_start();
    for (int sig : CRASH_SIGNALS)
        temp_guard_signal(sig);
}

// What kind of file a mode is, for a refusal.
static const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Where OUT is written: OUT itself, or the file a symbolic link OUT names
// (as cp writes through a link). OUT must be a regular file or not exist.
// On success *exists tells whether it exists and *st holds its status.
// False after a message.
static bool resolve_out(const char* out, char* target, size_t capacity, bool* exists,
                        struct stat* st)
{
    size_t len = strlen(out);
    if (len == 0) {
        fail("%s", "the output name is empty");
        return false;
    }
    if (len >= capacity) {
        fail("%s: %s", out, "the output name is too long");
        return false;
    }
    struct stat lst;
    if (lstat(out, &lst) != 0) {
        if (errno != ENOENT) {
            fail("cannot write %s: %s", out, strerror(errno));
            return false;
        }
        if (out[len - 1] == '/') {
            fail("%s: OUT ends in / and so names a directory; name a file", out);
            return false;
        }
        memcpy(target, out, len + 1);
        *exists = false;
        return true;
    }
    if (S_ISLNK(lst.st_mode)) {
        char resolved[HOST_PATH_SIZE];
        if (!realpath(out, resolved)) {
            if (errno == ENOENT)
                fail("%s: OUT is a symbolic link to a file that does not exist; not writing "
                     "through it",
                     out);
            else
                fail("cannot write %s: %s", out, strerror(errno));
            return false;
        }
        if (strlen(resolved) >= capacity) {
            fail("%s: %s", out, "the file the link names has too long a name");
            return false;
        }
        strcpy(target, resolved);
        if (stat(target, st) != 0) {
            fail("cannot write %s: %s", out, strerror(errno));
            return false;
        }
    } else {
        memcpy(target, out, len + 1);
        *st = lst;
    }
    if (!S_ISREG(st->st_mode)) {
        fail("%s: OUT is %s; it must be a regular file or not exist", out,
             file_kind(st->st_mode));
        return false;
    }
    *exists = true;
    return true;
}

// False after a message when `path` is the same file as the existing OUT.
static bool not_out(const char* path, const char* out, bool out_exists, const struct stat* out_st)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        fail("cannot read %s: %s", path, strerror(errno));
        return false;
    }
    if (out_exists && st.st_dev == out_st->st_dev && st.st_ino == out_st->st_ino) {
        fail("%s: is the same file as OUT %s; it would be replaced by the installer", path, out);
        return false;
    }
    return true;
}

// ---- the steps ----------------------------------------------------------------

// The status of a run that printed its help or version: 0 when it reached
// standard output.
static int printed_status()
{
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : STATUS_FAILED;
}

// A wrong command line: the reason, then the usage, status 2.
static bool usage_error(const char* word, int* status)
{
    if (word)
        fail("unknown or incomplete option %s", word);
    fprintf(stderr, USAGE, (int)CONTAINER_OFFSET);
    *status = STATUS_USAGE;
    return false;
}

// The command line into `job`; false with the run's *status when the run
// ends here (help, version, or a wrong command line with the usage).
//
// The options come in front of the files: the first word that is no
// option (or the one behind "--") is the first FILE, and every word from
// there on is a FILE, even one that begins with '-'. A lone "-" in front of
// the files is a wrong option, not a FILE, as it has always been.
static bool parse_options(int argc, char** argv, Job* job, int* status)
{
    enum { OPT_STUB = 256, OPT_NO_CHECKSUMS, OPT_VERSION };
    static const struct option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"stub", required_argument, nullptr, OPT_STUB},
        {"no-checksums", no_argument, nullptr, OPT_NO_CHECKSUMS},
        {"force", no_argument, nullptr, 'f'},
        {"upper-case", no_argument, nullptr, 'U'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    *job = Job{};
    job->checksums = true;
    *status = STATUS_FAILED;
    optind = 0; // from the start, every time (a fuzz target runs main again and again)
    opterr = 0; // the messages are hlvpack's own
    for (;;) {
        int at = optind > 0 ? optind : 1;
        const char* word = at < argc ? argv[at] : "";
        int c = getopt_long(argc, argv, "+:ho:fUv", LONG_OPTIONS, nullptr);
        if (c == -1) {
            // Stopped at a FILE, at the end, or past "--" (optind moved).
            if (optind == at && optind < argc && strcmp(argv[optind], "-") == 0)
                return usage_error(argv[optind], status);
            break;
        }
        switch (c) {
        case 'h':
            printf(USAGE, (int)CONTAINER_OFFSET);
            *status = printed_status();
            return false;
        case OPT_VERSION:
            printf("hlvpack %s\n", HLV_VERSION);
            *status = printed_status();
            return false;
        case 'o':
            job->out_path = optarg;
            break;
        case OPT_STUB:
            job->stub_path = optarg;
            break;
        case OPT_NO_CHECKSUMS:
            job->checksums = false;
            break;
        case 'f':
            job->force = true;
            break;
        case 'U':
            job->upper = true;
            break;
        case 'v':
            job->verbose = true;
            break;
        default: // '?' unknown, ':' its value missing
            return usage_error(word, status);
        }
    }
    job->files = argv + optind;
    job->file_count = argc - optind;
    if (!job->out_path || job->file_count == 0)
        return usage_error(nullptr, status);
    // The installer checks a record of at most this many entries.
    if (job->file_count > ENTRIES_MAX) {
        fail("%d files: an installer holds at most %d", job->file_count,
             (int)ENTRIES_MAX);
        return false;
    }
    return true;
}

// a before b when a's name sorts first without regard to case (byte order
// of the upper-case bytes), names equal so by their place among the FILEs.
static bool folded_before(const char* a, int ia, const char* b, int ib)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)dos_upper(*a), cb = (unsigned char)dos_upper(*b);
        if (ca != cb)
            return ca < cb;
        if (!ca)
            return ia < ib;
    }
}

// For each FILE, the first FILE in front of it whose base name is the same
// without regard to case, or -1: the base names are taken once and sorted
// case-blind, so that the files of one name stand together, the first of
// them in front.
static std::vector<int> earlier_same_names(char** files, int count)
{
    std::vector<const char*> names((size_t)count);
    std::vector<int> order((size_t)count), earlier((size_t)count, -1);
    for (int i = 0; i < count; i++) {
        names[(size_t)i] = base_name(files[i]);
        order[(size_t)i] = i;
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return folded_before(names[(size_t)a], a, names[(size_t)b], b);
    });
    for (size_t k = 1; k < order.size(); k++) {
        int first = earlier[(size_t)order[k - 1]] >= 0 ? earlier[(size_t)order[k - 1]]
                                                       : order[k - 1];
        if (dos_equal(names[(size_t)order[k]], names[(size_t)first]))
            earlier[(size_t)order[k]] = first;
    }
    return earlier;
}

// Every FILE's base name as an entry name: one the installer takes, and
// no two the same (the letter case does not count, so -U changes neither).
// A name the installer will not place or DOSBox shows under an alias is
// warned about. False after a message about the first FILE in order that
// fails.
static bool check_names(const Job* job)
{
    char** files = job->files;
    // Two entries of one name (in any case, as DOS sees names) would be
    // expanded into the same file, the second over the first.
    std::vector<int> earlier = earlier_same_names(files, job->file_count);
    for (int i = 0; i < job->file_count; i++) {
        const char* name = base_name(files[i]);
        const char* why = name_refusal(name);
        if (why) {
            char shown[ESCAPED_NAME_SIZE];
            escape_name(name, strlen(name), shown, sizeof shown);
            fail("%s: the entry name \"%s\" is refused: %s", files[i], shown, why);
            return false;
        }
        if (earlier[(size_t)i] >= 0) {
            fail("%s: the entry name \"%s\" is refused: %s holds the same name", files[i],
                 name, files[earlier[(size_t)i]]);
            return false;
        }
        char stored[ENTRY_NAME_SIZE];
        entry_name(files[i], job->upper, stored);
        warn_mark_case(files[i], stored);
        warn_not_short(files[i], stored);
    }
    return true;
}

// Where OUT goes, the stub (the default one when none is named), and that
// nothing read is the file OUT replaces. False after a message.
static bool check_out(Job* job)
{
    if (!resolve_out(job->out_path, job->target, sizeof job->target, &job->out_exists,
                     &job->out_st))
        return false;
    if (!job->stub_path) {
        if (!default_stub(job->stub_found, sizeof job->stub_found)) {
            fail("cannot find the stub " HLV_STUB_NAME " beside hlvpack nor "
                 HLV_STUB_FROM_BINDIR " from its directory; name the program with --stub");
            return false;
        }
        job->stub_path = job->stub_found;
    }
    if (!not_out(job->stub_path, job->out_path, job->out_exists, &job->out_st))
        return false;
    for (int i = 0; i < job->file_count; i++) {
        if (!not_out(job->files[i], job->out_path, job->out_exists, &job->out_st))
            return false;
        // A directory would only fail once OUT is being written.
        struct stat st;
        if (stat(job->files[i], &st) == 0 && S_ISDIR(st.st_mode)) {
            fail("%s: is a directory; name the files in it to pack them (such as %s/*)",
                 job->files[i], job->files[i]);
            return false;
        }
    }
    return true;
}

// The stub into `stub`: one that fits in front of the container and is a
// program. False after a message.
static bool read_stub(Job* job)
{
    const char* path = job->stub_path;
    if (!read_start(path, stub, sizeof stub, &job->stub_size)) {
        fail("cannot read %s: %s", path, strerror(errno));
        return false;
    }
    if (job->stub_size > CONTAINER_OFFSET) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode))
            fail("%s: the stub is %lld bytes; at most %d fit in front of the container",
                 path, (long long)st.st_size, (int)CONTAINER_OFFSET);
        else
            fail("%s: the stub is longer than %d bytes, which is all that fits in front of "
                 "the container", path, (int)CONTAINER_OFFSET);
        return false;
    }
    // The installer is run as a program: a stub that is none (a text, say)
    // would make a file that a shell runs as a script.
    bool elf = job->stub_size >= 4 && memcmp(stub, "\x7F" "ELF", 4) == 0;
    bool mz = job->stub_size >= 2 && memcmp(stub, "MZ", 2) == 0;
    if (!elf && !mz) {
        fail("%s: the stub is no program: it begins with neither an ELF nor an MZ header",
             path);
        return false;
    }
    return true;
}

// The start of an existing OUT, as far as an installer file is told by it.
static unsigned char out_start[CONTAINER_OFFSET + ENTRY_HEADER_SIZE];

// True when the bytes `start` (`size` of them, the start of a file) are an
// installer file's: they begin with the stub of this run, or they begin as
// a program (ELF or MZ) and hold at CONTAINER_OFFSET the header of an entry
// whose name the installer takes. A file of zero bytes there, or of any
// other content, is none.
static bool is_installer_file(const unsigned char* start, size_t size, const Job* job)
{
    if (job->stub_size > 0 && size >= job->stub_size && memcmp(start, stub, job->stub_size) == 0)
        return true;
    bool program = (size >= 4 && memcmp(start, "\x7F" "ELF", 4) == 0) ||
                   (size >= 2 && memcmp(start, "MZ", 2) == 0);
    if (!program || size < sizeof out_start)
        return false;
    const unsigned char* h = start + CONTAINER_OFFSET;
    const void* zero = memchr(h, 0, ENTRY_NAME_SIZE);
    if (!zero || zero == h)
        return false;
    int32_t stored = (int32_t)((uint32_t)h[ENTRY_NAME_SIZE] | (uint32_t)h[ENTRY_NAME_SIZE + 1] << 8 |
                               (uint32_t)h[ENTRY_NAME_SIZE + 2] << 16 |
                               (uint32_t)h[ENTRY_NAME_SIZE + 3] << 24);
    return stored >= TERMINATOR_STORED_SIZE && unsafe_name_reason((const char*)h) == nullptr;
}

// An existing OUT is replaced only when it is an installer file, or with
// -f: any other file (a scenery source named by mistake in its place) is
// refused. False after a message.
static bool check_replace(const Job* job)
{
    if (!job->out_exists || job->force)
        return true;
    size_t got;
    if (!read_start(job->target, out_start, sizeof out_start, &got)) {
        fail("cannot read %s to tell whether it is an installer file: %s; -f (--force) "
             "replaces it", job->out_path, strerror(errno));
        return false;
    }
    if (is_installer_file(out_start, got, job))
        return true;
    fail("%s: exists and is no installer file; not replacing it (-f or --force replaces it)",
         job->out_path);
    return false;
}

// The installer written under a temporary name beside its target, made
// executable and renamed to it; on any failure the temporary file is
// removed. False after a message.
static bool write_out(const Job* job)
{
    const char* out_path = job->out_path;
    PairCompressor* compressor = compressor_create();
    if (!compressor) {
        fail("%s", "out of memory for the compressor");
        return false;
    }
    catch_signals();
    int fd = temp_create(OUTPUT_SLOT, job->target, TEMP_BESIDE | TEMP_READ_BACK);
    if (fd < 0) {
        compressor_free(compressor);
        if (errno == ENAMETOOLONG)
            fail("%s: %s", out_path, "the output name is too long");
        else
            fail("cannot write %s: %s", out_path, strerror(errno));
        return false;
    }
    // Every field set here, not only at start-up: the fuzz target runs
    // main once per input in one process.
    static Output output;
    output.fd = fd;
    output.shown = out_path;
    output.used = 0;
    output.offset = 0;
    bool ok = write_installer(&output, stub, job->stub_size, job, compressor);
    compressor_free(compressor);
    if (ok) {
        // The installer is a program: executable as a new file would be.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0777 & ~mask) != 0) {
            fail("cannot write %s: %s", out_path, strerror(errno));
            ok = false;
        }
    }
    if (close(fd) != 0 && ok) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        ok = false;
    }
    int unsynced = 0;
    if (ok && !temp_commit(OUTPUT_SLOT, job->target, &unsynced)) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        ok = false;
    }
    // The file is whole under its name once renamed: a directory that could
    // not be synced after that is told, but the output is made.
    if (ok && unsynced)
        fprintf(stderr, "hlvpack: warning: %s was written, but its directory could not be "
                        "synced: %s (the file may not survive a power cut)\n",
                out_path, strerror(unsynced));
    if (!ok)
        temp_remove(OUTPUT_SLOT);
    return ok;
}
