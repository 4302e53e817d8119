// hlvpack's stub: the program in front of the container, by default the
// one beside hlvpack, else the installed one; it must fit and be a
// program.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/pack.h"
#include "report.h"

// One byte more than fits tells a stub too long, whatever it is.
unsigned char stub[CONTAINER_OFFSET + 1];

// The stub beside this program, else the installed one: the first of them
// that exists. False when neither does (or a path is too long).
bool default_stub(char* path, size_t capacity)
{
    ssize_t n = readlink("/proc/self/exe", path, capacity - 1);
    if (n <= 0 || (size_t)n >= capacity - 1)
        return false;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash)
        return false;
    static const char* const PLACES[] = {HLV_STUB_NAME, HLV_STUB_FROM_BINDIR};
    for (const char* place : PLACES) {
        size_t dir = (size_t)(slash + 1 - path), len = strlen(place);
        if (dir + len + 1 > capacity)
            return false;
        memcpy(slash + 1, place, len + 1);
        if (access(path, F_OK) == 0)
            return true;
    }
    return false;
}

// The stub into `stub`: one that fits in front of the container and is a
// program. False after a message.
bool read_stub(Job* job)
{
    const char* path = job->stub_path;
    if (!read_start(path, stub, sizeof stub, &job->stub_size)) {
        fail("cannot read %s: %s", path, strerror(errno));
        return false;
    }
    if (job->stub_size > CONTAINER_OFFSET) {
        struct stat st;
        if (stat(path, &st) == 0 && S_ISREG(st.st_mode))
            fail("%s: the stub is %lld bytes; at most %d fit in front of the container",
                 path, (long long)st.st_size, (int)CONTAINER_OFFSET);
        else
            fail("%s: the stub is longer than %d bytes, which is all that fits in front of "
                 "the container", path, (int)CONTAINER_OFFSET);
        return false;
    }
    // The installer is run as a program: a stub that is none (a text, say)
    // would make a file that a shell runs as a script.
    bool elf = job->stub_size >= 4 && memcmp(stub, "\x7F" "ELF", 4) == 0;
    bool mz = job->stub_size >= 2 && memcmp(stub, "MZ", 2) == 0;
    if (!elf && !mz) {
        fail("%s: the stub is no program: it begins with neither an ELF nor an MZ header",
             path);
        return false;
    }
    return true;
}
