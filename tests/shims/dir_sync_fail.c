/* Fault shim (LD_PRELOAD): the sync of a directory fails, as on a
 * placement directory that may be written but not read (mode 333), or a
 * disk that reports an error for its metadata.
 *
 *   HLV_DIR_SYNC_FAIL_PATH=SUFFIX  fsync of a directory whose path ends
 *                                  in SUFFIX fails with EIO; every other
 *                                  call runs unchanged
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd_path.h"

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char* suffix = getenv("HLV_DIR_SYNC_FAIL_PATH");
    struct stat st;
    if (suffix && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char target[PATH_MAX];
        fd_path(fd, target);
        size_t k = strlen(suffix), m = strlen(target);
        if (m >= k && strcmp(target + m - k, suffix) == 0) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}
