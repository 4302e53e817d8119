// hlvpack's command line: the options and FILEs into the Job, --help and
// --version; a wrong command line is status 2 with the usage text.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <getopt.h>

#include "pack/pack.h"
#include "package/entries.h"
#include "report.h"

// The usage text, with the container's offset for its %d.
static const char USAGE[] =
    "usage: hlvpack -o OUT [-f] [-U] [-v] [--stub PROGRAM] [--no-checksums] FILE...\n"
    "       hlvpack --help | --version\n"
    "Writes the installer OUT: PROGRAM, padded with zero bytes to %d bytes,\n"
    "then each FILE compressed by byte pair encoding under its base name, in\n"
    "the order given, then a record of CRC-32 checksums (left out with\n"
    "--no-checksums). PROGRAM is by default the stub, the installer program\n"
    "built to fit in front of the container: " HLV_STUB_NAME " beside hlvpack, else\n"
    "the installed one, " HLV_STUB_FROM_BINDIR " from hlvpack's\n"
    "directory. The hlvinstl that users run is larger and does not fit.\n"
    "Only names holding .SC1 or .STN in capitals are placed by the installer.\n"
    "  -f, --force       replace OUT even when it is no installer file\n"
    "  -U, --upper-case  store the names in capitals, as DOS names are\n"
    "  -v, --verbose     a line per file packed: its name, size and stored size\n";

// The status of a run that printed its help or version: 0 when it reached
// standard output.
static int printed_status()
{
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : STATUS_FAILED;
}

// A wrong command line: the reason, then the usage, status 2.
static bool usage_error(const char* word, int* status)
{
    if (word)
        fail("unknown or incomplete option %s", word);
    fprintf(stderr, USAGE, (int)CONTAINER_OFFSET);
    *status = STATUS_USAGE;
    return false;
}

// The command line into `job`; false with the run's *status when the run
// ends here (help, version, or a wrong command line with the usage).
//
// The options come in front of the files: the first word that is no
// option (or the one behind "--") is the first FILE, and every word from
// there on is a FILE, even one that begins with '-'. A lone "-" in front of
// the files is a wrong option, not a FILE, as it has always been.
bool parse_options(int argc, char** argv, Job* job, int* status)
{
    enum { OPT_STUB = 256, OPT_NO_CHECKSUMS, OPT_VERSION };
    static const struct option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"stub", required_argument, nullptr, OPT_STUB},
        {"no-checksums", no_argument, nullptr, OPT_NO_CHECKSUMS},
        {"force", no_argument, nullptr, 'f'},
        {"upper-case", no_argument, nullptr, 'U'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    *job = Job{};
    job->checksums = true;
    *status = STATUS_FAILED;
    optind = 0; // from the start, every time (a fuzz target runs main again and again)
    opterr = 0; // the messages are hlvpack's own
    for (;;) {
        int at = optind > 0 ? optind : 1;
        const char* word = at < argc ? argv[at] : "";
        int c = getopt_long(argc, argv, "+:ho:fUv", LONG_OPTIONS, nullptr);
        if (c == -1) {
            // Stopped at a FILE, at the end, or past "--" (optind moved).
            if (optind == at && optind < argc && strcmp(argv[optind], "-") == 0)
                return usage_error(argv[optind], status);
            break;
        }
        switch (c) {
        case 'h':
            printf(USAGE, (int)CONTAINER_OFFSET);
            *status = printed_status();
            return false;
        case OPT_VERSION:
            printf("hlvpack %s\n", HLV_VERSION);
            *status = printed_status();
            return false;
        case 'o':
            job->out_path = optarg;
            break;
        case OPT_STUB:
            job->stub_path = optarg;
            break;
        case OPT_NO_CHECKSUMS:
            job->checksums = false;
            break;
        case 'f':
            job->force = true;
            break;
        case 'U':
            job->upper = true;
            break;
        case 'v':
            job->verbose = true;
            break;
        default: // '?' unknown, ':' its value missing
            return usage_error(word, status);
        }
    }
    job->files = argv + optind;
    job->file_count = argc - optind;
    if (!job->out_path || job->file_count == 0)
        return usage_error(nullptr, status);
    // The installer checks a record of at most this many entries.
    if (job->file_count > ENTRIES_MAX) {
        fail("%d files: an installer holds at most %d", job->file_count,
             (int)ENTRIES_MAX);
        return false;
    }
    return true;
}
