/* Fault shim (LD_PRELOAD): stat and fstat fail with EIO, as on a disk
 * with bad blocks under the inode table.
 *
 *   HLV_STAT_FAIL_PATH=SUFFIX  stat (stat64) of a path ending in SUFFIX
 *                              fails with EIO...
 *   HLV_STAT_FAIL_SKIP=K       ...once the first K such calls have run
 *                              (default 0)
 *   HLV_FSTAT_FAIL_AT=N        the Nth call of fstat (fstat64) of a file
 *                              whose path ends in...
 *   HLV_FSTAT_FAIL_PATH=SUFFIX ...SUFFIX (any file when unset), counted
 *                              from 1, fails with EIO
 *   HLV_STAT_FAIL_MARK=PATH      created when a failure is given
 *
 * The same for __xstat and __fxstat, through which the installer program
 * reaches stat and fstat.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fd_path.h"

static long stat_matches, fstat_calls;

static int fire(void)
{
    const char* fired = getenv("HLV_STAT_FAIL_MARK");
    if (fired) {
        long fd = syscall(SYS_openat, AT_FDCWD, fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            close((int)fd);
    }
    errno = EIO;
    return -1;
}

static int ends_with(const char* text, const char* suffix)
{
    size_t n = strlen(suffix), m = strlen(text);
    return m >= n && strcmp(text + m - n, suffix) == 0;
}

static int stat_fails(const char* path)
{
    const char* suffix = getenv("HLV_STAT_FAIL_PATH");
    const char* skip = getenv("HLV_STAT_FAIL_SKIP");
    if (!suffix || !ends_with(path, suffix))
        return 0;
    return ++stat_matches > (skip ? atol(skip) : 0);
}

static int fstat_fails(int fd)
{
    const char* at = getenv("HLV_FSTAT_FAIL_AT");
    const char* suffix = getenv("HLV_FSTAT_FAIL_PATH");
    if (!at)
        return 0;
    if (suffix) {
        char target[PATH_MAX];
        fd_path(fd, target);
        if (!ends_with(target, suffix))
            return 0;
    }
    return ++fstat_calls == atol(at);
}

int stat(const char* path, struct stat* st)
{
    static int (*real)(const char*, struct stat*);
    if (!real)
        real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    return stat_fails(path) ? fire() : real(path, st);
}

int stat64(const char* path, struct stat64* st)
{
    static int (*real)(const char*, struct stat64*);
    if (!real)
        real = (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "stat64");
    return stat_fails(path) ? fire() : real(path, st);
}

int fstat(int fd, struct stat* st)
{
    static int (*real)(int, struct stat*);
    if (!real)
        real = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
    return fstat_fails(fd) ? fire() : real(fd, st);
}

int fstat64(int fd, struct stat64* st)
{
    static int (*real)(int, struct stat64*);
    if (!real)
        real = (int (*)(int, struct stat64*))dlsym(RTLD_NEXT, "fstat64");
    return fstat_fails(fd) ? fire() : real(fd, st);
}

/* The stat family as a program built for glibc before 2.33 calls it: the
 * installer program does, so that it runs on older systems. The faults are
 * the same; the real calls are glibc's own, at their first version (the
 * program's stat, which calls these, must not be called back). */
int __xstat(int version, const char* path, struct stat* st)
{
    static int (*real)(int, const char*, struct stat*);
    if (!real)
        real = (int (*)(int, const char*, struct stat*))dlvsym(RTLD_NEXT, "__xstat", "GLIBC_2.2.5");
    return stat_fails(path) ? fire() : real(version, path, st);
}

int __fxstat(int version, int fd, struct stat* st)
{
    static int (*real)(int, int, struct stat*);
    if (!real)
        real = (int (*)(int, int, struct stat*))dlvsym(RTLD_NEXT, "__fxstat", "GLIBC_2.2.5");
    return fstat_fails(fd) ? fire() : real(version, fd, st);
}
