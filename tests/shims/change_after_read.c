/* Changing shim (LD_PRELOAD): a file changes under a reader at a known
 * point.
 *
 *   HLV_CHANGE_AFTER_READ=PATH   after the first read() from a descriptor
 *                                whose absolute path (as /proc/self/fd
 *                                names it) is PATH, the file PATH changes,
 *                                once, as HLV_CHANGE_HOW says:
 *   HLV_CHANGE_HOW=truncate:N    cut to N bytes (truncate)
 *   HLV_CHANGE_HOW=rewrite       its first byte written again in place
 *                                (size kept, modification time moved)
 *   HLV_CHANGE_MARK=PATH         a file made when the change was made, so
 *                                that a test tells a run in which it
 *                                happened
 * The reader itself is not told: what it does with the change is the test.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fd_path.h"

static int changed;

static void change(const char* path)
{
    const char* how = getenv("HLV_CHANGE_HOW");
    if (!how)
        return;
    if (strncmp(how, "truncate:", 9) == 0) {
        if (truncate(path, atol(how + 9)) != 0)
            return;
    } else if (strcmp(how, "rewrite") == 0) {
        int fd = open(path, O_RDWR | O_CLOEXEC);
        char first;
        int done = fd >= 0 && pread(fd, &first, 1, 0) == 1 && pwrite(fd, &first, 1, 0) == 1;
        if (fd < 0 || close(fd) != 0 || !done)
            return;
    } else {
        return;
    }
    const char* mark = getenv("HLV_CHANGE_MARK");
    if (mark) {
        int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m >= 0)
            close(m);
    }
}

ssize_t read(int fd, void* into, size_t count)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    ssize_t n = real(fd, into, count);
    const char* wanted = getenv("HLV_CHANGE_AFTER_READ");
    if (changed || n <= 0 || !wanted)
        return n;
    char target[PATH_MAX];
    if (fd_path(fd, target) == 0)
        return n;
    if (strcmp(target, wanted) == 0) {
        changed = 1;
        change(target);
    }
    return n;
}
