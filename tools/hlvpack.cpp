// hlvpack: writes an installer file from a program and the files it carries.
//
//   hlvpack -o OUT [-f] [-U] [-v] [--stub PROGRAM] [--no-checksums] FILE...
//   hlvpack --help | --version
//
// PROGRAM is by default the stub hlvinstl-stub: the one beside hlvpack (in
// a build directory), else the installed one, HLV_STUB_FROM_BINDIR from
// hlvpack's directory (PREFIX/lib/hlvinstl/hlvinstl-stub).
//
// Byte layout of OUT:
//   0 .. 41144       PROGRAM, then zero
//                    bytes up to CONTAINER_OFFSET
//   then per FILE    a 24-byte header: the base name, zero bytes behind it
//                    up to offset 15, the byte 01 at offsets 16 to 19 when
//                    the name is at most 15 bytes (zero bytes otherwise),
//                    stored_size as 32-bit little-endian; then the payload,
//                    the file compressed by byte pair encoding
//   then             a terminator header: the last name again, size -1
//   last             unless --no-checksums, the check record (its layout in
//                    container/checksum.h): "HLVCHK02", the entry count, the
//                    CRC-32 of each entry's header and payload, that of the
//                    terminator, that of the record itself, and the footer
//                    ("HLVCHK02", the count, the record's file offset); each
//                    entry's CRC is taken of the bytes read back from OUT
//
// Memory is fixed whatever the sizes: each FILE is read and compressed block
// by block through a buffer of IN_BUFFER_SIZE bytes and written through one
// of OUT_BUFFER_SIZE; its header is written first with a size of zero and
// again, in place, once the payload is complete. The program is read up to one byte past CONTAINER_OFFSET.
//
// Refused, with a message and status 1, before OUT is touched: a base name
// longer than ENTRY_NAME_MAX bytes or one the installer would refuse, a
// FILE that is a directory, a
// program longer than CONTAINER_OFFSET bytes or one that begins with
// neither an ELF header (7F 'E' 'L' 'F') nor an MZ header ('M' 'Z'), an
// OUT that exists and is not a regular file (a directory, device, FIFO or
// socket), a symbolic link OUT to nothing, an OUT that is the same file
// (device and inode) as the program or a FILE, and, unless -f is given, an
// existing OUT that is no installer file (see is_installer_file), so that
// arguments given in the wrong order never replace a user's file. A
// symbolic link OUT is followed: the file it names gets
// the installer and the link stays. A wrong command line is status 2. A file that cannot be read, a payload
// too large for stored_size, a regular file whose size or modification
// time changed while it was read, and a failed write (one past the file
// size limit included) end the run with status 1 too. OUT is written under a
// temporary name beside it and renamed at the end, so it is either complete
// or not there at all; the temporary file is removed on every failure, and
// when SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE or a crash ends the run.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "pack/pack.h"
#include "report.h"

// A run, step by step: the command line, the entry names, OUT and the files
// read, the stub, that an existing OUT may be replaced, then the installer
// written. Each step that fails has said why; status 1 then (2 for the
// command line).
int main(int argc, char** argv)
{
    report_as("hlvpack");
    static Job job;
    int status;
    if (!parse_options(argc, argv, &job, &status))
        return status;
    if (!check_names(&job) || !check_out(&job) || !read_stub(&job) || !check_replace(&job) ||
        !write_out(&job))
        return STATUS_FAILED;
    // The lines of -v, whose installer is whole all the same.
    if (job.verbose && (fflush(stdout) != 0 || ferror(stdout))) {
        fail("standard output: %s", strerror(errno ? errno : EIO));
        return STATUS_FAILED;
    }
    return 0;
}
