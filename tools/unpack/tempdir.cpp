// hlvunpack's files while it checks (unpack.h says which and when they
// go). An anonymous file is made in DIR (opened once, O_PATH) and linked
// there by its descriptor or its /proc/self/fd link, whichever the first
// file shows to work; it needs nothing removed, ever. A named file is made
// under its number, new (O_EXCL, no link followed), in a group directory
// of TEMP_GROUP_SIZE numbers inside the temporary directory: a directory
// of a few dozen names stays one block, in which a name is found and added
// at a fraction of the cost of one of thousands (where each lookup and
// each new name searches a block of hundreds of names). The temporary-file
// module's signal handler calls remove_temporaries, which works from the
// fixed buffers of this file alone: the directory's path, the count of
// numbers handed out and of group directories made (each counted before
// it is made), the count of files known gone and DIR as given with the
// lengths of its prefixes that this run made, shortest first, which are
// removed longest first.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/tempfile.h"
#include "package/entries.h"
#include "unpack/unpack.h"

enum {
    MADE_DIRS_MAX = 256,
    TEMP_GROUP_SIZE = 64, // files in one group directory
    // Descriptors left free while anonymous files are held: FILE twice,
    // the listing, DIR read for existing files, the two files compared,
    // the named files of the other way.
    DESCRIPTORS_RESERVED = 64,
    // The descriptors a run may want: every entry's, and the reserve.
    DESCRIPTORS_WANTED = ENTRIES_MAX + 2 * DESCRIPTORS_RESERVED,
    // Spare names tried for a link that replaces a file (one left by a
    // killed run of this process id stands in the way of the first).
    SPARE_NAME_TRIES = 100,
};
static char temp_dir[HOST_PATH_SIZE];
static volatile sig_atomic_t temp_dir_made;
static volatile sig_atomic_t temp_count;  // files temp_gone .. temp_count-1 may exist
static volatile sig_atomic_t temp_gone;
static volatile sig_atomic_t group_count; // groups groups_gone .. group_count-1 may exist
static volatile sig_atomic_t groups_gone;
static char made_dirs[HOST_PATH_SIZE];  // DIR, as given
static size_t made_ends[MADE_DIRS_MAX];  // the lengths of the prefixes made, shortest first
static volatile sig_atomic_t made_count;

// `number` in decimal at out[n], without snprintf (for the signal
// handler); the new length, or 0 when it does not fit into HOST_PATH_SIZE
// with the zero byte.
static size_t put_number(char* out, size_t n, long number)
{
    char digits[24];
    int k = 0;
    do
        digits[k++] = (char)('0' + number % 10);
    while ((number /= 10) > 0);
    if (n + (size_t)k + 1 > HOST_PATH_SIZE)
        return 0;
    while (k > 0)
        out[n++] = digits[--k];
    out[n] = 0;
    return n;
}

// The temporary directory's path + "/" + the group's number.
static size_t group_path(char* out, long group)
{
    size_t n = strlen(temp_dir);
    if (n + 2 > HOST_PATH_SIZE)
        return 0;
    memcpy(out, temp_dir, n);
    out[n++] = '/';
    return put_number(out, n, group);
}

bool temp_file_path(char* out, long number)
{
    size_t n = group_path(out, number / TEMP_GROUP_SIZE);
    if (n == 0 || n + 2 > HOST_PATH_SIZE)
        return false;
    out[n++] = '/';
    return put_number(out, n, number) != 0;
}

void remove_temporaries()
{
    char path[HOST_PATH_SIZE];
    for (long i = temp_gone; i < temp_count; i++)
        if (temp_file_path(path, i))
            unlink(path);
    for (long g = groups_gone; g < group_count; g++)
        if (group_path(path, g))
            rmdir(path);
    if (temp_dir_made)
        rmdir(temp_dir);
    temp_dir_made = 0;
    for (long i = made_count - 1; i >= 0; i--) {
        memcpy(path, made_dirs, made_ends[i]);
        path[made_ends[i]] = 0;
        rmdir(path);
    }
    made_count = 0;
}

bool join_path(char* out, const char* dir, const char* name)
{
    int n = snprintf(out, HOST_PATH_SIZE, "%s/%s", dir, name);
    return n > 0 && n < HOST_PATH_SIZE;
}

// Creates DIR and its parents, noting the ones it made.
static bool make_dirs(const char* dir)
{
    size_t length = strlen(dir);
    if (length >= sizeof made_dirs) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(made_dirs, dir, length + 1);
    char path[HOST_PATH_SIZE];
    for (size_t end = 1; end <= length; end++) {
        if (dir[end] != '/' && dir[end])
            continue;
        memcpy(path, dir, end);
        path[end] = 0;
        if (mkdir(path, 0777) == 0) {
            if (made_count < MADE_DIRS_MAX) {
                made_ends[made_count] = end;
                made_count = made_count + 1;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    if (stat(dir, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool temp_dir_exists()
{
    return temp_dir_made;
}

bool is_temp_dir_name(const char* name)
{
    if (!temp_dir_made)
        return false;
    const char* own = strrchr(temp_dir, '/');
    own = own ? own + 1 : temp_dir;
    return strcmp(name, own) == 0;
}

void temp_files_gone(long below)
{
    if (below <= temp_gone)
        return;
    temp_gone = below;
    // The group directories that held only files below it are empty now.
    char path[HOST_PATH_SIZE];
    for (long g = groups_gone; g < below / TEMP_GROUP_SIZE; g++) {
        if (group_path(path, g))
            rmdir(path);
        groups_gone = g + 1;
    }
}

int create_temp_file()
{
    long number = temp_count;
    char path[HOST_PATH_SIZE];
    if (!temp_file_path(path, number)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The group's directory before its first file, counted before it is
    // made; the number is counted before its file is made, so that the
    // removal never misses either.
    if (number % TEMP_GROUP_SIZE == 0) {
        group_count = group_count + 1;
        if (!group_path(path, number / TEMP_GROUP_SIZE) || mkdir(path, 0700) != 0)
            return -1;
        temp_file_path(path, number);
    }
    temp_count = temp_count + 1;
    int fd;
    do
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool temporaries_removed()
{
    bool made = temp_dir_made;
    remove_temporaries();
    struct stat st;
    if (!made || lstat(temp_dir, &st) != 0 || rmdir(temp_dir) == 0)
        return true;
    fail("%s: the temporary directory cannot be removed: %s", temp_dir, strerror(errno));
    return false;
}

// DIR, open for the anonymous files and the links made to them (-1 before
// it is made, or when it cannot be opened so).
static int dir_fd = -1;

bool make_out_dir(const char* dir)
{
    if (!make_dirs(dir)) {
        fail("%s: %s", dir, strerror(errno));
        return false;
    }
    dir_fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    return true;
}

bool make_temp_dir(const char* dir)
{
    // .hlvunpack-PID, else, when that name stands (left by a run of the
    // same process id that was killed: a PID repeats, as 1 in every
    // container), .hlvunpack-PID.1, .2 ...: a stale name never fails a run
    // and is never entered.
    bool made = false;
    int error = 0;
    for (unsigned tries = 0; !made; tries++) {
        char name[48];
        if (tries == 0)
            snprintf(name, sizeof name, ".hlvunpack-%ld", (long)getpid());
        else
            snprintf(name, sizeof name, ".hlvunpack-%ld.%u", (long)getpid(), tries);
        if (!join_path(temp_dir, dir, name)) {
            error = ENAMETOOLONG;
            break;
        }
        // Signals wait while the directory is made and noted, so that a
        // signal between the two cannot leave it behind.
        sigset_t all, before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
        made = mkdir(temp_dir, 0700) == 0;
        error = errno;
        if (made)
            temp_dir_made = 1;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (!made && error != EEXIST)
            break;
    }
    if (!made)
        fail("%s: cannot make a temporary directory: %s", dir, strerror(error));
    return made;
}

// ---- anonymous files -------------------------------------------------------

// How an anonymous file is given a name: by its descriptor (AT_EMPTY_PATH,
// which needs CAP_DAC_READ_SEARCH, or on newer kernels the opener's own
// credentials), or through its /proc/self/fd link.
enum LinkWay { LINK_UNKNOWN, LINK_BY_DESCRIPTOR, LINK_BY_PROC, LINK_NONE };
static LinkWay link_way = LINK_UNKNOWN;
static bool anonymous_off; // none is made any more this run
static bool budget_spent;  // ... for want of descriptors alone
static int descriptor_limit; // descriptors from this number on are not held

// The /proc/self/fd link of `fd` into `out` (32 bytes).
static void proc_fd_path(char* out, int fd)
{
    memcpy(out, "/proc/self/fd/", 15);
    put_number(out, 14, fd);
}

// linkat of the anonymous file `fd` to `name` in DIR by the run's way; a
// link at `name` (or anything there) is never followed or replaced: EEXIST.
static int link_fd(int fd, const char* name)
{
    if (link_way == LINK_BY_DESCRIPTOR)
        return linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
    char proc[32];
    proc_fd_path(proc, fd);
    return linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW);
}

// Which way links the anonymous file `fd`, found by linking it to "." of
// DIR: the name is found (EEXIST) without anything made when the file
// itself is found, and ENOENT comes back when it is not.
static LinkWay probe_link_way(int fd)
{
    link_way = LINK_BY_DESCRIPTOR;
    if (link_fd(fd, ".") != 0 && errno == EEXIST)
        return LINK_BY_DESCRIPTOR;
    link_way = LINK_BY_PROC;
    if (link_fd(fd, ".") != 0 && errno == EEXIST)
        return LINK_BY_PROC;
    return LINK_NONE;
}

// The soft limit of descriptors raised towards the hard one (as far as a
// run may want), once; the number from which no descriptor is held.
static int descriptors_held_below()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    rlim_t wanted = limit.rlim_max < (rlim_t)DESCRIPTORS_WANTED ? limit.rlim_max
                                                                 : (rlim_t)DESCRIPTORS_WANTED;
    if (limit.rlim_cur < wanted) {
        rlim_t before = limit.rlim_cur;
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            limit.rlim_cur = before;
    }
    rlim_t soft = limit.rlim_cur < (rlim_t)DESCRIPTORS_WANTED ? limit.rlim_cur
                                                               : (rlim_t)DESCRIPTORS_WANTED;
    return soft > (rlim_t)DESCRIPTORS_RESERVED ? (int)(soft - DESCRIPTORS_RESERVED) : 0;
}

// A new file of no name in DIR, for reading and writing; -1 with errno.
static int open_anonymous()
{
    int fd;
    do
        fd = openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int create_anonymous_file()
{
    if (anonymous_off || dir_fd < 0)
        return -1;
    if (descriptor_limit == 0)
        descriptor_limit = descriptors_held_below();
    int fd = open_anonymous();
    // Refused (a file system or kernel without them: EOPNOTSUPP, EISDIR,
    // EINVAL), no link to give it, or the budget spent: none from here on.
    if (fd >= 0 && link_way == LINK_UNKNOWN)
        link_way = probe_link_way(fd);
    budget_spent = link_way != LINK_NONE &&
                   (fd < 0 ? errno == EMFILE || errno == ENFILE : fd >= descriptor_limit);
    if (fd >= 0 && (link_way == LINK_NONE || budget_spent)) {
        close(fd); // empty and nameless: nothing to keep
        fd = -1;
    }
    if (fd < 0)
        anonymous_off = true;
    return fd;
}

bool anonymous_budget_spent()
{
    return budget_spent;
}

int create_spool_file()
{
    // A file size limit (ulimit -f) that one file of them all could pass
    // though no entry does: no spool then.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
        errno = EFBIG;
        return -1;
    }
    return open_anonymous();
}

// Bytes of `from` from *at on (up to `end`) read and written to `to`,
// for a kernel or file system that copies no range; their count, 0 at the
// end of `from`, or -1 with errno.
static ssize_t copy_by_reading(int from, int to, off_t* at, off_t end)
{
    static char buf[64 * 1024];
    size_t want = end - *at < (off_t)sizeof buf ? (size_t)(end - *at) : sizeof buf;
    ssize_t n = pread(from, buf, want, *at);
    if (n > 0 && write(to, buf, (size_t)n) != n) {
        if (errno == 0)
            errno = EIO;
        return -1;
    }
    if (n > 0)
        *at += n;
    return n;
}

int copy_to_anonymous_file(int from, int64_t start, int64_t end)
{
    int fd = open_anonymous();
    if (fd < 0)
        return -1;
    off_t at = (off_t)start;
    while (at < (off_t)end) {
        ssize_t n = copy_file_range(from, &at, fd, nullptr, (size_t)((off_t)end - at), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                      errno == EOPNOTSUPP))
            n = copy_by_reading(from, fd, &at, (off_t)end);
        if (n <= 0) {
            int error = n == 0 ? EIO : errno; // the spool ended early: cannot be
            close(fd); // nameless: it goes
            errno = error;
            return -1;
        }
    }
    return fd;
}

void release_spool(int fd, int64_t below)
{
    // Whole blocks only are freed; a file system that cannot punch keeps
    // them until the spool is closed.
    enum { PUNCH_ALIGN = 4096 };
    off_t end = (off_t)below / PUNCH_ALIGN * PUNCH_ALIGN;
    if (end > 0)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, end);
}

bool link_anonymous(int fd, const char* name)
{
    return link_fd(fd, name) == 0;
}

bool link_anonymous_over(int fd, const char* final_path)
{
    // Linked under a spare name of DIR, closed, then renamed over the file
    // there (whole at any moment, a link there replaced, never followed).
    // The ending signals wait meanwhile, so that the spare name is never
    // left; the mask the caller had (SIGPIPE held in the moves) comes back.
    temp_guard_hold(true);
    // The spare name that served last is free again: it is tried first;
    // one that stands (left by a killed run of this process id) passes the
    // turn to the next.
    static char spare[48];
    static unsigned spare_number; // 0: .hlvunpack-PID~, else .hlvunpack-PID~N
    bool linked = false;
    int error = EEXIST;
    while (!linked && error == EEXIST && spare_number < SPARE_NAME_TRIES) {
        if (!spare[0] && spare_number == 0)
            snprintf(spare, sizeof spare, ".hlvunpack-%ld~", (long)getpid());
        else if (!spare[0])
            snprintf(spare, sizeof spare, ".hlvunpack-%ld~%u", (long)getpid(), spare_number);
        linked = link_fd(fd, spare) == 0;
        error = linked ? 0 : errno;
        if (error == EEXIST) {
            spare[0] = 0;
            spare_number++;
        }
    }
    // Unlinked, the file goes with its descriptor; linked, a failed close
    // (the last of its data not written) keeps it from the final name.
    if (close(fd) != 0 && linked)
        error = errno;
    bool moved = linked && error == 0 && renameat(dir_fd, spare, AT_FDCWD, final_path) == 0;
    if (linked && !moved) {
        if (error == 0)
            error = errno;
        unlinkat(dir_fd, spare, 0);
    }
    temp_guard_hold(false);
    errno = error;
    return moved;
}
