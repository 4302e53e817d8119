/* Fault shim (LD_PRELOAD): unlink of some paths fails with EIO and
 * removes nothing, as on a disk with a bad block under the directory.
 *
 *   HLV_UNLINK_FAIL_PATH=SUFFIX  every unlink of a path that ends in
 *                                SUFFIX fails; every other call is passed on
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int unlink(const char* path)
{
    static int (*next)(const char*);
    if (!next)
        next = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    const char* suffix = getenv("HLV_UNLINK_FAIL_PATH");
    size_t k = suffix ? strlen(suffix) : 0, m = strlen(path);
    if (k && m >= k && strcmp(path + m - k, suffix) == 0) {
        errno = EIO;
        return -1;
    }
    return next(path);
}
