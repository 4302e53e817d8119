/* Recording shim (LD_PRELOAD): the order of syncs and renames.
 *
 *   HLV_SYNC_LOG=PATH   every fsync, fdatasync and rename of the process
 *                       appends one line to PATH, before the real call:
 *                         fsync ABSOLUTE-PATH-OF-THE-DESCRIPTOR
 *                         fdatasync ABSOLUTE-PATH-OF-THE-DESCRIPTOR
 *                         rename ABSOLUTE-OLD ABSOLUTE-NEW
 *                       (a relative name is put behind the working
 *                       directory). The real calls then run unchanged.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fd_path.h"

static void absolute(const char* name, char* out, size_t size)
{
    char cwd[PATH_MAX];
    int n = name[0] == '/' || !getcwd(cwd, sizeof cwd) ? snprintf(out, size, "%s", name)
                                                      : snprintf(out, size, "%s/%s", cwd, name);
    if (n < 0 || (size_t)n >= size)
        out[0] = 0; /* too long to log: the test sees no such name */
}

static void log_line(const char* line)
{
    const char* path = getenv("HLV_SYNC_LOG");
    if (!path)
        return;
    long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                      0666);
    if (fd < 0)
        return;
    if (write((int)fd, line, strlen(line)) < 0) {
        /* nothing to be done: the test sees the line missing */
    }
    close((int)fd);
}

static void log_descriptor(const char* call, int fd)
{
    char target[PATH_MAX], line[PATH_MAX + 32];
    fd_path(fd, target);
    snprintf(line, sizeof line, "%s %s\n", call, target);
    log_line(line);
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    log_descriptor("fsync", fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    log_descriptor("fdatasync", fd);
    return real(fd);
}

int rename(const char* old_name, const char* new_name)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    char a[PATH_MAX], b[PATH_MAX], line[2 * PATH_MAX + 16];
    absolute(old_name, a, sizeof a);
    absolute(new_name, b, sizeof b);
    snprintf(line, sizeof line, "rename %s %s\n", a, b);
    log_line(line);
    return real(old_name, new_name);
}
