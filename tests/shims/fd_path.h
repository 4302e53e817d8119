/* The path of what descriptor `fd` stands for, as /proc/self/fd/N names
 * it, into `path` (PATH_MAX bytes): its length, or 0 (and "") when it
 * cannot be read. For the shims, each a library of its own. */
#ifndef HLV_SHIMS_FD_PATH_H
#define HLV_SHIMS_FD_PATH_H

#include <limits.h>
#include <stdio.h>
#include <unistd.h>

static inline size_t fd_path(int fd, char* path)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, PATH_MAX - 1);
    path[n < 0 ? 0 : n] = 0;
    return n < 0 ? 0 : (size_t)n;
}

#endif
