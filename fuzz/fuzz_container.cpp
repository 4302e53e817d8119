// libFuzzer target: the container check of install mode over arbitrary
// bytes, and the header walk of the listing over the same bytes.
//
// Input: the bytes that follow the installer program, that is, the file
// from CONTAINER_OFFSET on. The harness keeps one memory-backed file
// (memfd) that holds CONTAINER_OFFSET zero bytes as the program and puts
// each input behind them, then opens it by its /proc/self/fd name as the
// installer opens its own file and seeks to the container.
//
// Checked on every input, besides the sanitizers' own checks:
//   - check_container writes nothing when it passes and exactly one line
//     when it refuses, and that line holds only printable ASCII;
//   - the header walk ends (at the terminator or at a fault) without going
//     backwards, and a container that passes the check walks to its
//     terminator over names that are all safe.
// Standard output is a second memfd, emptied before each input, so the
// damage lines are read back instead of flooding the log.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/check.h"
#include "app/install.h"
#include "container/container.h"
#include "os/streams.h"
#include "package/names.h"

enum {
    // Longest damage line read back: the installer name, an escaped name
    // field, two numbers and a reason fit many times over.
    LINE_READ_MAX = 4096,
};

static int installer_fd = -1;
static int output_fd = -1;
static char installer_path[64];
static BinStream container;

static void fail(const char* why)
{
    fprintf(stderr, "fuzz_container: %s\n", why);
    abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    installer_fd = memfd_create(INSTALLER_FILE, 0);
    output_fd = memfd_create("stdout", 0);
    if (installer_fd < 0 || output_fd < 0)
        fail("memfd_create failed");
    if (ftruncate(installer_fd, CONTAINER_OFFSET) != 0)
        fail("ftruncate failed");
    snprintf(installer_path, sizeof installer_path, "/proc/self/fd/%d", installer_fd);
    if (dup2(output_fd, 1) < 0)
        fail("dup2 failed");
    return 0;
}

// The header walk of the listing; true when it reached the terminator.
static bool walk_headers(bool names_must_be_safe)
{
    if (!stream_open_read(&container, installer_path))
        fail("cannot open the installer file");
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    bool terminated = false;
    for (;;) {
        int64_t before = stream_tell(&container);
        EntryHeader header;
        if (read_entry_header(&container, &header) != CONTAINER_OK)
            break;
        if (is_terminator(&header)) {
            terminated = true;
            break;
        }
        if (names_must_be_safe && unsafe_name_reason(header.name))
            fail("the check passed an unsafe name");
        if (skip_entry_payload(&container, &header) != CONTAINER_OK)
            break;
        if (stream_tell(&container) < before + ENTRY_HEADER_SIZE)
            fail("the walk went backwards");
    }
    stream_close(&container);
    return terminated;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(installer_fd, CONTAINER_OFFSET) != 0 ||
        pwrite(installer_fd, data, size, CONTAINER_OFFSET) != (ssize_t)size)
        fail("cannot write the input behind the stub");
    if (ftruncate(output_fd, 0) != 0 || lseek(output_fd, 0, SEEK_SET) != 0)
        fail("cannot empty standard output");

    if (!stream_open_read(&container, installer_path))
        fail("cannot open the installer file");
    stream_seek_absolute(&container, CONTAINER_OFFSET);
    bool passed = check_container(&container, INSTALLER_FILE).sound;
    stream_close(&container);

    char line[LINE_READ_MAX + 1];
    ssize_t n = pread(output_fd, line, LINE_READ_MAX, 0);
    if (n < 0)
        fail("cannot read standard output back");
    line[n] = 0;
    if (passed && n != 0)
        fail("the check passed and printed something");
    if (!passed) {
        if (n == 0 || line[n - 1] != '\n' || memchr(line, '\n', (size_t)n - 1))
            fail("the check refused without exactly one line");
        for (ssize_t i = 0; i < n - 1; i++)
            if ((unsigned char)line[i] < 0x20 || (unsigned char)line[i] >= 0x7F)
                fail("the damage line holds a raw control or 8-bit byte");
    }

    bool terminated = walk_headers(passed);
    if (passed && !terminated)
        fail("the check passed a container whose walk finds no terminator");
    return 0;
}
