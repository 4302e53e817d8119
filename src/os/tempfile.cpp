// Temporary files removed on the ending signals; see tempfile.h.
//
// A slot is its path and an in-use flag. The flag is set before the file
// is created and cleared only after it was renamed or removed, so a signal
// at any moment finds every file that may exist. A name beside another
// carries the process id, so no other live process can have made it: what
// the handler removes is ours, or a leftover of a process long gone.
// The handler calls only unlink, kill and the two functions registered
// with it, which must be async-signal-safe too.
//
// A commit syncs the file (fsync on a descriptor opened anew, as the
// writer has closed its own) before the rename and the directory after it;
// a file made TEMP_UNSYNCED, which is deleted soon after, is only renamed.
#include "os/tempfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct Slot {
    volatile sig_atomic_t used;
    bool unsynced; // made TEMP_UNSYNCED
    char path[TEMP_PATH_SIZE];
};
} // namespace

static Slot slots[TEMP_SLOT_COUNT];
static unsigned names_made; // the count in names beside a file
static void (*also_remove)();
static void (*terminal_reset)(int sig);

static void on_ending_signal(int sig)
{
    for (Slot& s : slots)
        if (s.used)
            unlink(s.path);
    if (also_remove)
        also_remove();
    if (terminal_reset)
        terminal_reset(sig);
    // Installed with SA_RESETHAND: the signal, blocked while the handler
    // runs, ends the program by its default action once it returns.
    kill(getpid(), sig);
}

// Puts `sig` under the handler; one ignored at start-up stays ignored
// when `keep_ignored`.
static void guard(int sig, bool keep_ignored)
{
    struct sigaction action;
    if (keep_ignored && sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
        return;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESETHAND;
    // Nothing interrupts the handler: every bit of the mask set (the
    // kernel leaves out what cannot be blocked), without an import of
    // sigfillset.
    memset(&action.sa_mask, 0xFF, sizeof action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void temp_guard_start()
{
    for (int sig : ENDING_SIGNALS)
        guard(sig, true);
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void temp_guard_terminal(void (*reset)(int sig))
{
    terminal_reset = reset;
    temp_guard_start();
}

void temp_guard_also(void (*remove)())
{
    also_remove = remove;
}

void temp_guard_signal(int sig)
{
    guard(sig, false);
}

void temp_guard_hold(bool held)
{
    static sigset_t before; // the mask the hold found
    if (!held) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &before);
}

int temp_create(int slot, const char* path, int how)
{
    Slot* s = &slots[slot];
    s->used = 0;
    s->unsynced = (how & TEMP_UNSYNCED) != 0;
    struct stat st;
    if (lstat(path, &st) == 0 && (S_ISDIR(st.st_mode) ||
                                  ((how & TEMP_REFUSE_LINK) && S_ISLNK(st.st_mode)))) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : ELOOP;
        return -1;
    }
    // A name beside another is new unless a process of this id left it.
    for (;;) {
        // The slot is out of use while its path is written. The "%s" of a
        // replaced file takes the path alone.
        s->used = 0;
        int n = snprintf(s->path, sizeof s->path, (how & TEMP_REPLACE) ? "%s" : "%s.~%d.%u", path,
                         (int)getpid(), names_made++);
        if ((size_t)n >= sizeof s->path) {
            errno = ENAMETOOLONG;
            break;
        }
        s->used = 1;
        if ((how & TEMP_REPLACE) && unlink(path) != 0 && errno != ENOENT)
            break;
        int fd;
        do
            fd = open(s->path,
                      ((how & TEMP_READ_BACK) ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL |
                          O_NOFOLLOW | O_CLOEXEC,
                      0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST || (how & TEMP_REPLACE))
            break;
    }
    s->used = 0;
    return -1;
}

// Has the system write what it holds of `path` (with O_DIRECTORY: a
// directory's entries) to the disk; false with errno when it reports a
// failure. A file system that cannot sync at all (EINVAL) has nothing held.
static bool sync_path(const char* path, int flags)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd); // of a descriptor only read: it cannot fail and keeps errno
    return synced;
}

int temp_sync_here(const char* name)
{
    return sync_path(name, O_NOFOLLOW) && sync_path(".", O_DIRECTORY) ? 0 : errno;
}

bool temp_commit(int slot, const char* final_path, int* directory_sync_error)
{
    Slot* s = &slots[slot];
    *directory_sync_error = 0;
    // The file's bytes reach the disk before its new name does, and the
    // directory holding the name follows the rename: a power loss then
    // leaves the older file or the whole new one under the name, never an
    // empty or partial file.
    if ((s->unsynced || sync_path(s->path, O_NOFOLLOW)) && rename(s->path, final_path) == 0) {
        s->used = 0;
        if (s->unsynced)
            return true;
        // The slot's name lies beside `final_path`, in its directory: the
        // text in front of its last "/", or "." for a name alone.
        char* slash = strrchr(s->path, '/');
        const char* directory = ".";
        if (slash) {
            slash[slash == s->path] = 0; // "/" stays whole
            directory = s->path;
        }
        if (!sync_path(directory, O_DIRECTORY))
            *directory_sync_error = errno;
        return true;
    }
    int error = errno;
    temp_remove(slot);
    errno = error;
    return false;
}

void temp_remove(int slot)
{
    Slot* s = &slots[slot];
    if (s->used)
        unlink(s->path);
    s->used = 0;
}

const char* file_error_text(int error)
{
    if (error == ENODEV)
        return "it is not a regular file";
    return error == ELOOP ? "it is a symbolic link" : strerror(error);
}
