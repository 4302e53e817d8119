/* A library for LD_PRELOAD that makes one call of readdir fail.
 *
 * The call numbered HLV_READDIR_FAIL_AT (counted from 1 over the whole
 * process, readdir and readdir64 together) returns NULL with errno set to
 * EIO, as a directory read that meets an I/O error does; every other call
 * is passed on. When HLV_READDIR_FAIL_MARK names a file, that file is
 * created as the failure is made, so that a test can tell a run that
 * reached the call from one that made fewer calls. Without
 * HLV_READDIR_FAIL_AT nothing fails.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static long calls;

/* True when this call is the one to fail; the mark is made then. */
static int fail_now(void)
{
    const char* at = getenv("HLV_READDIR_FAIL_AT");
    if (!at || ++calls != atol(at))
        return 0;
    const char* mark = getenv("HLV_READDIR_FAIL_MARK");
    if (mark) {
        int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    errno = EIO;
    return 1;
}

struct dirent* readdir(DIR* dir)
{
    static struct dirent* (*next)(DIR*);
    if (!next)
        next = (struct dirent * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir");
    return fail_now() ? NULL : next(dir);
}

struct dirent64* readdir64(DIR* dir)
{
    static struct dirent64* (*next)(DIR*);
    if (!next)
        next = (struct dirent64 * (*)(DIR*)) dlsym(RTLD_NEXT, "readdir64");
    return fail_now() ? NULL : next(dir);
}
