// hlvunpack: lists, tests and extracts the container of an installer file
// without installing it and without asking anything.
//
//   hlvunpack [-l [-v] | -t | -p] [-d DIR] [-o | -n] [-L] [--utf8] [-q]
//             [--salvage] [-x NAME...] FILE [NAME...]
//   hlvunpack [OPTION...] FILE... -- [NAME...]
//   hlvunpack --plan | --verify | --remove [-n] [--sim DOSPATH] FILE
//
// Options may stand anywhere, in front of FILE or behind it. Without "--"
// the first word that is no option is FILE and the others are NAMEs; with
// words in front of "--", those are the FILEs and the words behind it the
// NAMEs. Several FILEs are read one after the other, each by a process of
// its own (the verbs keep their state in the process), and the status is
// the worst of theirs.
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
// Limits: names of at most ENTRY_NAME_MAX bytes (the container's own;
// DISK_NAME_MAX in DIR, once made UTF-8 by --utf8), DIR and the paths made
// from it of at most HOST_PATH_SIZE; memory is fixed (the walk's, two bit
// sets and a table of the names in DIR that entries may replace) but for
// two bits per entry, one record per entry not extracted, and with -l -v
// one per entry listed. Messages go to standard error, behind "hlvunpack: ", so -p
// writes only the data to standard output. Names are code page 437: shown
// as UTF-8 when the locale's character set is UTF-8 (else escaped), and
// written in DIR as they are, or as UTF-8 with --utf8. Status: 0 all done,
// 1 anything not done or a damaged or foreign file, 2 a usage error.
#include <errno.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "container/container.h"
#include "os/tempfile.h"
#include "unpack/unpack.h"

static const char USAGE[] =
    "usage: hlvunpack [-l [-v] | -t | -p] [-d DIR] [-o | -n] [-L] [--utf8] [-q]\n"
    "                 [--salvage] [-x NAME...] FILE [NAME...]\n"
    "       hlvunpack [OPTION...] FILE... -- [NAME...]\n"
    "       hlvunpack --plan | --verify | --remove [-n] [--sim DOSPATH] FILE\n"
    "Lists, tests or extracts the files of installer files, without installing.\n"
    "  (default)   extract every entry, or the NAMEs given (* and ? match, any case)\n"
    "  -l          list: expanded size, stored size, ratio and name\n"
    "  -v          with -l: the form of the file and each entry's CRC-32\n"
    "  -t          test every entry (and its checksum, when the file has them)\n"
    "  -p          expand the selected entries to standard output\n"
    "  -x NAME...  leave out these entries (the words behind -x up to an option)\n"
    "  -d DIR      extract into DIR (made when missing), default the current directory\n"
    "  -o          replace existing files of other content\n"
    "  -n          keep existing files of other content, without an error\n"
    "  -L          write names in lower case\n"
    "  --utf8      write names of code page 437 as UTF-8\n"
    "  -q          quiet: no line per entry; with -l, names only\n"
    "  --salvage   extract what is whole from a damaged file\n"
    "  --plan      where each entry would go and what is there now\n"
    "  --verify    whether the placed entries are installed intact\n"
    "  --remove    delete the placed files of the entries' content; -n: only tell\n"
    "  --sim DOSPATH  the simulator's directory, default C:\\FltSim5\n"
    "  --help, --version\n"
    "Options may follow FILE. Several FILEs go in front of --, the NAMEs behind it.\n";

static Options parse_arguments(int argc, char** argv);
static bool open_installer(Unpack* u, const Options& o);
static int run_file(const Options& o);
static int run_files(Options o);

// A run: the command line, then each FILE in turn; the status is the worst
// of theirs.
int main(int argc, char** argv)
{
    report_as("hlvunpack");
    Options o = parse_arguments(argc, argv);
    // Only the character set: messages and numbers stay as they are.
    setlocale(LC_CTYPE, "");
    show_utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    if (o.files.size() == 1) {
        o.file = o.files[0];
        return run_file(o);
    }
    return run_files(o);
}

// Several FILEs, each read by a child process as one FILE is, one after
// the other; each behind a line that names it (but for -p, whose output is
// the data, and -q). A child that a signal ended ends this run by the same
// signal, as one FILE's run would have ended.
static int run_files(Options o)
{
    int worst = STATUS_DONE;
    bool headings = o.mode != MODE_PIPE && !o.quiet;
    for (size_t i = 0; i < o.files.size(); i++) {
        if (headings)
            printf("%s%s:\n", i > 0 ? "\n" : "", o.files[i]);
        if (fflush(stdout) != 0 || ferror(stdout)) {
            fail("standard output: %s", strerror(errno));
            return STATUS_FAILED;
        }
        fflush(stderr);
        pid_t child = fork();
        if (child < 0) {
            fail("%s: cannot start its run: %s", o.files[i], strerror(errno));
            worst = STATUS_FAILED;
            continue;
        }
        if (child == 0) {
            o.file = o.files[i];
            exit(run_file(o));
        }
        int status;
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                fail("%s: %s", o.files[i], strerror(errno));
                return STATUS_FAILED;
            }
        }
        if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
            return STATUS_FAILED;
        }
        if (WEXITSTATUS(status) > worst)
            worst = WEXITSTATUS(status);
    }
    return worst;
}

// One FILE: opened and its container found, then the one verb asked for;
// the status is the verb's, or 1 when standard output fails.
static int run_file(const Options& o)
{
    static Unpack file; // its verdicts are large: not on the stack
    Unpack* u = &file;
    if (!open_installer(u, o))
        return STATUS_FAILED;
    int status;
    switch (o.mode) {
    case MODE_LIST: status = list_entries(u, o); break;
    case MODE_TEST: status = test_entries(u, o); break;
    case MODE_PIPE: status = pipe_entries(u, o); break;
    case MODE_PLAN: status = plan_entries(u, o); break;
    case MODE_VERIFY: status = verify_entries(u, o); break;
    case MODE_REMOVE: status = remove_entries(u, o); break;
    default: status = extract_entries(u, o); break;
    }
    stream_close(&u->container);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fail("standard output: %s", strerror(errno));
        status = STATUS_FAILED;
    }
    return status;
}

// FILE opened (twice for an extraction, which counts an entry before it is
// written) and a container found at CONTAINER_OFFSET; false after a message.
static bool open_installer(Unpack* u, const Options& o)
{
    u->file_name = o.file;
    if (!stream_open_read(&u->container, o.file)) {
        fail("%s: %s", o.file, file_error_text(u->container.error));
        return false;
    }
    // (stream_open_read refuses anything but a regular file.) Its stamp
    // before anything is read, against which -p tells a change.
    struct stat st;
    if (fstat(u->container.fd, &st) != 0 || !stream_stamp(&u->container, &u->opened_stamp)) {
        fail("%s: %s", o.file, strerror(errno));
        return false;
    }
    // The second stream on the same file, which counts an entry before it
    // is written.
    struct stat again;
    if (o.mode == MODE_EXTRACT &&
        (!stream_open_read(&u->sizing, o.file) || fstat(u->sizing.fd, &again) != 0 ||
         again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        fail("%s: %s", o.file,
            u->sizing.error ? file_error_text(u->sizing.error) : "the file changed while it was read");
        return false;
    }
    // A first header at CONTAINER_OFFSET: a name field with its zero byte
    // and a stored size of -1 or more (a name with control bytes is the
    // walk's to report).
    EntryHeader first;
    ContainerFault f = CONTAINER_READ_ERROR;
    if (stream_seek_absolute(&u->container, CONTAINER_OFFSET))
        f = read_entry_header(&u->container, &first);
    bool container_there = (f == CONTAINER_OK || f == CONTAINER_NAME_CONTROL) &&
                           memchr(first.name, 0, ENTRY_NAME_SIZE) != nullptr;
    if (!container_there) {
        if (u->container.error)
            fail("%s: %s", o.file, file_error_text(u->container.error));
        else
            fail("%s: not an installer file (no container at byte %d)", o.file, CONTAINER_OFFSET);
        return false;
    }
    return true;
}

// ---- the command line ------------------------------------------------------------

[[noreturn]] static void usage_error(const char* format, const char* what)
{
    fprintf(stderr, "%s: ", program_name());
    fprintf(stderr, format, what);
    fprintf(stderr, "\n%s", USAGE);
    exit(STATUS_USAGE);
}

// Sets the mode, or refuses a second, other one (`word` is the option's).
static void choose_mode(Options* o, bool* given, Mode m, const char* word)
{
    if (*given && o->mode != m)
        usage_error("%s: choose one of -l, -t and -p, or one of --plan, --verify and --remove",
                    word);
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

// The options of a long name, which may be cut to any beginning that no
// other shares.
enum LongOption {
    LONG_HELP, LONG_VERSION, LONG_SALVAGE, LONG_UTF8, LONG_PLAN, LONG_VERIFY, LONG_REMOVE,
    LONG_DRY_RUN, LONG_SIM, LONG_OPTION_COUNT
};
static const char* const LONG_NAMES[LONG_OPTION_COUNT] = {
    "help", "version", "salvage", "utf8", "plan", "verify", "remove", "dry-run", "sim"};

// The option of `word` ("--" and a name, and for --sim perhaps "=" and its
// value), or a usage error.
static LongOption long_option(const char* word)
{
    const char* name = word + 2;
    const char* equals = strchr(name, '=');
    size_t length = equals ? (size_t)(equals - name) : strlen(name);
    int found = -1;
    for (int i = 0; i < LONG_OPTION_COUNT; i++) {
        if (strlen(LONG_NAMES[i]) == length && strncmp(LONG_NAMES[i], name, length) == 0) {
            found = i;
            break;
        }
        if (length > 0 && strncmp(LONG_NAMES[i], name, length) == 0)
            found = found < 0 ? i : LONG_OPTION_COUNT; // a second one: ambiguous
    }
    if (found < 0 || found == LONG_OPTION_COUNT)
        usage_error("unknown option %s", word);
    if (equals && found != LONG_SIM)
        usage_error("unknown option %s", word);
    return (LongOption)found;
}

// The value of the option letter at `*letter` of argv[*i]: the rest of the
// word (-dDIR), else the next word (-d DIR); null when there is none.
static const char* option_value(int argc, char** argv, int* i, const char* letter)
{
    if (letter[1])
        return letter + 1;
    if (*i + 1 < argc)
        return argv[++*i];
    return nullptr;
}

// The longest code page 437 form of a NAME looked for (a longer one has
// none, and is matched as it is).
enum { PATTERN_FORM_SIZE = 256 };

// The code page 437 form of each of `patterns` (empty when it has none).
static std::vector<std::string> cp437_forms(const std::vector<const char*>& patterns)
{
    std::vector<std::string> forms;
    for (const char* pattern : patterns) {
        char form[PATTERN_FORM_SIZE];
        forms.push_back(utf8_to_cp437(pattern, form, sizeof form) ? form : "");
    }
    return forms;
}

// The words in any order: options (short ones may be combined, -lq, -dDIR,
// -xNAME) wherever they stand, up to "--", behind which every word is an
// operand. -x takes the words behind its NAME up to the next one that
// begins with '-' as NAMEs to leave out too. Of the operands, those in
// front of "--" are the FILEs and those behind it the NAMEs when both
// "--" and a word in front of it are given; else the first operand is the
// one FILE and the others are NAMEs (so "-- FILE" still names a FILE that
// begins with '-'). A lone "-" is an operand. A refusal names the word of
// the option, and a conflict the word where it shows.
static Options parse_arguments(int argc, char** argv)
{
    Options o;
    bool mode_given = false, existing_given = false, ended = false, dry_run_given = false;
    std::vector<const char*> front, behind; // operands in front of "--" and behind it
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (ended) {
            behind.push_back(word);
            continue;
        }
        if (strcmp(word, "--") == 0) {
            ended = true;
            continue;
        }
        if (word[0] != '-' || word[1] == 0) {
            front.push_back(word);
            continue;
        }
        if (word[1] == '-') {
            switch (long_option(word)) {
            case LONG_HELP:
                fputs(USAGE, stdout);
                exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
            case LONG_VERSION:
                printf("hlvunpack %s\n", HLV_VERSION);
                exit(fflush(stdout) == 0 ? STATUS_DONE : STATUS_FAILED);
            case LONG_SALVAGE: o.salvage = true; break;
            case LONG_UTF8: o.utf8 = true; break;
            case LONG_PLAN: choose_mode(&o, &mode_given, MODE_PLAN, word); break;
            case LONG_VERIFY: choose_mode(&o, &mode_given, MODE_VERIFY, word); break;
            case LONG_REMOVE: choose_mode(&o, &mode_given, MODE_REMOVE, word); break;
            case LONG_DRY_RUN: dry_run_given = true; break;
            case LONG_SIM: {
                const char* equals = strchr(word, '=');
                const char* value = equals ? equals + 1 : i + 1 < argc ? argv[++i] : nullptr;
                if (!value || !*value)
                    usage_error("%s needs the simulator's directory, such as C:\\FltSim5", "--sim");
                o.sim = value;
                break;
            }
            case LONG_OPTION_COUNT: break;
            }
            continue;
        }
        for (const char* letter = word + 1; *letter; letter++) {
            const char* value = nullptr;
            switch (*letter) {
            case 'l': choose_mode(&o, &mode_given, MODE_LIST, word); continue;
            case 't': choose_mode(&o, &mode_given, MODE_TEST, word); continue;
            case 'p': choose_mode(&o, &mode_given, MODE_PIPE, word); continue;
            case 'o': choose_existing(&o, &existing_given, EXISTING_REPLACE, word); continue;
            case 'n': choose_existing(&o, &existing_given, EXISTING_KEEP, word); continue;
            case 'L': o.lower = true; continue;
            case 'q': o.quiet = true; continue;
            case 'v': o.verbose = true; continue;
            case 'd':
                value = option_value(argc, argv, &i, letter);
                if (!value || !*value)
                    usage_error("%s needs a directory", "-d");
                o.dir = value;
                break;
            case 'x':
                value = option_value(argc, argv, &i, letter);
                if (!value)
                    usage_error("%s needs a NAME", "-x");
                o.excludes.push_back(value);
                while (i + 1 < argc && argv[i + 1][0] != '-')
                    o.excludes.push_back(argv[++i]);
                break;
            default: {
                char bad[3] = {'-', *letter, 0};
                usage_error("unknown option %s", bad);
            }
            }
            break; // the value took the rest of the word
        }
    }
    if (ended && !front.empty()) {
        o.files = front;
        o.names = behind;
    } else {
        front.insert(front.end(), behind.begin(), behind.end());
        if (!front.empty()) {
            o.files.push_back(front[0]);
            o.names.assign(front.begin() + 1, front.end());
        }
    }
    if (o.files.empty())
        usage_error("%s", o.excludes.empty()
                              ? "no installer file given"
                              : "no installer file given (the words behind -x up to the next "
                                "option are NAMEs to leave out)");
    if (o.salvage && o.mode != MODE_EXTRACT)
        usage_error("%s", "--salvage goes with extraction only");
    if (o.utf8 && o.mode != MODE_EXTRACT)
        usage_error("%s", "--utf8 goes with extraction only");
    bool placing = o.mode == MODE_PLAN || o.mode == MODE_VERIFY || o.mode == MODE_REMOVE;
    // -n with --remove is the dry run; --dry-run goes with --remove only.
    if (o.mode == MODE_REMOVE && existing_given && o.existing == EXISTING_KEEP)
        dry_run_given = true;
    else if (placing && existing_given)
        usage_error("%s", o.mode == MODE_REMOVE ? "-o does not go with --remove"
                                                : "-o and -n go with extraction and --remove only");
    if (dry_run_given && o.mode != MODE_REMOVE)
        usage_error("%s", "--dry-run goes with --remove only");
    o.dry_run = dry_run_given;
    if (placing && (!o.names.empty() || o.files.size() > 1 || !o.excludes.empty()))
        usage_error("%s", "--plan, --verify and --remove take one FILE and no NAME");
    if (!placing && o.sim != Options{}.sim)
        usage_error("%s", "--sim goes with --plan, --verify and --remove only");
    if (o.verbose && o.mode != MODE_LIST)
        usage_error("%s", "-v goes with -l only");
    o.names_cp437 = cp437_forms(o.names);
    o.excludes_cp437 = cp437_forms(o.excludes);
    return o;
}
