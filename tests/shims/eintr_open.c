/* Fault shim (LD_PRELOAD): open is interrupted by a signal once for each
 * file, as on a network or FUSE file system.
 *
 *   HLV_EINTR_OPEN=TEXT   the first call of open (open64) for each path
 *                         containing TEXT fails with EINTR, without
 *                         opening anything; a second call for that path,
 *                         the retry, is the real one. Up to 64 paths.
 *   HLV_EINTR_OPEN_MARK=PATH created when a failure is given
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { PATHS_KEPT_MAX = 64, PATH_KEPT_SIZE = 4096 };

static char interrupted[PATHS_KEPT_MAX][PATH_KEPT_SIZE];
static int interrupted_count;

static int interrupt_now(const char* path)
{
    const char* text = getenv("HLV_EINTR_OPEN");
    if (!text || !strstr(path, text) || strlen(path) >= PATH_KEPT_SIZE)
        return 0;
    for (int i = 0; i < interrupted_count; i++)
        if (strcmp(interrupted[i], path) == 0)
            return 0;
    if (interrupted_count == PATHS_KEPT_MAX)
        return 0;
    strcpy(interrupted[interrupted_count++], path);
    const char* fired = getenv("HLV_EINTR_OPEN_MARK");
    if (fired) {
        long fd = syscall(SYS_openat, AT_FDCWD, fired, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            close((int)fd);
    }
    errno = EINTR;
    return 1;
}

static int open_with(const char* symbol, const char* path, int flags, va_list args)
{
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, symbol);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
    if (interrupt_now(path))
        return -1;
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_with("open", path, flags, args);
    va_end(args);
    return fd;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    int fd = open_with("open64", path, flags, args);
    va_end(args);
    return fd;
}
