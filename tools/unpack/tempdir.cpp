// hlvunpack's temporary directory (unpack.h says what it holds and when it
// goes). The file being written is made beside its number in the
// temporary directory and renamed to it when complete, through the
// temporary-file module, whose signal handler removes it and then calls
// remove_temporaries. remove_temporaries works from the fixed buffers of
// this file alone: the directory's path, the count of numbers handed out
// (each counted before its file is made) and DIR as given with the
// lengths of its prefixes that this run made, shortest first, which are
// removed longest first.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unpack/unpack.h"

enum { MADE_DIRS_MAX = 256 };
static char temp_dir[HOST_PATH_SIZE];
static volatile sig_atomic_t temp_dir_made;
static volatile sig_atomic_t temp_count; // files 0 .. temp_count-1 may exist
static char made_dirs[HOST_PATH_SIZE];  // DIR, as given
static size_t made_ends[MADE_DIRS_MAX];  // the lengths of the prefixes made, shortest first
static volatile sig_atomic_t made_count;

bool temp_file_path(char* out, long number)
{
    size_t n = strlen(temp_dir);
    char digits[24];
    int k = 0;
    do
        digits[k++] = (char)('0' + number % 10);
    while ((number /= 10) > 0);
    if (n + 1 + (size_t)k + 1 > HOST_PATH_SIZE)
        return false;
    memcpy(out, temp_dir, n);
    out[n++] = '/';
    while (k > 0)
        out[n++] = digits[--k];
    out[n] = 0;
    return true;
}

void remove_temporaries()
{
    char path[HOST_PATH_SIZE];
    for (long i = 0; i < temp_count; i++)
        if (temp_file_path(path, i))
            unlink(path);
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

const char* temp_dir_path()
{
    return temp_dir;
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

long next_temp_number()
{
    long number = temp_count;
    temp_count = temp_count + 1;
    return number;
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

bool make_temp_dir(const char* dir)
{
    if (!make_dirs(dir)) {
        fail("%s: %s", dir, strerror(errno));
        return false;
    }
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
