/* A library for LD_PRELOAD that makes rmdir fail for some paths.
 *
 * Every rmdir of a path that contains the text HLV_RMDIR_FAIL_MATCH fails
 * with EBUSY and removes nothing; every other call is passed on. Without
 * HLV_RMDIR_FAIL_MATCH nothing fails.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int rmdir(const char* path)
{
    static int (*next)(const char*);
    if (!next)
        next = (int (*)(const char*))dlsym(RTLD_NEXT, "rmdir");
    const char* match = getenv("HLV_RMDIR_FAIL_MATCH");
    if (match && *match && strstr(path, match)) {
        errno = EBUSY;
        return -1;
    }
    return next(path);
}
