/* Hostile-neighbour shim (LD_PRELOAD): another file is put under a name
 * right after the program has made or written it, at a chosen call
 * rather than by a race.
 *
 *   HLV_SWAP_AFTER=rename|close  the call after which the swap is made:
 *                                the first rename whose new name, or the
 *                                first close of a descriptor whose file,
 *                                ends in...
 *   HLV_SWAP_PATH=SUFFIX         ...SUFFIX
 *   HLV_SWAP_WITH=PATH           what is put under that name instead, as...
 *   HLV_SWAP_HOW=link|hard       ...a symbolic link to PATH, or a hard
 *                                link of PATH (another regular file)
 *   HLV_SWAP_MARK=PATH           created when the swap was made
 * The real call runs first and its result is returned unchanged; only one
 * swap is made in a process.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fd_path.h"

static int swapped;

static int ends_with(const char* text, const char* suffix)
{
    size_t n = strlen(suffix), m = strlen(text);
    return m >= n && strcmp(text + m - n, suffix) == 0;
}

/* True when the swap is due after `call` on `path`. */
static int due(const char* call, const char* path)
{
    const char* after = getenv("HLV_SWAP_AFTER");
    const char* suffix = getenv("HLV_SWAP_PATH");
    return !swapped && after && suffix && strcmp(after, call) == 0 && ends_with(path, suffix);
}

static void swap(const char* path)
{
    const char* with = getenv("HLV_SWAP_WITH");
    const char* how = getenv("HLV_SWAP_HOW");
    const char* mark = getenv("HLV_SWAP_MARK");
    int saved = errno;
    swapped = 1;
    if (with && unlink(path) == 0 &&
        (how && strcmp(how, "hard") == 0 ? link(with, path) : symlink(with, path)) == 0 && mark) {
        long fd = syscall(SYS_openat, AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            syscall(SYS_close, (int)fd);
    }
    errno = saved;
}

int rename(const char* old_name, const char* new_name)
{
    static int (*real)(const char*, const char*);
    if (!real)
        real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    int result = real(old_name, new_name);
    if (result == 0 && due("rename", new_name))
        swap(new_name);
    return result;
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    char target[PATH_MAX] = "";
    size_t n = swapped ? 0 : fd_path(fd, target);
    int result = real(fd);
    if (n > 0 && due("close", target))
        swap(target);
    return result;
}
