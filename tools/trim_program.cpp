// trim_program: makes the linked installer program as short as it can be
// on disk, and says how much room is left in front of the container.
//
//   trim_program PROGRAM LIMIT [--carries INNER PACKED] [NOTE...]
//
// A program that is only run needs its ELF header, its program headers and
// the bytes of its loaded segments. The section headers and the sections
// that no segment loads (.comment, .shstrtab) lie behind the last segment;
// they serve linkers and debuggers only. This cuts the file at the end of
// the last segment's bytes and clears the three header fields that point at
// the section headers, so the program runs exactly as before.
//
// Byte layout read (ELF64, little-endian, as on x86-64):
//   offset 0    e_ident: 7F 'E' 'L' 'F', class 2 (64-bit), data 1 (LE)
//   offset 32   e_phoff (8 bytes)   where the program headers lie
//   offset 40   e_shoff (8 bytes)   cleared
//   offset 54   e_phentsize (2)     size of one program header
//   offset 56   e_phnum (2)         how many
//   offset 60   e_shnum (2)         cleared
//   offset 62   e_shstrndx (2)      cleared
//   program header: offset 8 p_offset (8 bytes), offset 32 p_filesz (8)
//
// Then it prints one line: the program's size, the page padding in it, and
// the room left up to LIMIT bytes (the container's offset). Code added to
// the program first fills the padding: the file grows only once the code
// has passed it, and then by a whole page. With --carries, PROGRAM is the
// loader that carries INNER packed as the file PACKED: the line also gives
// both sizes and what the room is worth in bytes of INNER, at the ratio
// that INNER packs at now. A program longer than LIMIT
// fails (status 1), so the build stops where the size is measured: the
// line says by how many bytes it is too long, and NOTE, when given, says
// why it may be. It also fails, with a message and status 1, on a file
// that is not such a program; it never cuts a loaded byte.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    ELF_HEADER_SIZE = 64,
    PROGRAM_HEADER_MIN = 56,
    PROGRAM_HEADERS_MAX = 64,
    PT_LOAD_TYPE = 1,
};

static uint64_t get_le(const unsigned char* p, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

static int fail(const char* path, const char* reason)
{
    fprintf(stderr, "trim_program: %s: %s\n", path, reason);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 3)
        return fail("usage", "trim_program PROGRAM LIMIT [--carries INNER PACKED] [NOTE...]");
    const char* path = argv[1];
    long limit = strtol(argv[2], nullptr, 10);
    int notes = 3;
    struct stat inner, packed;
    bool carries = argc >= 6 && strcmp(argv[3], "--carries") == 0;
    if (carries) {
        if (stat(argv[4], &inner) != 0)
            return fail(argv[4], strerror(errno));
        if (stat(argv[5], &packed) != 0 || packed.st_size == 0)
            return fail(argv[5], "no packed program");
        notes = 6;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail(path, strerror(errno));
    struct stat st;
    unsigned char header[ELF_HEADER_SIZE];
    if (fstat(fd, &st) != 0 || pread(fd, header, sizeof header, 0) != (ssize_t)sizeof header)
        return fail(path, "cannot read the ELF header");
    if (memcmp(header, "\177ELF", 4) != 0 || header[4] != 2 || header[5] != 1)
        return fail(path, "not a 64-bit little-endian ELF program");
    uint64_t phoff = get_le(header + 32, 8);
    unsigned phentsize = (unsigned)get_le(header + 54, 2);
    unsigned phnum = (unsigned)get_le(header + 56, 2);
    if (phentsize < PROGRAM_HEADER_MIN || phnum == 0 || phnum > PROGRAM_HEADERS_MAX)
        return fail(path, "unexpected program headers");

    // The end of the last segment's bytes, and the padding between loaded
    // segments (the data segment starts on the page offset that its address
    // needs, so the program can grow by that much without growing the file).
    uint64_t end = phoff + (uint64_t)phentsize * phnum;
    uint64_t padding = 0, previous_end = 0;
    for (unsigned i = 0; i < phnum; i++) {
        unsigned char ph[PROGRAM_HEADER_MIN];
        if (pread(fd, ph, sizeof ph, (off_t)(phoff + (uint64_t)i * phentsize)) !=
            (ssize_t)sizeof ph)
            return fail(path, "cannot read a program header");
        uint64_t offset = get_le(ph + 8, 8);
        uint64_t segment_end = offset + get_le(ph + 32, 8);
        if (get_le(ph, 4) == PT_LOAD_TYPE) {
            if (previous_end && offset > previous_end)
                padding += offset - previous_end;
            previous_end = segment_end;
        }
        if (segment_end > end)
            end = segment_end;
    }
    if (end > (uint64_t)st.st_size)
        return fail(path, "a segment lies beyond the end of the file");

    if (end < (uint64_t)st.st_size) {
        memset(header + 40, 0, 8);
        memset(header + 60, 0, 4);
        if (pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header ||
            ftruncate(fd, (off_t)end) != 0)
            return fail(path, strerror(errno));
    }
    if (close(fd) != 0)
        return fail(path, strerror(errno));
    long room = limit - (long)end;
    printf("%s: %llu bytes (", path, (unsigned long long)end);
    if (carries)
        printf("a loader of %llu bytes and the installer program, %lld bytes packed into %lld; ",
               (unsigned long long)(end - (uint64_t)packed.st_size), (long long)inner.st_size,
               (long long)packed.st_size);
    printf("%llu of them page padding between its segments), "
           "%ld bytes of room left in front of the container at byte %ld",
           (unsigned long long)padding, room, limit);
    if (carries && room > 0)
        printf(", about %lld bytes of installer program at its present ratio",
               (long long)((double)room * (double)inner.st_size / (double)packed.st_size));
    printf("\n");
    if ((long)end <= limit)
        return 0;
    fflush(stdout); // the line first, then why it fails
    fprintf(stderr, "trim_program: %s: %ld bytes too long for the room in front of the container",
            path, (long)end - limit);
    for (int i = notes; i < argc; i++)
        fprintf(stderr, "%s%s", i == notes ? "; " : " ", argv[i]);
    fputc('\n', stderr);
    return 1;
}
