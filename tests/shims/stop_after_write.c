/* Stopping shim (LD_PRELOAD): the process stops itself at a known point.
 *
 *   HLV_STOP_AFTER_WRITE=PREFIX[:PREFIX...]
 *                       after the first write() to a descriptor whose
 *                       absolute path (as /proc/self/fd names it, links
 *                       resolved) begins with one of the prefixes, the
 *                       process raises SIGSTOP; each prefix stops it once.
 *                       A test waits for the stop (waitpid with
 *                       WUNTRACED), looks or acts, and sends SIGCONT, so
 *                       the moment cannot pass before the test sees it.
 *                       Up to 8 prefixes; a colon separates them.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fd_path.h"

enum { PREFIXES_MAX = 8 };

static int used[PREFIXES_MAX];

/* The index of the prefix that `path` begins with, or -1. */
static int prefix_of(const char* path)
{
    const char* list = getenv("HLV_STOP_AFTER_WRITE");
    int index = 0;
    while (list && *list && index < PREFIXES_MAX) {
        const char* end = strchr(list, ':');
        size_t n = end ? (size_t)(end - list) : strlen(list);
        if (n > 0 && strncmp(path, list, n) == 0)
            return index;
        index++;
        list = end ? end + 1 : list + n;
    }
    return -1;
}

ssize_t write(int fd, const void* from, size_t count)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    ssize_t n = real(fd, from, count);
    char target[PATH_MAX];
    if (fd_path(fd, target) == 0)
        return n;
    int index = prefix_of(target);
    if (index >= 0 && !used[index]) {
        used[index] = 1;
        raise(SIGSTOP);
    }
    return n;
}
