// The built-in command interpreter: how a line is taken apart and each
// command carried out (command.h says what they do).
//
// The line is copied into one static CommandLine record. ">NUL" is blanked
// out of it in place before the words are split, so that it may stand
// anywhere; what is left of "<", ">" and "|" then refuses the line. The
// words are cut in place with zero bytes, the quotes squeezed out as they
// are met; the first WORDS_KEPT_MAX are kept and the rest only counted, which
// is all a command that takes fewer needs to refuse them. A first word is
// a drive change, one of the BUILTINS (each with the least and most
// parameters it takes), or else a program for dos/dosbox.cpp; after a
// program has run, the directories read for case-blind lookups are read
// anew, since it may have changed any of them.
//
// COPY reads through one static buffer of COPY_BUFFER_SIZE bytes into the
// temporary-file slot TEMP_COPY beside the destination, which
// temp_commit renames over it; every message goes through say().
#include "dos/command.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_text.h"
#include "dos/dosbox.h"
#include "dos/dosfs.h"
#include "dos/drive_state.h"
#include "os/console.h"
#include "os/system.h"
#include "os/tempfile.h"
#include "os/write_all.h"

enum {
    // Words kept of a line: the command and its parameters, COPY taking the
    // most (two); the rest are only counted.
    WORDS_KEPT_MAX = 3,
    COPY_BUFFER_SIZE = 32 * 1024,
};

namespace {
struct CommandLine {
    char text[COMMAND_LINE_MAX + 1];
    char* words[WORDS_KEPT_MAX];
    int count; // every word of the line, also those not kept
    bool to_nul; // the line said >NUL
};
} // namespace

namespace {
struct Builtin {
    const char* name;
    int least; // parameters, the command word not counted
    int most;
    CommandStatus (*run)(const CommandLine* line);
};
} // namespace

static CommandStatus copy_command(const CommandLine* line);
static CommandStatus del_command(const CommandLine* line);
static CommandStatus cd_command(const CommandLine* line);

static const Builtin BUILTINS[] = {
    {"COPY", 2, 2, copy_command},
    {"DEL", 1, 1, del_command},
    {"CD", 0, 1, cd_command},
    {"CHDIR", 0, 1, cd_command},
};
static_assert(WORDS_KEPT_MAX >= 3, "COPY takes two parameters");

// Said for a drive letter that the drive map does not hold.
static const char INVALID_DRIVE[] = "Invalid drive";

static CommandLine line;
static unsigned char copy_buffer[COPY_BUFFER_SIZE];

static bool is_line_blank(char c)
{
    return c == ' ' || c == '\t';
}

const char* command_quote(const char* word)
{
    return strpbrk(word, " \t") ? "\"" : "";
}

// Takes ">NUL" out of the line (noting it) and refuses any other
// redirection or pipe.
static bool take_redirection(CommandLine* c)
{
    for (char* p = c->text; *p; p++) {
        if (*p != '>')
            continue;
        char* q = p + 1;
        while (is_line_blank(*q))
            q++;
        if (dos_upper(q[0]) == 'N' && dos_upper(q[1]) == 'U' && dos_upper(q[2]) == 'L' &&
            (q[3] == 0 || is_line_blank(q[3]))) {
            c->to_nul = true;
            memset(p, ' ', (size_t)(q + 3 - p));
        }
    }
    if (strpbrk(c->text, "<>|")) {
        out_printf("Redirection and pipes are not supported, except >NUL\n");
        return false;
    }
    return true;
}

static bool parse_line(const char* text, CommandLine* c)
{
    size_t n = strlen(text);
    if (n > COMMAND_LINE_MAX) {
        out_printf("Command line too long: %zu characters, at most %d are taken\n", n,
                   (int)COMMAND_LINE_MAX);
        return false;
    }
    memcpy(c->text, text, n + 1);
    c->count = 0;
    c->to_nul = false;
    if (!take_redirection(c))
        return false;
    char* p = c->text;
    for (;;) {
        while (is_line_blank(*p))
            *p++ = 0;
        if (!*p)
            break;
        if (c->count < WORDS_KEPT_MAX)
            c->words[c->count] = p;
        c->count++;
        // Blanks between double quotes belong to the word; the quotes are
        // taken out of it.
        char* kept = p;
        bool quoted = false;
        for (; *p && (quoted || !is_line_blank(*p)); p++) {
            if (*p == '"')
                quoted = !quoted;
            else
                *kept++ = *p;
        }
        char stop = *p;
        *kept = 0;
        if (stop)
            p++;
    }
    return true;
}

static void report_path_fault(PathFault fault, const char* dos_path)
{
    if (fault == PATH_UNMAPPED_DRIVE)
        say(INVALID_DRIVE);
    else if (fault == PATH_READ_ERROR)
        say("Cannot read %s: %s", dos_path, strerror(errno));
    else
        say("Path too long: %s", dos_path);
}

static bool resolve_or_report(const char* dos_path, char* host, int* drive)
{
    PathFault fault = resolve_path_on_drive(dos_path, host, HOST_PATH_SIZE, drive);
    if (fault == PATH_OK)
        return true;
    report_path_fault(fault, dos_path);
    return false;
}


// Copies the bytes of `in` into `out`; false with errno on a failure.
static bool copy_bytes(int in, int out)
{
    for (;;) {
        ssize_t k = read(in, copy_buffer, sizeof copy_buffer);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return false;
        if (k == 0)
            return true;
        if (!write_all(out, copy_buffer, (size_t)k))
            return false;
    }
}

// The file the next COPY must take as its source, when `set`.
namespace {
struct ExpectedSource {
    bool set;
    unsigned long long device, inode;
};
} // namespace
static ExpectedSource expected_source;

void copy_source_expect(unsigned long long device, unsigned long long inode)
{
    expected_source = {true, device, inode};
}

// Opens the source of a COPY without following a link under its name:
// the descriptor of a regular file, whose status is put in *ss, or -1
// after the message.
static int open_copy_source(const char* source, const char* source_name, struct stat* ss)
{
    ExpectedSource expected = expected_source;
    expected_source.set = false;
    int in;
    do
        in = open(source, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    if (in < 0 && errno != ENOENT) {
        say("Cannot read %s: %s", source_name, file_error_text(errno));
        return -1;
    }
    if (in < 0 || fstat(in, ss) != 0 || !S_ISREG(ss->st_mode)) {
        if (in >= 0)
            close(in);
        say("File not found");
        return -1;
    }
    if (expected.set && (ss->st_dev != expected.device || ss->st_ino != expected.inode)) {
        close(in);
        say("Cannot read %s: %s", source_name, "it was replaced since it was expanded");
        return -1;
    }
    return in;
}

// The copy itself, from `in` (closed here) to `dest`.
static CommandStatus copy_into(int in, const struct stat* ss, const char* dest,
                               const char* dest_name)
{
    struct stat ds;
    if (stat(dest, &ds) == 0 && ds.st_dev == ss->st_dev && ds.st_ino == ss->st_ino) {
        close(in);
        say("File cannot be copied onto itself");
        return COMMAND_SAME_FILE;
    }
    // A file there that the user may not write is not replaced, as the
    // rename would do it.
    const char* refused = replace_refusal(dest);
    if (refused || (access(dest, W_OK) != 0 && errno != ENOENT)) {
        close(in);
        say("Cannot write %s: %s", dest_name, refused ? refused : strerror(errno));
        return COMMAND_FAILED;
    }
    // The copy is written under a temporary name beside the destination
    // and renamed over it once complete, so that a failed copy (a full
    // disk) leaves an older file of that name as it was, and no partial
    // file ever stands under the destination's name.
    int out = temp_create(TEMP_COPY, dest, TEMP_BESIDE);
    if (out < 0) {
        int reason = errno;
        close(in);
        say("Cannot create %s: %s", dest_name, strerror(reason));
        return COMMAND_FAILED;
    }
    bool copied = copy_bytes(in, out);
    int reason = errno, unsynced = 0;
    close(in);
    if (close(out) != 0 && copied) {
        copied = false;
        reason = errno;
    }
    if (copied && !temp_commit(TEMP_COPY, dest, &unsynced)) {
        copied = false;
        reason = errno;
    }
    if (!copied) {
        temp_remove(TEMP_COPY);
        say("Cannot write %s: %s", dest_name, strerror(reason));
        return COMMAND_FAILED;
    }
    note_directory_change(dest, true);
    say("        1 file(s) copied");
    if (unsynced) {
        say("Cannot sync the directory of %s: %s", dest_name, strerror(unsynced));
        return COMMAND_UNSYNCED;
    }
    return COMMAND_OK;
}

static CommandStatus copy_command(const CommandLine* c)
{
    const char* source_name = c->words[1];
    const char* dest_name = c->words[2];
    char source[HOST_PATH_SIZE], dest[HOST_PATH_SIZE];
    if (!resolve_or_report(source_name, source, nullptr)) {
        expected_source.set = false;
        return COMMAND_FAILED;
    }
    // What is checked, compared and copied is the file opened here.
    struct stat ss, ds;
    int in = open_copy_source(source, source_name, &ss);
    if (in < 0)
        return COMMAND_FAILED;
    if (!resolve_or_report(dest_name, dest, nullptr)) {
        close(in);
        return COMMAND_FAILED;
    }
    if (stat(dest, &ds) == 0 && S_ISDIR(ds.st_mode)) {
        // The directory receives the file under its own name, or the name
        // on disk of a file there that differs only in letter case. A
        // directory that cannot be read may hold such a file: no copy is
        // made beside it under another case.
        const char* own_name = strrchr(source, '/') + 1;
        size_t length = strlen(dest);
        PathFault fault = append_name(dest, &length, own_name, strlen(own_name));
        if (fault != PATH_OK) {
            close(in);
            report_path_fault(fault, dest_name);
            return COMMAND_FAILED;
        }
    }
    return copy_into(in, &ss, dest, dest_name);
}

static CommandStatus del_command(const CommandLine* c)
{
    char host[HOST_PATH_SIZE];
    if (!resolve_or_report(c->words[1], host, nullptr))
        return COMMAND_FAILED;
    struct stat st;
    if (lstat(host, &st) != 0) {
        say("File not found");
        return COMMAND_FAILED;
    }
    if (S_ISDIR(st.st_mode)) {
        say("Cannot delete %s: it is a directory", c->words[1]);
        return COMMAND_FAILED;
    }
    if (unlink(host) != 0) {
        say("Cannot delete %s: %s", c->words[1], strerror(errno));
        return COMMAND_FAILED;
    }
    note_directory_change(host, false); // the directory's change is ours
    return COMMAND_OK;
}

// A word "X:" or, with `root_allowed`, "X:\": the drive's number, or -1.
static int drive_word(const char* word, bool root_allowed)
{
    char letter = dos_upper(word[0]);
    if (letter < 'A' || letter > 'Z' || word[1] != ':')
        return -1;
    if (word[2] == 0 || (root_allowed && word[2] == '\\' && word[3] == 0))
        return letter - 'A';
    return -1;
}

static CommandStatus print_drive_directory(int drive)
{
    char text[2 + HOST_PATH_SIZE];
    if (drive == HOST_DRIVE) {
        // Under no mapped drive there is no DOS text: the host's stands in.
        if (!getcwd(text, sizeof text)) {
            say("Invalid directory");
            return COMMAND_FAILED;
        }
    } else {
        text[0] = (char)('A' + drive);
        text[1] = ':';
        if (!drive_directory_text(drive, text + 2, sizeof text - 2))
            return COMMAND_FAILED; // cannot be: the host path is longer
    }
    say("%s", text);
    return COMMAND_OK;
}

static CommandStatus cd_command(const CommandLine* c)
{
    if (c->count == 1)
        return print_drive_directory(current_drive());
    const char* target = c->words[1];
    int drive = drive_word(target, false);
    if (drive >= 0) {
        if (!drive_is_mapped(drive)) {
            say(INVALID_DRIVE);
            return COMMAND_FAILED;
        }
        return print_drive_directory(drive);
    }
    char host[HOST_PATH_SIZE];
    if (!resolve_or_report(target, host, &drive))
        return COMMAND_FAILED;
    struct stat st;
    if (stat(host, &st) != 0 || !S_ISDIR(st.st_mode) || !set_drive_directory(drive, host)) {
        say("Invalid directory");
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}

static CommandStatus change_drive(int drive)
{
    if (!drive_is_mapped(drive) || !select_drive(drive)) {
        say(INVALID_DRIVE);
        return COMMAND_FAILED;
    }
    return COMMAND_OK;
}

CommandStatus run_command(const char* command_line)
{
    command_output_begin();
    if (!parse_line(command_line, &line))
        return COMMAND_FAILED;
    command_output_silence(line.to_nul);
    CommandStatus status = COMMAND_OK;
    if (line.count > 0) {
        const char* name = line.words[0];
        int parameters = line.count - 1;
        int drive = drive_word(name, true);
        const Builtin* builtin = nullptr;
        for (const Builtin& b : BUILTINS)
            if (!builtin && dos_equal(name, b.name))
                builtin = &b;
        if (drive >= 0 && parameters > 0) {
            say("Too many parameters");
            status = COMMAND_FAILED;
        } else if (drive >= 0) {
            status = change_drive(drive);
        } else if (builtin && parameters > builtin->most) {
            say("Too many parameters");
            status = COMMAND_FAILED;
        } else if (builtin && parameters < builtin->least) {
            say("Required parameter missing");
            status = COMMAND_FAILED;
        } else if (builtin) {
            status = builtin->run(&line);
        } else {
            status = run_program(line.words[0], line.count - 1);
            forget_directory_reads(); // the program may have changed any
        }
    }
    command_output_silence(false);
    return status;
}
