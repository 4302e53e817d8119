// Files in memory for the fuzzers: the bytes of one input as a file that
// the streams open by path, and read back what a stream wrote there.
#ifndef HLV_FUZZ_STREAM_H
#define HLV_FUZZ_STREAM_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

enum { FUZZ_PATH_SIZE = 64 };

struct FuzzFile {
    int fd;
    char path[FUZZ_PATH_SIZE];
};

// An empty file in memory; the fuzzer stops when there is none.
inline void fuzz_file_open(FuzzFile* f, const char* name)
{
    f->fd = memfd_create(name, 0);
    if (f->fd < 0) {
        perror("memfd_create");
        abort();
    }
    snprintf(f->path, sizeof f->path, "/proc/self/fd/%d", f->fd);
}

// Makes the file hold exactly `size` bytes from `data`.
inline void fuzz_file_fill(FuzzFile* f, const void* data, size_t size)
{
    if (ftruncate(f->fd, 0) != 0 || (size > 0 && pwrite(f->fd, data, size, 0) != (ssize_t)size)) {
        perror("fuzz file");
        abort();
    }
}

inline std::string fuzz_file_content(const FuzzFile* f)
{
    std::string s;
    char buf[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(f->fd, buf, sizeof buf, at)) > 0) {
        s.append(buf, (size_t)n);
        at += n;
    }
    return s;
}

#endif
