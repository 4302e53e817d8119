// Writing a whole buffer to a file descriptor, for the platform's own code.
// write(2) may write less than asked and may be interrupted by a signal;
// this writes on until all is written or a write fails. It calls nothing
// but write(2), so the signal handler of the console may use it too.
#ifndef HLV_OS_WRITE_ALL_H
#define HLV_OS_WRITE_ALL_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

// False with errno set (EIO for a write that wrote nothing) on a failure.
inline bool write_all(int fd, const void* bytes, size_t count)
{
    const unsigned char* p = (const unsigned char*)bytes;
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= (size_t)n;
    }
    return true;
}

#endif
