// DOS drives and paths on the host file system: how the drive map is kept
// and a DOS path walked (dosfs.h says what they do).
//
// State: one Drive record for each letter and one for the host itself
// (HOST_DRIVE), each with its root and its current directory as host
// paths, the current directory always beginning with the root; the
// number of the current drive; which map gave the drives. Selecting a
// drive or setting the current drive's directory changes the host
// working directory with it, so the two never differ.
//
// A DOS path is walked name by name on a host path that starts at the
// drive's root or current directory: ".." cuts the path back to its last
// "/" but never below the root's length, any other name is appended and
// first looked up by lstat under its exact name. Only a name that is not
// there makes the directory be read for a case-blind match.
//
// Those reads are remembered in READ_DIRECTORY_COUNT records, reused in
// turn: a directory's device, inode and modification time, and a bit set
// of NAME_BITS bits, two set for every name that was in the directory, at
// two hashes of the name in upper case. A clear bit means no name there
// matches, so the lookup of a name that does not exist needs no second
// scan and an install of many entries stays linear; a set bit reads the
// directory again for the match itself. A name the program makes sets its
// bit, and any change of the program's takes the directory's new
// modification time (note_directory_change); a name removed keeps its bit,
// since bits are shared, and the staging file's name, made and removed
// for each entry and never an entry's, sets none;
// a directory whose time moved otherwise was changed by someone else and
// is read anew, so a name made there since is still found. A read that
// fails part of the way is not remembered, since a name it missed could
// be the one looked for.
#include "dos/dosfs.h"

#include "dos/dos_text.h"
#include "dos/dosbox_conf.h"
#include "dos/drive_state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static_assert(HOST_PATH_SIZE >= PATH_MAX, "realpath and getcwd write up to PATH_MAX bytes");
static_assert(DRIVE_Z == DRIVE_COUNT - 1, "drive Z is the last letter");

enum {
    // A bit set of 128 KiB a directory: with two bits a name, the names an
    // install of 32,767 entries makes fill it so little that a lookup
    // reads the directory again about once in a thousand.
    NAME_BITS_LOG2 = 20,
    NAME_BITS = 1 << NAME_BITS_LOG2,
    // The current directory, the two placement directories and one more.
    READ_DIRECTORY_COUNT = 4,
};

namespace {
struct Drive {
    bool mapped;
    char root[HOST_PATH_SIZE];      // the host directory of the drive's root
    char directory[HOST_PATH_SIZE]; // current directory: root, then names
};
} // namespace

// Drives A to Z, then the host pseudo-drive.
static Drive drives[DRIVE_COUNT + 1];
static int current = HOST_DRIVE;

// Which map the drives came from, and its path; whether Z: is "/" because
// no map names it.
static DriveMapKind map_kind;
static char map_path[HOST_PATH_SIZE];
static bool z_by_default;

static bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// a, "/", b into `to`; false when that needs more than `capacity` bytes.
static bool join_path(char* to, size_t capacity, const char* a, const char* b)
{
    size_t la = strlen(a), lb = strlen(b);
    if (la + 1 + lb + 1 > capacity)
        return false;
    memcpy(to, a, la);
    to[la] = '/';
    memcpy(to + la + 1, b, lb + 1);
    return true;
}

static bool copy_text(char* to, size_t capacity, const char* from)
{
    size_t n = strlen(from);
    if (n + 1 > capacity)
        return false;
    memcpy(to, from, n + 1);
    return true;
}

// A directory read once: two bits for every name that was in it then (and
// every name the program made since), set at two hashes of the name
// without regard to case. A name with a clear bit had no match there, so
// a lookup of a name that does not exist needs no second scan: the
// install of many entries stays linear. Two bits a name, in a larger set,
// keep the rescans rare while the names the program makes add up.
namespace {
struct ReadDirectory {
    bool used;
    dev_t device;
    ino_t inode;
    struct timespec modified; // the directory's, when read or last noted
    unsigned char names[NAME_BITS / 8];
};
} // namespace

static ReadDirectory read_directories[READ_DIRECTORY_COUNT];
static unsigned read_directories_made;

// The hash of a name in upper case, FNV-1a.
__attribute__((noinline)) static unsigned name_hash(const char* name, size_t n)
{
    unsigned h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)dos_upper(name[i])) * 16777619u;
    return h;
}

// The name's two bits in `names`: its hash, and the hash mixed again by a
// multiplication whose high bits are taken. Sets them when `set`; true
// when both are set.
static bool name_bits(unsigned char* names, unsigned h, bool set)
{
    unsigned bits[2] = {h % NAME_BITS, (h * 2654435761u) >> (32 - NAME_BITS_LOG2)};
    bool both = true;
    for (unsigned b : bits) {
        both = both && (names[b / 8] & (1u << b % 8));
        if (set)
            names[b / 8] |= (unsigned char)(1u << b % 8);
    }
    return both;
}

// The record of the directory of status *st, or nullptr.
static ReadDirectory* known_directory(const struct stat* st)
{
    for (ReadDirectory& r : read_directories)
        if (r.used && r.device == st->st_dev && r.inode == st->st_ino)
            return &r;
    return nullptr;
}

static bool same_time(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// What a case-blind lookup found.
namespace {
enum Lookup {
    LOOKUP_ABSENT, // no name there matches
    LOOKUP_FOUND,
    LOOKUP_FAILED, // the directory could not be read; errno tells why
};
} // namespace

// Looks in `directory` for an entry named like name[0..n) without regard
// to letter case and copies its n bytes to `match` (not terminated). The
// lowest such name in byte order wins, so that the choice does not depend
// on the order in which the directory lists them. The names that were
// there when the directory was read are seen, and those noted since; a
// directory changed otherwise is read anew.
// A read that fails part of the way (readdir's NULL with errno set) is a
// failure, not the end of the directory: what it saw is not remembered,
// since a name it missed could be the one looked for.
static Lookup match_in_directory(const char* directory, const char* name, size_t n, char* match)
{
    struct stat st;
    if (stat(directory, &st) != 0)
        return LOOKUP_ABSENT;
    unsigned hash = name_hash(name, n);
    ReadDirectory* known = known_directory(&st);
    ReadDirectory* made = nullptr;
    if (known && !same_time(&known->modified, &st.st_mtim)) {
        made = known; // changed by someone else since: read anew into its record
        known = nullptr;
    }
    if (known && !name_bits(known->names, hash, false))
        return LOOKUP_ABSENT;
    DIR* dir = opendir(directory);
    if (!dir)
        return LOOKUP_ABSENT; // a directory that cannot be listed shows no other name
    if (!known) {
        if (!made)
            made = &read_directories[read_directories_made++ % READ_DIRECTORY_COUNT];
        memset(made, 0, sizeof *made);
    }
    bool found = false;
    errno = 0; // readdir leaves it alone at the end and sets it on a failure
    while (struct dirent* e = readdir(dir)) {
        size_t length = strlen(e->d_name);
        if (made) {
            name_bits(made->names, name_hash(e->d_name, length), true);
        }
        if (!dos_match_wins(e->d_name, length, name, n, match, found))
            continue;
        memcpy(match, e->d_name, n);
        found = true;
    }
    int error = errno;
    closedir(dir);
    if (error) {
        errno = error;
        return LOOKUP_FAILED;
    }
    if (made) {
        made->used = true;
        made->device = st.st_dev;
        made->inode = st.st_ino;
        made->modified = st.st_mtim; // taken before the read: a change during it reads anew
    }
    return found ? LOOKUP_FOUND : LOOKUP_ABSENT;
}

void note_directory_change(const char* host_path, bool made)
{
    // The directory: the text in front of the last "/", or "." for a name
    // alone.
    char directory[HOST_PATH_SIZE];
    const char* slash = strrchr(host_path, '/');
    const char* name = slash ? slash + 1 : host_path;
    size_t n = slash ? (size_t)(slash - host_path) : 0;
    if (n + 1 > sizeof directory)
        return;
    if (!slash)
        strcpy(directory, ".");
    else {
        n += n == 0; // "/" stays whole
        memcpy(directory, host_path, n);
        directory[n] = 0;
    }
    struct stat st;
    ReadDirectory* known = stat(directory, &st) == 0 ? known_directory(&st) : nullptr;
    if (!known)
        return;
    if (made) {
        name_bits(known->names, name_hash(name, strlen(name)), true);
    }
    known->modified = st.st_mtim;
}

const char* replace_refusal(const char* host_path)
{
    struct stat st;
    if (lstat(host_path, &st) != 0)
        return nullptr;
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
        return "it is read-only";
    return nullptr;
}

// `path` fully resolved into `resolved` (HOST_PATH_SIZE bytes), when it
// leads to a directory.
static bool real_directory(const char* path, char* resolved)
{
    struct stat st;
    return realpath(path, resolved) && stat(resolved, &st) == 0 && S_ISDIR(st.st_mode);
}

// The dosdevices directory, fully resolved; false when there is none.
static bool find_dosdevices(char* devices)
{
    char path[HOST_PATH_SIZE];
    const char* prefix = getenv("WINEPREFIX");
    if (prefix && *prefix) {
        if (!join_path(path, sizeof path, prefix, "dosdevices"))
            return false;
    } else {
        const char* home = getenv("HOME");
        if (!home || !*home || !join_path(path, sizeof path, home, ".wine/dosdevices"))
            return false;
    }
    if (!real_directory(path, devices))
        return false;
    // The prefix: the path without "/dosdevices".
    *strrchr(path, '/') = 0;
    strcpy(map_path, path);
    return true;
}

DriveMapKind drive_map_source(int drive, const char** path)
{
    if (drive == DRIVE_Z && z_by_default) {
        *path = "";
        return DRIVE_MAP_DEFAULT;
    }
    *path = map_path;
    return map_kind;
}

// Makes `path`, fully resolved, the root of `d` when it is a directory;
// otherwise `d` stays as it was.
static void map_root(Drive* d, const char* path)
{
    char root[HOST_PATH_SIZE];
    if (!real_directory(path, root))
        return;
    strcpy(d->root, root);
    d->mapped = true;
}

// False, with errno, when the directory could not be read to its end: a
// map with drives missing is no map to work with.
static bool read_dosdevices(const char* devices)
{
    DIR* dir = opendir(devices);
    if (!dir)
        return false;
    for (;;) {
        errno = 0; // the lookups below may set it; readdir sets it on a failure
        struct dirent* e = readdir(dir);
        if (!e)
            break;
        const char* name = e->d_name;
        if (!is_letter(name[0]) || name[1] != ':' || name[2] != 0)
            continue;
        Drive* d = &drives[dos_upper(name[0]) - 'A'];
        // With both "c:" and "C:" present the lower-case one, the usual
        // form, is the drive.
        if (d->mapped && name[0] == dos_upper(name[0]))
            continue;
        // A link that leads nowhere, or to no directory, maps no drive: no
        // command may act on the link itself.
        char entry[HOST_PATH_SIZE];
        struct stat st;
        if (join_path(entry, sizeof entry, devices, name) && lstat(entry, &st) == 0 &&
            (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)))
            map_root(d, entry);
    }
    int error = errno;
    closedir(dir);
    errno = error;
    return error == 0;
}

// Gives a drive that has no root yet the directory `path`, fully
// resolved; nothing when the drive has one or `path` is no directory.
static void map_drive(int drive, const char* path)
{
    if (!drives[drive].mapped)
        map_root(&drives[drive], path);
}

// True when `root` is `path` or a directory above it.
static bool root_contains(const char* root, const char* path)
{
    size_t n = strlen(root);
    if (strncmp(root, path, n) != 0)
        return false;
    return path[n] == 0 || path[n] == '/' || (n > 0 && root[n - 1] == '/');
}

void forget_directory_reads()
{
    memset(read_directories, 0, sizeof read_directories);
}

bool drive_map_load()
{
    memset(drives, 0, sizeof drives);
    forget_directory_reads();
    current = HOST_DRIVE;
    strcpy(drives[HOST_DRIVE].root, "/");
    drives[HOST_DRIVE].mapped = false;

    char devices[HOST_PATH_SIZE];
    map_path[0] = 0;
    z_by_default = false;
    if (find_dosdevices(devices)) {
        if (!read_dosdevices(devices))
            return false;
        map_kind = DRIVE_MAP_WINE;
    } else {
        map_kind = DRIVE_MAP_DEFAULT;
        if (dosbox_conf_open(map_path)) {
            map_kind = DRIVE_MAP_DOSBOX;
            int drive;
            const char* root;
            while (dosbox_conf_next_mount(&drive, &root))
                map_drive(drive, root);
        }
        z_by_default = !drives[DRIVE_Z].mapped;
        map_drive(DRIVE_Z, "/");
    }
    for (int i = 0; i < DRIVE_COUNT; i++)
        if (drives[i].mapped)
            strcpy(drives[i].directory, drives[i].root);

    // Without a working directory the host drive has no current directory
    // and relative paths do not resolve.
    char cwd[HOST_PATH_SIZE];
    if (!getcwd(cwd, sizeof cwd))
        return true;
    size_t best_length = 0;
    for (int i = 0; i < DRIVE_COUNT; i++) {
        size_t n = strlen(drives[i].root);
        if (drives[i].mapped && root_contains(drives[i].root, cwd) &&
            (current == HOST_DRIVE || n > best_length)) {
            current = i;
            best_length = n;
        }
    }
    strcpy(drives[current].directory, cwd);
    return true;
}

int current_drive()
{
    return current;
}

bool dos_drives_found()
{
    for (int d = 0; d < DRIVE_Z; d++)
        if (drives[d].mapped)
            return true;
    return false;
}

bool drive_is_mapped(int drive)
{
    return drive >= 0 && drive < DRIVE_COUNT && drives[drive].mapped;
}

const char* drive_root(int drive)
{
    return drives[drive].root;
}

// Length of `path` without its last name, never shorter than `floor` (the
// drive root's length).
static size_t parent_length(const char* path, size_t length, size_t floor)
{
    size_t i = length;
    while (i > floor && path[i - 1] != '/')
        i--;
    if (i > floor)
        i--; // the separator in front of the dropped name
    return i;
}

PathFault append_name(char* path, size_t* length, const char* name, size_t n)
{
    size_t dir_length = *length;
    size_t separator = (dir_length > 0 && path[dir_length - 1] == '/') ? 0 : 1;
    if (dir_length + separator + n + 1 > HOST_PATH_SIZE)
        return PATH_TOO_LONG;
    size_t at = dir_length + separator;
    if (separator)
        path[dir_length] = '/';
    memcpy(path + at, name, n);
    path[at + n] = 0;
    struct stat st;
    if (lstat(path, &st) != 0) {
        // Look the name up in the directory path[0..dir_length).
        char saved = path[dir_length];
        path[dir_length] = 0;
        char match[HOST_PATH_SIZE];
        Lookup found = match_in_directory(path, name, n, match);
        path[dir_length] = saved;
        if (found == LOOKUP_FAILED)
            return PATH_READ_ERROR;
        if (found == LOOKUP_FOUND)
            memcpy(path + at, match, n);
    }
    *length = at + n;
    return PATH_OK;
}

PathFault resolve_path_on_drive(const char* dos_path, char* host_path, size_t capacity,
                                int* drive_out)
{
    int drive = current;
    const char* p = dos_path;
    if (is_letter(p[0]) && p[1] == ':') {
        drive = dos_upper(p[0]) - 'A';
        if (!drives[drive].mapped)
            return PATH_UNMAPPED_DRIVE;
        p += 2;
    }
    const Drive* d = &drives[drive];
    const char* start = is_separator(*p) ? d->root : d->directory;
    if (!start[0])
        return PATH_UNMAPPED_DRIVE;
    char path[HOST_PATH_SIZE];
    // The working directory is the current drive's current directory: its
    // path is asked anew, so that a relative path reaches that directory
    // even after it was renamed and another took its old name.
    if (drive == current && start == d->directory && getcwd(path, sizeof path) &&
        root_contains(d->root, path))
        strcpy(drives[drive].directory, path);
    size_t floor = strlen(d->root);
    size_t length = strlen(start);
    memcpy(path, start, length + 1);
    for (;;) {
        while (is_separator(*p))
            p++;
        const char* name = p;
        while (*p && !is_separator(*p))
            p++;
        size_t n = (size_t)(p - name);
        if (n == 0)
            break;
        if (n == 1 && name[0] == '.')
            continue;
        if (n == 2 && name[0] == '.' && name[1] == '.') {
            length = parent_length(path, length, floor);
            path[length] = 0;
            continue;
        }
        PathFault fault = append_name(path, &length, name, n);
        if (fault != PATH_OK)
            return fault;
    }
    if (length + 1 > capacity)
        return PATH_TOO_LONG;
    memcpy(host_path, path, length + 1);
    if (drive_out)
        *drive_out = drive;
    return PATH_OK;
}

bool resolve_dos_path(const char* dos_path, char* host_path, size_t capacity)
{
    return resolve_path_on_drive(dos_path, host_path, capacity, nullptr) == PATH_OK;
}

// 0 when the DOS path has a status (in *st); otherwise why not: ENOENT for
// nothing of that name (an unmapped drive, a path too long, a name under
// something that is no directory), or the system's reason.
static int stat_dos_path(const char* dos_path, struct stat* st)
{
    char host[HOST_PATH_SIZE];
    PathFault fault = resolve_path_on_drive(dos_path, host, sizeof host, nullptr);
    if (fault == PATH_OK)
        return stat(host, st) == 0 ? 0 : errno == ENOTDIR ? ENOENT : errno;
    return fault == PATH_READ_ERROR ? errno : ENOENT;
}

int path_error(const char* dos_path)
{
    struct stat st;
    return stat_dos_path(dos_path, &st);
}

int directory_error(const char* dos_path)
{
    struct stat st;
    int error = stat_dos_path(dos_path, &st);
    return error ? error : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool drive_directory_text(int drive, char* buffer, size_t capacity)
{
    const Drive* d = &drives[drive];
    const char* rest = d->directory + strlen(d->root);
    if (*rest == '/')
        rest++;
    size_t n = strlen(rest);
    if (1 + n + 1 > capacity)
        return false;
    buffer[0] = '\\';
    for (size_t i = 0; i <= n; i++)
        buffer[1 + i] = rest[i] == '/' ? '\\' : rest[i];
    return true;
}

bool current_directory(char* buffer, size_t capacity)
{
    if (current == HOST_DRIVE)
        return false;
    char text[2 + HOST_PATH_SIZE];
    text[0] = (char)('A' + current);
    text[1] = ':';
    if (!drive_directory_text(current, text + 2, sizeof text - 2))
        return false;
    return copy_text(buffer, capacity, text);
}

bool find_in_current_directory(const char* name, char* found, size_t capacity)
{
    size_t n = strlen(name), length = 1;
    char path[HOST_PATH_SIZE] = ".";
    struct stat st;
    errno = ENOENT;
    if (n == 0 || strchr(name, '/') || n + 1 > capacity)
        return false;
    // The name as resolve_path_on_drive appends it; then it must be there.
    if (append_name(path, &length, name, n) != PATH_OK)
        return false; // errno tells a directory that could not be read
    if (lstat(path, &st) != 0) {
        errno = ENOENT;
        return false;
    }
    memcpy(found, path + 2, n + 1);
    return true;
}

bool disk_space(const char* dos_path, DiskSpace* space)
{
    char host[HOST_PATH_SIZE];
    struct statvfs fs;
    struct stat st;
    if (!resolve_dos_path(dos_path, host, sizeof host) || statvfs(host, &fs) != 0 ||
        fs.f_frsize == 0 || stat(host, &st) != 0)
        return false;
    space->device = st.st_dev;
    space->inode = st.st_ino;
    space->free_bytes = (uint64_t)fs.f_bavail * fs.f_frsize;
    space->block_size = fs.f_frsize;
    return true;
}

bool lock_working_directory()
{
    // The descriptor stays open for the whole run: the lock ends with the
    // process, however it ends, and leaves no file behind.
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 || flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool select_drive(int drive)
{
    if (!drive_is_mapped(drive) || chdir(drives[drive].directory) != 0)
        return false;
    current = drive;
    return true;
}

bool set_drive_directory(int drive, const char* host_path)
{
    Drive* d = &drives[drive];
    if (strlen(host_path) + 1 > sizeof d->directory)
        return false;
    if (drive == current && chdir(host_path) != 0)
        return false;
    strcpy(d->directory, host_path);
    return true;
}
