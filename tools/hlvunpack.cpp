// hlvunpack: lists, tests and extracts the container of an installer file
// without installing it and without asking anything.
//
//   hlvunpack [-l | -t | -p] [-d DIR] [-o | -n] [-L] [-q] [--salvage] FILE [NAME...]
//
// FILE is any installer file, ours (an ELF program) or an original DOS one
// (an MZ program): the container begins at CONTAINER_OFFSET. Byte layout
// read (see container.h, checksum.h and walk.h, whose one walk every mode
// uses):
//   CONTAINER_OFFSET   24-byte headers (name field of 20 bytes, stored size
//                      as signed 32-bit little-endian), each followed by its
//                      payload; a header of stored size -1 ends the container
//   behind it          optionally the check record of CRC-32s (with its
//                      footer, so that it is found from the end of the file
//                      too); anything behind a sound record is left unread
//
// Extraction (the default) checks the whole file as the installer does:
// every header, every name (the installer's rule), every stream expanded
// and, when the file carries a check record, every entry's CRC. It writes
// while it checks, into a temporary directory inside DIR, moves the files
// to their names only once the whole file has passed, and leaves nothing
// of a damaged one; -p checks first, so that a damaged file writes
// nothing to standard output. What each verb does, and the rules for an existing
// file in DIR, stand in tools/unpack/unpack.h, whose parts hold the verbs;
// this file reads the command line, opens FILE and hands the run to one
// verb.
//
// Limits: names of at most ENTRY_NAME_MAX bytes (the container's own), DIR
// and the paths made from it of at most HOST_PATH_SIZE; memory is fixed (the
// walk's, two bit sets and a table of the names in DIR that entries may
// replace) but for two bits per entry and one record per entry
// not extracted. Messages go to standard error, so -p writes only the data
// to standard output. Status: 0 all done, 1 anything not done or a damaged
// or foreign file, 2 a usage error.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "container/container.h"
#include "os/tempfile.h"
#include "unpack/unpack.h"

static const char USAGE[] =
    "usage: hlvunpack [-l | -t | -p] [-d DIR] [-o | -n] [-L] [-q] [--salvage] FILE [NAME...]\n"
    "Lists, tests or extracts the files of an installer file, without installing.\n"
    "  (default)   extract every entry, or the NAMEs given (* and ? match, any case)\n"
    "  -l          list: expanded size, stored size, ratio and name\n"
    "  -t          test every entry (and its checksum, when the file has them)\n"
    "  -p          expand the selected entries to standard output\n"
    "  -d DIR      extract into DIR (made when missing), default the current directory\n"
    "  -o          replace existing files of other content\n"
    "  -n          keep existing files of other content, without an error\n"
    "  -L          write names in lower case\n"
    "  -q          quiet: no line per entry; with -l, names only\n"
    "  --salvage   extract what is whole from a damaged file\n"
    "  --help, --version\n";

static Options parse_arguments(int argc, char** argv);
static bool open_installer(const Options& o);

// A run: the command line, FILE opened and its container found, then the
// one verb asked for; the status is the verb's, or 1 when standard output
// fails.
int main(int argc, char** argv)
{
    Options o = parse_arguments(argc, argv);
    if (!open_installer(o))
        return STATUS_FAILED;
    int status;
    switch (o.mode) {
    case MODE_LIST: status = list_entries(o); break;
    case MODE_TEST: status = test_entries(o); break;
    case MODE_PIPE: status = pipe_entries(o); break;
    default: status = extract_entries(o); break;
    }
    stream_close(&container);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fail("standard output: %s", strerror(errno));
        status = STATUS_FAILED;
    }
    return status;
}

// FILE opened (twice for an extraction, which counts an entry before it is
// written) and a container found at CONTAINER_OFFSET; false after a message.
static bool open_installer(const Options& o)
{
    file_name = o.file;
    if (!stream_open_read(&container, o.file)) {
        fail("%s: %s", o.file, file_error_text(container.error));
        return false;
    }
    // (stream_open_read refuses anything but a regular file.) Its stamp
    // before anything is read, against which -p tells a change.
    struct stat st;
    if (fstat(container.fd, &st) != 0 || !stream_stamp(&container, &opened_stamp)) {
        fail("%s: %s", o.file, strerror(errno));
        return false;
    }
    // The second stream on the same file, which counts an entry before it
    // is written.
    struct stat again;
    if (o.mode == MODE_EXTRACT &&
        (!stream_open_read(&sizing, o.file) || fstat(sizing.fd, &again) != 0 ||
         again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        fail("%s: %s", o.file,
            sizing.error ? file_error_text(sizing.error) : "the file changed while it was read");
        return false;
    }
    // A first header at CONTAINER_OFFSET: a name field with its zero byte
    // and a stored size of -1 or more (a name with control bytes is the
    // walk's to report).
    EntryHeader first;
    ContainerFault f = CONTAINER_READ_ERROR;
    if (stream_seek_absolute(&container, CONTAINER_OFFSET))
        f = read_entry_header(&container, &first);
    bool container_there = (f == CONTAINER_OK || f == CONTAINER_NAME_CONTROL) &&
                           memchr(first.name, 0, ENTRY_NAME_SIZE) != nullptr;
    if (!container_there) {
        if (container.error) {
            fail("%s: %s", o.file, file_error_text(container.error));
        } else {
            fprintf(stderr, "%s: not an installer file (no container at byte %d)\n", o.file,
                    CONTAINER_OFFSET);
        }
        return false;
    }
    return true;
}

// ---- the command line ------------------------------------------------------------

[[noreturn]] static void usage_error(const char* format, const char* what)
{
    fprintf(stderr, "hlvunpack: ");
    fprintf(stderr, format, what);
    fprintf(stderr, "\n%s", USAGE);
    exit(STATUS_USAGE);
}

// Sets the mode, or refuses a second, other one (`word` is the option's).
static void choose_mode(Options* o, bool* given, Mode m, const char* word)
{
    if (*given && o->mode != m)
        usage_error("%s: choose one of -l, -t and -p", word);
    o->mode = m;
    *given = true;
}

static void choose_existing(Options* o, bool* given, Existing x, const char* word)
{
    if (*given && o->existing != x)
        usage_error("%s: choose one of -o and -n", word);
    o->existing = x;
    *given = true;
}

// The options come in front of FILE ('+': the first word that is no
// option, or the one behind "--", is FILE, and every word behind it is a
// NAME, even one that begins with '-'); a lone "-" is a FILE. Short
// options may be combined (-lq, -dDIR). A refusal names the word of the
// option, and a conflict the word where it shows.
static Options parse_arguments(int argc, char** argv)
{
    enum { OPT_HELP = 256, OPT_VERSION, OPT_SALVAGE };
    static const struct option LONG_OPTIONS[] = {
        {"help", no_argument, nullptr, OPT_HELP},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"salvage", no_argument, nullptr, OPT_SALVAGE},
        {nullptr, 0, nullptr, 0},
    };
    Options o;
    bool mode_given = false, existing_given = false;
    opterr = 0; // the messages are hlvunpack's own
    for (;;) {
        // The word being read: getopt moves optind past it once its last
        // letter is taken.
        const char* word = optind < argc ? argv[optind] : "";
        int c = getopt_long(argc, argv, "+:ltpd:onLq", LONG_OPTIONS, nullptr);
        if (c == -1)
            break;
        switch (c) {
        case OPT_HELP:
            fputs(USAGE, stdout);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        case OPT_VERSION:
            printf("hlvunpack %s\n", HLV_VERSION);
            exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
        case OPT_SALVAGE: o.salvage = true; break;
        case 'l': choose_mode(&o, &mode_given, MODE_LIST, word); break;
        case 't': choose_mode(&o, &mode_given, MODE_TEST, word); break;
        case 'p': choose_mode(&o, &mode_given, MODE_PIPE, word); break;
        case 'o': choose_existing(&o, &existing_given, EXISTING_REPLACE, word); break;
        case 'n': choose_existing(&o, &existing_given, EXISTING_KEEP, word); break;
        case 'L': o.lower = true; break;
        case 'q': o.quiet = true; break;
        case 'd': o.dir = optarg; break;
        case ':': usage_error("%s needs a directory", "-d"); // the only option with a value
        default: {
            if (strncmp(word, "--", 2) == 0)
                usage_error("unknown option %s", word);
            char bad[3] = {'-', (char)optopt, 0};
            usage_error("unknown option %s", bad);
        }
        }
    }
    int i = optind;
    if (i >= argc)
        usage_error("%s", "no installer file given");
    if (!*o.dir)
        usage_error("%s", "-d needs a directory");
    o.file = argv[i++];
    for (; i < argc; i++)
        o.names.push_back(argv[i]);
    if (o.salvage && o.mode != MODE_EXTRACT)
        usage_error("%s", "--salvage goes with extraction only");
    return o;
}
