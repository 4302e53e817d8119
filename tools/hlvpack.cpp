// hlvpack: writes an installer file from a program and the files it carries.
//
//   hlvpack -o OUT [--stub PROGRAM] FILE...
//
// Byte layout of OUT:
//   0 .. 41144       PROGRAM (default: hlvinstl next to hlvpack), then zero
//                    bytes up to CONTAINER_OFFSET
//   then per FILE    a 24-byte header: the base name, zero bytes behind it
//                    up to offset 15, the byte 01 at offsets 16 to 19 when
//                    the name is at most 15 bytes (zero bytes otherwise),
//                    stored_size as 32-bit little-endian; then the payload,
//                    the file compressed by byte pair encoding
//   last             a terminator header: the last name again, size -1
//
// Refused, with a message and status 1, before OUT is touched: a base name
// longer than ENTRY_NAME_MAX bytes or one the installer would refuse, and a
// program longer than CONTAINER_OFFSET bytes. A file that cannot be read, a
// payload too large for stored_size, and a failed write end the run with
// status 1 too. OUT is written under a temporary name in its directory and
// renamed at the end, so it is either complete or not there at all.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "compress.h"
#include "container/container.h"
#include "container/names.h"

enum {
    PATH_MAX_BYTES = 4096,
    NAME_ONES_FROM = 16, // the 01 bytes of a header's name field start here
    STORED_SIZE_MAX = 0x7FFFFFFF,
};

// The usage text, with the container's offset for its %d.
static const char USAGE[] =
    "usage: hlvpack -o OUT [--stub PROGRAM] FILE...\n"
    "Writes the installer OUT: PROGRAM (default: hlvinstl next to hlvpack), padded\n"
    "with zero bytes to %d bytes, then each FILE compressed by byte pair\n"
    "encoding under its base name, in the order given.\n";

__attribute__((format(printf, 1, 2))) static void fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fputs("hlvpack: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

// The whole of a file; false with errno when it cannot be read.
static bool read_whole(const char* path, std::vector<unsigned char>* into)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    into->clear();
    unsigned char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0)
            break;
        into->insert(into->end(), buf, buf + n);
    }
    close(fd);
    return true;
}

static bool write_all(int fd, const void* from, size_t size)
{
    const unsigned char* p = (const unsigned char*)from;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        size -= (size_t)n;
    }
    return true;
}

static const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Null when the base name can stand in a header, else why not.
static const char* name_refusal(const char* name)
{
    if (strlen(name) > ENTRY_NAME_MAX)
        return "the name is longer than 19 bytes";
    return unsafe_name_reason(name);
}
static_assert(ENTRY_NAME_MAX == 19, "the refusal names the longest name");

static void make_header(const char* name, int32_t stored_size, unsigned char* h)
{
    size_t len = strlen(name);
    memset(h, 0, ENTRY_HEADER_SIZE);
    memcpy(h, name, len);
    if (len < NAME_ONES_FROM)
        memset(h + NAME_ONES_FROM, 1, (size_t)ENTRY_NAME_FIELD - NAME_ONES_FROM);
    uint32_t v = (uint32_t)stored_size;
    for (int i = 0; i < 4; i++)
        h[ENTRY_NAME_FIELD + i] = (unsigned char)(v >> (8 * i));
}

// hlvinstl in the directory of this program.
static bool default_stub(char* path, size_t size)
{
    ssize_t n = readlink("/proc/self/exe", path, size - 1);
    if (n <= 0 || (size_t)n >= size - 1)
        return false;
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    const char stub[] = "hlvinstl";
    if (!slash || (size_t)(slash + 1 - path) + sizeof stub > size)
        return false;
    memcpy(slash + 1, stub, sizeof stub);
    return true;
}

// Writes the stub, the entries and the terminator to fd; false after a
// message.
static bool write_installer(int fd, const char* out_path, const std::vector<unsigned char>& stub,
                            char** files, int file_count, PairCompressor* compressor)
{
    std::vector<unsigned char> program(stub);
    program.resize(CONTAINER_OFFSET, 0);
    if (!write_all(fd, program.data(), program.size())) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        return false;
    }
    std::vector<unsigned char> content, payload;
    unsigned char header[ENTRY_HEADER_SIZE];
    for (int i = 0; i < file_count; i++) {
        if (!read_whole(files[i], &content)) {
            fail("cannot read %s: %s", files[i], strerror(errno));
            return false;
        }
        payload.clear();
        compress_pairs(compressor, content.data(), content.size(), &payload);
        if (payload.size() > STORED_SIZE_MAX) {
            fail("%s: %s", files[i], "compressed, it is too large for an entry (2 GiB at most)");
            return false;
        }
        make_header(base_name(files[i]), (int32_t)payload.size(), header);
        if (!write_all(fd, header, sizeof header) ||
            !write_all(fd, payload.data(), payload.size())) {
            fail("cannot write %s: %s", out_path, strerror(errno));
            return false;
        }
    }
    make_header(file_count > 0 ? base_name(files[file_count - 1]) : "", TERMINATOR_SIZE, header);
    if (!write_all(fd, header, sizeof header)) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        return false;
    }
    return true;
}

int main(int argc, char** argv)
{
    const char* out_path = nullptr;
    const char* stub_path = nullptr;
    int first_file = argc;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf(USAGE, (int)CONTAINER_OFFSET);
            return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
        }
        if ((strcmp(argv[i], "-o") == 0 || strcmp(argv[i], "--stub") == 0) && i + 1 < argc) {
            if (argv[i][1] == 'o')
                out_path = argv[++i];
            else
                stub_path = argv[++i];
            continue;
        }
        if (strcmp(argv[i], "--") == 0) {
            first_file = i + 1;
            break;
        }
        if (argv[i][0] == '-') {
            fail("unknown or incomplete option %s", argv[i]);
            fprintf(stderr, USAGE, (int)CONTAINER_OFFSET);
            return 1;
        }
        first_file = i;
        break;
    }
    int file_count = argc - first_file;
    if (!out_path || file_count == 0) {
        fprintf(stderr, USAGE, (int)CONTAINER_OFFSET);
        return 1;
    }
    char** files = argv + first_file;

    for (int i = 0; i < file_count; i++) {
        const char* name = base_name(files[i]);
        const char* why = name_refusal(name);
        if (why) {
            char shown[ESCAPED_NAME_MAX];
            escape_name(name, strlen(name), shown, sizeof shown);
            fail("%s: the entry name \"%s\" is refused: %s", files[i], shown, why);
            return 1;
        }
        // Two entries of one name (in any case, as DOS sees names) would
        // be expanded into the same file, the second over the first.
        for (int j = 0; j < i; j++) {
            if (strcasecmp(base_name(files[j]), name) == 0) {
                fail("%s: the entry name \"%s\" is refused: %s holds the same name", files[i],
                     name, files[j]);
                return 1;
            }
        }
    }

    char stub_buf[PATH_MAX_BYTES];
    if (!stub_path) {
        if (!default_stub(stub_buf, sizeof stub_buf)) {
            fail("cannot find hlvinstl next to hlvpack; name the program with --stub");
            return 1;
        }
        stub_path = stub_buf;
    }
    std::vector<unsigned char> stub;
    if (!read_whole(stub_path, &stub)) {
        fail("cannot read %s: %s", stub_path, strerror(errno));
        return 1;
    }
    if (stub.size() > CONTAINER_OFFSET) {
        fail("%s: the stub is %zu bytes; at most %d fit in front of the container", stub_path,
             stub.size(), (int)CONTAINER_OFFSET);
        return 1;
    }

    PairCompressor* compressor = compressor_create();
    if (!compressor) {
        fail("%s", "out of memory for the compressor");
        return 1;
    }
    char temp_path[PATH_MAX_BYTES];
    if (snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", out_path) >= (int)sizeof temp_path) {
        fail("%s: %s", out_path, "the output name is too long");
        return 1;
    }
    int fd = mkstemp(temp_path);
    if (fd < 0) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        return 1;
    }
    bool ok = write_installer(fd, out_path, stub, files, file_count, compressor);
    compressor_free(compressor);
    if (ok) {
        // The installer is a program: executable as a new file would be.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0777 & ~mask) != 0) {
            fail("cannot write %s: %s", out_path, strerror(errno));
            ok = false;
        }
    }
    if (close(fd) != 0 && ok) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        ok = false;
    }
    if (ok && rename(temp_path, out_path) != 0) {
        fail("cannot write %s: %s", out_path, strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlink(temp_path);
        return 1;
    }
    return 0;
}
