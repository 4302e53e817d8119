// hlvpack's steps, in the order its main runs them, and what they share.
// hlvpack.cpp says what a run does and refuses, and the layout of the
// installer file it writes; each step is a file of this directory:
//   options.cpp  the command line (parse_options)
//   names.cpp    the entry names: taken by the installer, no two alike,
//                and the warnings (check_names)
//   out.cpp      OUT: where it goes, that it may be replaced, and that no
//                FILE and no stub is OUT (check_out, check_replace)
//   stub.cpp     the program in front of the container (read_stub)
//   writer.cpp   the installer file written, entry by entry, with its
//                check record, under a temporary name (write_out)
// Each step returns false after it has said why (see report.h).
#ifndef HLV_TOOLS_PACK_PACK_H
#define HLV_TOOLS_PACK_PACK_H

#include <signal.h>
#include <stddef.h>
#include <sys/stat.h>

#include "container/container.h"
#include "os/host_path.h"

#ifndef HLV_VERSION
#define HLV_VERSION "1.0.0"
#endif
#ifndef HLV_STUB_NAME
#define HLV_STUB_NAME "hlvinstl-stub"
#endif
#ifndef HLV_STUB_FROM_BINDIR
#define HLV_STUB_FROM_BINDIR "../lib/hlvinstl/hlvinstl-stub"
#endif

enum {
    STORED_SIZE_MAX = 0x7FFFFFFF,
    IN_BUFFER_SIZE = 256 * 1024,
    OUT_BUFFER_SIZE = 256 * 1024,
    STATUS_FAILED = 1,
    STATUS_USAGE = 2,
    // A DOS short name: at most 8 characters, then a dot and at most 3.
    SHORT_BASE_MAX = 8,
    SHORT_EXTENSION_MAX = 3,
};

// What one run packs, filled in by its steps in turn.
struct Job {
    const char* out_path;    // OUT as given
    const char* stub_path;   // PROGRAM, or the default stub once found
    bool checksums;
    bool force;              // -f: replace an existing OUT of any content
    bool upper;              // -U: entry names in capitals
    bool verbose;            // -v: a line per file packed
    char** files;
    int file_count;
    char target[HOST_PATH_SIZE]; // the file written: OUT, or what a link OUT names
    bool out_exists;
    struct stat out_st;          // OUT's status when it exists
    char stub_found[HOST_PATH_SIZE];
    size_t stub_size;
};

// The crashes after which the temporary output is removed too (besides
// the ending signals of os/tempfile.h).
inline constexpr int CRASH_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The stub, read by read_stub: one byte more than fits tells a stub too
// long, whatever it is.
extern unsigned char stub[CONTAINER_OFFSET + 1];

// The steps.
bool parse_options(int argc, char** argv, Job* job, int* status);
bool check_names(const Job* job);
bool check_out(Job* job);
bool read_stub(Job* job);
bool check_replace(const Job* job);
bool write_out(const Job* job);

// What the steps share: the entry name of a FILE (names.cpp), the default
// stub's path (stub.cpp) and the start of a file read (out.cpp).
const char* entry_name(const char* path, bool upper, char* name);
bool default_stub(char* path, size_t capacity);
bool read_start(const char* path, unsigned char* into, size_t size, size_t* got);

#endif
