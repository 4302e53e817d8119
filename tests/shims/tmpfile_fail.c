/* Fault shim (LD_PRELOAD): files of no name (O_TMPFILE) refused, or their
 * links, as on file systems and kernels without them or without the right
 * to link a descriptor.
 *
 *   HLV_TMPFILE_FAIL=refuse      open and openat with O_TMPFILE fail with
 *                                EOPNOTSUPP, as on a file system that has
 *                                no such files
 *   HLV_TMPFILE_FAIL=descriptor  linkat with AT_EMPTY_PATH fails with
 *                                ENOENT, as without CAP_DAC_READ_SEARCH on
 *                                kernels that ask for it
 *   HLV_TMPFILE_FAIL=link        that, and linkat of a /proc/self/fd link
 *                                fails with ENOENT too, as without /proc
 *   HLV_TMPFILE_FAIL=write:N     the Nth write (from 1) to a file of no
 *                                name fails with ENOSPC, writing nothing
 *   HLV_TMPFILE_FAIL=copy        copy_file_range fails with EXDEV, as
 *                                between file systems on kernels before
 *                                5.3, so that copies are read and written
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fd_path.h"

static int failing(const char* what)
{
    const char* mode = getenv("HLV_TMPFILE_FAIL");
    return mode && strcmp(mode, what) == 0;
}

/* True, with errno set, when an open of `flags` is to be refused. */
static int refused(int flags)
{
    if ((flags & O_TMPFILE) != O_TMPFILE || !failing("refuse"))
        return 0;
    errno = EOPNOTSUPP;
    return 1;
}

/* The mode argument of an open of `flags`, or 0 when it has none. */
static mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

static int open_path(const char* symbol, const char* path, int flags, va_list args)
{
    mode_t mode = mode_of(flags, args);
    if (refused(flags))
        return -1;
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    return real(path, flags, mode);
}

static int open_at(const char* symbol, int dirfd, const char* path, int flags, va_list args)
{
    mode_t mode = mode_of(flags, args);
    if (refused(flags))
        return -1;
    int (*real)(int, const char*, int, ...) =
        (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    return real(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_path("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_path("open64", path, flags, args);
    va_end(args);
    return fd;
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_at("openat", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_at("openat64", dirfd, path, flags, args);
    va_end(args);
    return fd;
}

int linkat(int olddirfd, const char* old, int newdirfd, const char* new_name, int flags)
{
    static int (*real)(int, const char*, int, const char*, int);
    if (!real)
        real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    int by_descriptor = (flags & AT_EMPTY_PATH) && old[0] == 0;
    int by_proc = strncmp(old, "/proc/self/fd/", 14) == 0;
    if ((by_descriptor && (failing("descriptor") || failing("link"))) ||
        (by_proc && failing("link"))) {
        errno = ENOENT;
        return -1;
    }
    return real(olddirfd, old, newdirfd, new_name, flags);
}

ssize_t write(int fd, const void* from, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    static long writes;
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const char* mode = getenv("HLV_TMPFILE_FAIL");
    char path[PATH_MAX];
    if (mode && strncmp(mode, "write:", 6) == 0 && fd_path(fd, path) > 0 &&
        strstr(path, "/#") && strstr(path, " (deleted)") && ++writes == atol(mode + 6)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, from, count);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t count,
                        unsigned flags)
{
    static ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned);
    if (!real)
        real = (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned))dlsym(RTLD_NEXT,
                                                                             "copy_file_range");
    if (failing("copy")) {
        errno = EXDEV;
        return -1;
    }
    return real(in, in_at, out, out_at, count, flags);
}
