// hlvpack's writer: the installer file written through one buffer, each
// FILE compressed block by block behind its header (written again in
// place once its size is known), the terminator and the check record, all
// under a temporary name renamed over OUT when whole.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <signal.h>

#include "container/compress.h"
#include "container/checksum.h"
#include "os/tempfile.h"
#include "os/write_all.h"
#include "pack/pack.h"
#include "report.h"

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
    write_entry_header(name, 0, header);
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
    write_entry_header(name, (int32_t)stored, header);
    if (!out_flush(o) || !out_put_at(o, header, sizeof header, header_at))
        return false;
    *size = read_total;
    *stored_size = stored;
    return !crc || entry_crc(o, header, header_at, stored, crc);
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
    write_entry_header(file_count > 0 ? entry_name(files[file_count - 1], job->upper, name) : "",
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
        unsigned char end[4 + CHECK_FOOTER_SIZE];
        put_le32(end, own);
        unsigned char* footer = end + 4;
        memcpy(footer, CHECK_MAGIC, CHECK_MAGIC_SIZE);
        put_le32(footer + CHECK_FOOTER_COUNT_AT, (uint32_t)file_count);
        put_le64(footer + CHECK_FOOTER_START_AT, start);
        if (!out_put(o, end, sizeof end))
            return false;
    }
    return out_flush(o);
}

// The temporary output's slot in the temporary-file module, whose handler
// removes it when a signal ends the run.
enum { OUTPUT_SLOT = 0 };

// The ending signals (an ignored one stays ignored, as under nohup) and a
// crash remove the temporary output first; a file grown past the file
// size limit fails its write (EFBIG) instead of killing the run.
static void catch_signals()
{
    temp_guard_start();
    for (int sig : CRASH_SIGNALS)
        temp_guard_signal(sig);
}

// The installer written under a temporary name beside its target, made
// executable and renamed to it; on any failure the temporary file is
// removed. False after a message.
bool write_out(const Job* job)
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
        warn("%s was written, but its directory could not be "
                        "synced: %s (the file may not survive a power cut)",
                out_path, strerror(unsynced));
    if (!ok)
        temp_remove(OUTPUT_SLOT);
    return ok;
}
