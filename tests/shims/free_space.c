/* A library for LD_PRELOAD that gives every file system a free space of
 * its own choosing, and counts the calls that ask for it.
 *
 *   HLV_FREE_BYTES=N        statvfs (statvfs64) reports N bytes free to
 *                           anyone, in blocks of 4096 bytes (N rounded
 *                           down to them); the other fields are the real
 *                           ones
 *   HLV_FREE_SPACE_LOG=PATH a line "statvfs PATH" is added to PATH for
 *                           each call
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h> /* struct statvfs64 has the same layout on x86-64 */
#include <sys/syscall.h>
#include <unistd.h>

enum { BLOCK = 4096 };

static void log_call(const char* path)
{
    const char* log = getenv("HLV_FREE_SPACE_LOG");
    if (!log)
        return;
    long fd = syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    char line[4200];
    int n = snprintf(line, sizeof line, "statvfs %s\n", path);
    if (n > 0 && (size_t)n < sizeof line && write((int)fd, line, (size_t)n) != n)
        n = -1;
    close((int)fd);
}

static int fake(const char* path, struct statvfs* fs, const char* real_name)
{
    int (*next)(const char*, struct statvfs*) =
        (int (*)(const char*, struct statvfs*))dlsym(RTLD_NEXT, real_name);
    log_call(path);
    int r = next(path, fs);
    const char* bytes = getenv("HLV_FREE_BYTES");
    if (r == 0 && bytes) {
        unsigned long long n = strtoull(bytes, NULL, 10);
        fs->f_frsize = BLOCK;
        fs->f_bsize = BLOCK;
        fs->f_bavail = n / BLOCK;
        fs->f_bfree = n / BLOCK;
    }
    return r;
}

int statvfs(const char* path, struct statvfs* fs)
{
    return fake(path, fs, "statvfs");
}

int statvfs64(const char* path, struct statvfs64* fs)
{
    return fake(path, (struct statvfs*)fs, "statvfs64");
}
