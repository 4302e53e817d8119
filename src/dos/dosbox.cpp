// DOS programs run in DOSBox: how the program is found and DOSBox's
// command line made and run (dosbox.h says what is run and when).
//
// A word without an extension is tried with each, in the order DOS tries
// them, every name matched case-blind in the working directory; `dosbox`
// is looked for in each absolute directory of PATH. DOSBox's commands are
// built in the static table dosbox_commands, one row per "-c" command, and
// pointed at from an argument vector on the stack, all before the fork.
// The parent opens DOSBox's log before the fork (making its directories,
// 0700, as needed); the child points its standard output and error at it
// (or /dev/null) before execv; the parent tells the console that a program
// holds the terminal and waits for it, through EINTR, before the console
// takes the terminal back.
#include "dos/dosbox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "dos/drive_state.h"
#include "os/console.h"
#include "os/system.h"

enum {
    PROGRAM_NAME_MAX = 255,
    // "mount X " and two quotes in front of a root.
    DOSBOX_COMMAND_SIZE = HOST_PATH_SIZE + 16,
    // One mount for each drive but Z, then "X:", "cd", the program.
    DOSBOX_COMMAND_COUNT = DRIVE_COUNT - 1 + 3,
    // The program, -noautoexec, "-c" before each command and "exit", the
    // closing null pointer.
    DOSBOX_ARGUMENT_COUNT = 2 + 2 * (DOSBOX_COMMAND_COUNT + 1) + 1,
};

// In the order DOS tries them.
static const char* const PROGRAM_EXTENSIONS[] = {".COM", ".EXE", ".BAT"};

// DOSBox's log, below $XDG_STATE_HOME, or below $HOME/.local/state where
// that is unset (or not absolute).
static const char LOG_BELOW_HOME[] = "/.local/state";
static const char LOG_PATH[] = "/hlvinstl/dosbox.log";

static char dosbox_commands[DOSBOX_COMMAND_COUNT][DOSBOX_COMMAND_SIZE];
// One argument of DOSBox's command line as a shell word: every character
// may become four ('\''), and two quotes around them.
static char quoted[4 * DOSBOX_COMMAND_SIZE + 3];

// Letters, digits, "_" and "-", then at most one extension of the same: a
// name that reaches DOSBox's own command line as plain text.
static bool is_program_word(const char* word)
{
    size_t n = strlen(word);
    if (n == 0 || n > PROGRAM_NAME_MAX - 4)
        return false;
    int dots = 0;
    for (const char* p = word; *p; p++) {
        char u = dos_upper(*p);
        if (*p == '.')
            dots++;
        else if (!((u >= 'A' && u <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
                   *p == '-'))
            return false;
    }
    return dots <= 1 && word[0] != '.';
}

static bool is_regular_file(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// The program file that `word` names in the current directory, as it is
// on disk; false when there is none.
static bool find_program(const char* word, char* found, size_t capacity)
{
    if (!is_program_word(word))
        return false;
    const char* dot = strchr(word, '.');
    if (dot) {
        bool known = false;
        for (const char* extension : PROGRAM_EXTENSIONS)
            known = known || dos_equal(dot, extension);
        return known && find_in_current_directory(word, found, capacity) &&
               is_regular_file(found);
    }
    for (const char* extension : PROGRAM_EXTENSIONS) {
        char candidate[PROGRAM_NAME_MAX + 1];
        snprintf(candidate, sizeof candidate, "%s%s", word, extension);
        if (find_in_current_directory(candidate, found, capacity) && is_regular_file(found))
            return true;
    }
    return false;
}

// The program `name` in an absolute directory of PATH.
static bool find_on_path(const char* name, char* found, size_t capacity)
{
    const char* path = getenv("PATH");
    if (!path)
        path = "/usr/local/bin:/usr/bin:/bin";
    size_t name_length = strlen(name);
    while (*path) {
        const char* end = strchr(path, ':');
        if (!end)
            end = path + strlen(path);
        size_t n = (size_t)(end - path);
        // Relative entries would name directories of the DOS drives, which
        // the installer writes into; they are passed over.
        if (n > 0 && path[0] == '/' && n + 1 + name_length + 1 <= capacity) {
            memcpy(found, path, n);
            found[n] = '/';
            memcpy(found + n + 1, name, name_length + 1);
            if (is_regular_file(found) && access(found, X_OK) == 0)
                return true;
        }
        path = *end ? end + 1 : end;
    }
    return false;
}

// True when every name of the DOS path `directory` ("\A\B") is a DOS
// 8.3 name that DOSBox shows as it is: one to eight characters, then at
// most a point and one to three, none of them a blank or one of the
// characters that DOS names cannot hold.
static bool is_short_path(const char* directory)
{
    for (const char* p = directory; *p;) {
        while (*p == '\\')
            p++;
        int base = 0, extension = -1;
        for (; *p && *p != '\\'; p++) {
            if (*p == '.' && extension < 0)
                extension = 0;
            else if (*p == '.' || (unsigned char)*p <= ' ' || (unsigned char)*p >= 0x7F ||
                     strchr("\"*+,/:;<=>?[]|", *p))
                return false;
            else if (extension >= 0)
                extension++;
            else
                base++;
        }
        if (base > 8 || extension > 3 || extension == 0 || (base == 0 && extension > 0))
            return false;
    }
    return true;
}

namespace {
struct DosboxArguments {
    const char** argv;
    int count;
    int commands; // of dosbox_commands in use
};
} // namespace

// The next of dosbox_commands, handed to DOSBox behind a "-c".
static char* next_command(DosboxArguments* a)
{
    char* command = dosbox_commands[a->commands++];
    a->argv[a->count++] = "-c";
    a->argv[a->count++] = command;
    return command;
}

// Adds "-c" "mount X "<root>"": false when the root holds a double quote,
// which ends the name on DOSBox's command line, or is too long.
static bool add_mount(DosboxArguments* a, int drive, const char* root)
{
    int n = snprintf(next_command(a), DOSBOX_COMMAND_SIZE, "mount %c \"%s\"", 'A' + drive, root);
    return !strchr(root, '"') && n > 0 && n < DOSBOX_COMMAND_SIZE;
}

// Says why `root` cannot be mounted as drive `drive`; false.
static bool refuse_mount(int drive, const char* root)
{
    const char letter[] = {(char)('A' + drive), ':', 0};
    say(strchr(root, '"')
            ? "Cannot hand drive %s to DOSBox: its directory %s has a double quote in its name"
            : "Cannot hand drive %s to DOSBox: its directory %s is too long for its mount command",
        letter, root);
    return false;
}

// Fills `argv` with DOSBox's arguments for running `word`; false with the
// reason said when a drive or the directory cannot be handed over.
//
// DOSBox knows a name longer than 8.3 only by a short name of its own
// making, so "cd" cannot reach such a directory: the host directory is
// then mounted under the highest free drive letter, and the program is
// started there.
static bool dosbox_arguments(const char* dosbox, const char* word, bool batch,
                             const char** argv)
{
    int drive = current_drive();
    if (drive == HOST_DRIVE || drive == DRIVE_Z) {
        say("Cannot run %s in DOSBox: the current directory is on no drive that DOSBox can "
            "mount", word);
        return false;
    }
    DosboxArguments a = {argv, 0, 0};
    argv[a.count++] = dosbox;
    argv[a.count++] = "-noautoexec";
    int free_drive = -1;
    for (int d = 0; d < DRIVE_COUNT; d++) {
        if (d == DRIVE_Z)
            continue;
        if (!drive_is_mapped(d)) {
            free_drive = d;
            continue;
        }
        if (!add_mount(&a, d, drive_root(d)))
            return refuse_mount(d, drive_root(d));
    }

    char directory[HOST_PATH_SIZE];
    if (!drive_directory_text(drive, directory, sizeof directory))
        return false; // cannot be: the host path is longer
    if (is_short_path(directory)) {
        snprintf(next_command(&a), DOSBOX_COMMAND_SIZE, "%c:", 'A' + drive);
        snprintf(next_command(&a), DOSBOX_COMMAND_SIZE, "cd %s", directory);
    } else if (free_drive < 0) {
        char named[2 + HOST_PATH_SIZE];
        snprintf(named, sizeof named, "%c:%s", 'A' + drive, directory);
        say("Cannot run %s: DOSBox cannot name %s, and no drive letter is free", word, named);
        return false;
    } else {
        char here[HOST_PATH_SIZE];
        if (!resolve_dos_path(".", here, sizeof here))
            return false; // cannot be: the drive's directory has a host path
        if (!add_mount(&a, free_drive, here))
            return refuse_mount(free_drive, here);
        snprintf(next_command(&a), DOSBOX_COMMAND_SIZE, "%c:", 'A' + free_drive);
    }
    // Without "call" DOSBox never comes back from a batch file.
    snprintf(next_command(&a), DOSBOX_COMMAND_SIZE, batch ? "call %s" : "%s", word);
    argv[a.count++] = "-c";
    argv[a.count++] = "exit";
    argv[a.count] = nullptr;
    return true;
}

static bool is_set(const char* name)
{
    const char* value = getenv(name);
    return value && *value;
}

// True when DOSBox can open a window: a graphical session, or a video
// driver that the user chose.
static bool has_display()
{
    return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("SDL_VIDEODRIVER");
}

// Writes `argv` on standard output as one shell command line: each
// argument bare when it holds no character that a shell treats specially,
// else in single quotes (a quote inside written as '\'').
static void print_command(const char* const* argv)
{
    for (int i = 0; argv[i]; i++) {
        const char* word = argv[i];
        bool plain = strpbrk(word, " \t\n\"'\\$`!*?[]{}()<>|&;#~") == nullptr;
        size_t n = 0;
        if (!plain)
            quoted[n++] = '\'';
        for (const char* p = word; *p; p++) {
            if (*p == '\'') {
                memcpy(quoted + n, "'\\''", 4);
                n += 4;
            } else {
                quoted[n++] = *p;
            }
        }
        if (!plain)
            quoted[n++] = '\'';
        quoted[n] = 0;
        out_printf(i ? " %s" : "%s", quoted);
    }
    out_printf("\n");
}

// Opens DOSBox's log anew (log_path: HOST_PATH_SIZE bytes, its name);
// -1 with errno set when it cannot be had.
static int open_dosbox_log(char* log_path)
{
    const char* state = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    const char* below = "";
    if (!state || state[0] != '/') {
        // No relative name: it would land in the current directory.
        state = home && home[0] == '/' ? home : "~";
        below = LOG_BELOW_HOME;
    }
    int n = snprintf(log_path, HOST_PATH_SIZE, "%s%s%s", state, below, LOG_PATH);
    if (state[0] != '/' || n < 0 || n >= HOST_PATH_SIZE) {
        errno = state[0] != '/' ? ENOENT : ENAMETOOLONG;
        return -1;
    }
    // Each directory on the way that is missing; a failure shows in the
    // open's reason.
    for (char* p = log_path + 1; *p; p++) {
        if (*p == '/') {
            *p = 0;
            mkdir(log_path, 0700);
            *p = '/';
        }
    }
    return open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

CommandStatus run_program(const char* word, int parameters)
{
    bool to_nul = command_output_silenced();
    char program[PROGRAM_NAME_MAX + 1];
    if (!find_program(word, program, sizeof program)) {
        say("Bad command or file name");
        return COMMAND_FAILED;
    }
    if (parameters > 0) {
        say("Too many parameters");
        return COMMAND_FAILED;
    }
    char dosbox[HOST_PATH_SIZE];
    if (!find_on_path("dosbox", dosbox, sizeof dosbox)) {
        say("%s is a DOS program and needs DOSBox, which is not installed (Debian package "
            "dosbox)", program);
        return COMMAND_FAILED;
    }
    const char* argv[DOSBOX_ARGUMENT_COUNT];
    const char* extension = strrchr(program, '.');
    if (!dosbox_arguments(dosbox, word, dos_equal(extension, ".BAT"), argv))
        return COMMAND_FAILED;

    if (!has_display()) {
        if (!to_nul) {
            out_printf("%s needs DOSBox in a graphical session; from a desktop, run: ", program);
            print_command(argv);
        }
        return COMMAND_FAILED;
    }

    // DOSBox's banner and messages would cover the screen: they go to its
    // log, never onto the terminal nor into a redirected standard output.
    char log_path[HOST_PATH_SIZE];
    int log = open_dosbox_log(log_path);
    if (log < 0)
        say("DOSBox's output is not kept: cannot open %s: %s", log_path, strerror(errno));
    else
        say("DOSBox's output goes to %s", log_path);
    console_flush();
    pid_t pid = fork();
    if (pid < 0) {
        say("Cannot start DOSBox: %s", strerror(errno));
        if (log >= 0)
            close(log); // nothing was written to it
        return COMMAND_FAILED;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (log < 0)
            log = null;
        dup2(to_nul ? null : log, 1);
        dup2(log, 2);
        execv(dosbox, (char* const*)argv);
        _exit(127);
    }
    console_program_started(pid);
    int status;
    bool lost = false;
    while (!lost && waitpid(pid, &status, 0) < 0)
        lost = errno != EINTR;
    // DOSBox wrote the log through its own descriptors; this one was only
    // handed on, so its close tells nothing about the log.
    if (log >= 0)
        close(log);
    // DOSBox may have left the terminal's modes changed.
    console_program_ended();
    if (lost) {
        say("Lost track of DOSBox: %s", strerror(errno));
        return COMMAND_FAILED;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return COMMAND_OK;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        say("Cannot run %s", dosbox);
    else
        say("DOSBox ended with a failure running %s", program);
    return COMMAND_FAILED;
}
