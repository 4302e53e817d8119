// hlvpack's OUT: the file a link names, its kind, that it is no FILE and
// no stub, and that an existing one is an installer file unless -f.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "pack/pack.h"
#include "package/names.h"
#include "report.h"

// At most `size` bytes of a file into `into`; false with errno when it
// cannot be read. *got is the number read, `size` when the file is longer.
bool read_start(const char* path, unsigned char* into, size_t size, size_t* got)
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

// Where OUT goes, the stub (the default one when none is named), and that
// nothing read is the file OUT replaces. False after a message.
bool check_out(Job* job)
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
bool check_replace(const Job* job)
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
