// libFuzzer target: DOS path resolution on arbitrary text.
//
// The harness builds a small drive map once, in a temporary directory:
//   root/c   drive C: FltSim5\scenery, FltSim5\situatio, TEMP (the current
//            directory, holding HLVFORM.DAT), and two names that differ
//            only in case, MixedCase and mixedcase
//   root/d   drive D: GAMES\FltSim5
//   root/outside, a directory beside the drives that no path may reach
// Input: up to PATH_INPUT_MAX bytes taken as one DOS path text (cut at the
// first zero byte, as the program's texts are).
//
// Checked on every input, besides the sanitizers' own checks: a path that
// resolves gives a host path that begins with its drive's root at a name
// boundary and holds no "." or ".." name after it, so it never lies outside
// the drive's root; the same path through resolve_dos_path gives the same
// result; and when path_exists says it exists, its fully resolved form lies
// under that root too.
#include <ftw.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dosfs.h"
#include "dos/drive_state.h"

enum {
    // Longer than any path the program takes from a user or a container,
    // so that over-long texts are tried too (scripts/fuzz.sh passes
    // -max_len=520).
    PATH_INPUT_MAX = 520,
};

static char world[HOST_PATH_SIZE];

static void fail(const char* why, const char* path, const char* host)
{
    fprintf(stderr, "fuzz_path: %s\n  path: [%s]\n  host: [%s]\n", why, path, host);
    abort();
}

static void make_directory(const char* relative)
{
    char path[HOST_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s", world, relative);
    if (mkdir(path, 0777) != 0)
        fail("cannot make the drive map", relative, path);
}

static void make_link(const char* target, const char* link)
{
    char from[HOST_PATH_SIZE], to[HOST_PATH_SIZE];
    snprintf(from, sizeof from, "%s/%s", world, target);
    snprintf(to, sizeof to, "%s/%s", world, link);
    if (symlink(from, to) != 0)
        fail("cannot link the drive map", target, link);
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

// The drive map goes when the fuzzer ends.
static void remove_world()
{
    nftw(world, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = getenv("TMPDIR");
    snprintf(world, sizeof world, "%s/hlvfuzzpath.XXXXXX", base && *base ? base : "/tmp");
    if (!mkdtemp(world))
        fail("mkdtemp failed", "", world);
    const char* directories[] = {
        "wine", "wine/dosdevices", "c", "c/FltSim5", "c/FltSim5/scenery", "c/FltSim5/situatio",
        "c/TEMP", "c/MixedCase", "c/mixedcase", "d", "d/GAMES", "d/GAMES/FltSim5", "outside",
    };
    atexit(remove_world);
    for (const char* d : directories)
        make_directory(d);
    make_link("c", "wine/dosdevices/c:");
    make_link("d", "wine/dosdevices/d:");
    char path[HOST_PATH_SIZE];
    snprintf(path, sizeof path, "%s/c/TEMP/HLVFORM.DAT", world);
    if (FILE* f = fopen(path, "w"))
        fclose(f);
    snprintf(path, sizeof path, "%s/wine", world);
    setenv("WINEPREFIX", path, 1);
    // The map notes C:\TEMP as the current directory from the working
    // directory; the fuzzer's own relative corpus paths need the old one
    // back, and resolution works from the noted text alone.
    char started[HOST_PATH_SIZE];
    if (!getcwd(started, sizeof started))
        fail("getcwd failed", "", "");
    snprintf(path, sizeof path, "%s/c/TEMP", world);
    if (chdir(path) != 0)
        fail("cannot enter C:\\TEMP", "", path);
    drive_map_load();
    if (chdir(started) != 0)
        fail("cannot go back to the starting directory", "", started);
    return 0;
}

// True when `host` is `root` or lies below it, with no "." or ".." name.
static bool inside(const char* host, const char* root)
{
    size_t n = strlen(root);
    if (strncmp(host, root, n) != 0)
        return false;
    const char* rest = host + n;
    if (*rest != 0 && *rest != '/' && !(n > 0 && root[n - 1] == '/'))
        return false;
    for (const char* p = rest; *p;) {
        while (*p == '/')
            p++;
        const char* end = strchr(p, '/');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return false;
        p += len;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char path[PATH_INPUT_MAX + 1];
    if (size > PATH_INPUT_MAX)
        size = PATH_INPUT_MAX;
    memcpy(path, data, size);
    path[size] = 0;

    char host[HOST_PATH_SIZE];
    int drive = -1;
    PathFault fault = resolve_path_on_drive(path, host, sizeof host, &drive);
    char plain[HOST_PATH_SIZE];
    bool resolved = resolve_dos_path(path, plain, sizeof plain);
    if (resolved != (fault == PATH_OK))
        fail("the two resolutions disagree", path, host);
    bool exists = path_exists(path);
    directory_exists(path);
    if (fault != PATH_OK) {
        if (exists)
            fail("a path that does not resolve exists", path, "");
        return 0;
    }
    if (strcmp(host, plain) != 0)
        fail("the two resolutions differ", path, plain);
    if (drive < 0 || drive >= DRIVE_COUNT || !drive_is_mapped(drive))
        fail("resolved on a drive that is not mapped", path, host);
    const char* root = drive_root(drive);
    if (!inside(host, root))
        fail("the host path lies outside its drive's root", path, host);
    if (exists) {
        char real[PATH_MAX];
        if (realpath(host, real) && !inside(real, root))
            fail("the existing path leads outside its drive's root", path, real);
    }
    return 0;
}
