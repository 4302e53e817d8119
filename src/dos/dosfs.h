// DOS drives and paths on the host file system.
//
// The drive map is read once from the directory $WINEPREFIX/dosdevices
// ($HOME/.wine/dosdevices when WINEPREFIX is unset or empty). Of its
// entries only those named by two bytes, a letter of either case and a
// colon ("c:", "D:"), that are a symbolic link or a directory count: each
// is the root of its drive, fully resolved; a link that leads nowhere or
// to no directory maps no drive, and with both "c:" and "C:" there the
// lower-case one is the drive. Anything else there, such as "c::" or
// "com1", is ignored. Without that directory the mount lines of the
// user's DOSBox settings give the roots (dosbox_conf.h; the first usable
// mount of a letter counts, a path that is no directory maps nothing),
// and drive Z: is "/" unless one of them names it.
//
// At load the drive whose root is the longest prefix of the host working
// directory (at a name boundary) becomes the current drive, with the
// working directory as its current directory; every other drive stands
// at its root. A working directory under no mapped drive leaves the host
// itself current: root "/", no letter, no DOS text. The current drive's
// current directory is also the host working directory, so relative host
// names resolve there.
//
// A DOS path is an optional drive letter and colon, then names separated
// by "\" or "/" (a run of separators counts as one). A leading separator
// starts at the drive's root, anything else at its current directory. "."
// is skipped, ".." drops the last name but never climbs above the root,
// and every name is looked up in the directory reached so far: the exact
// name first, then any that differs only in the letter case of A-Z (the
// lowest in byte order when there are several). A name not found stays as
// written. The case-blind search reads a directory once and keeps an
// index of the names that were there; a name the program makes is added
// to it (note_directory_change), and a directory changed since by anything else
// (its modification time moved) is read anew. A directory that cannot be read to its end is an error with the
// system's reason, never taken for a directory without the name: a name
// written then could stand beside one that differs only in case. A path
// relative to the current drive's directory uses the working directory's
// path as the host gives it now (getcwd), so it reaches the directory the
// run is in even after that was renamed.
//
// Limits: host paths of HOST_PATH_SIZE bytes with their zero byte; a longer
// result is an error, never cut. Memory is fixed.
#ifndef HLV_DOS_DOSFS_H
#define HLV_DOS_DOSFS_H

#include <stddef.h>
#include <stdint.h>

#include "os/host_path.h"

enum {
    DRIVE_COUNT = 26,
    CURRENT_DIRECTORY_SIZE = 66,
};

// Reads the drive map and notes the current drive and directory from the
// host working directory. Called once at start-up; calling it again
// forgets every change of drive and directory and starts afresh. False,
// with errno, when the dosdevices directory could not be read to its end.
bool drive_map_load();

// True when the map holds a drive other than Z: (which is / when nothing
// names it): false when neither Wine's map nor DOSBox's settings gave one.
bool dos_drives_found();

// Which map gave a mapped drive its root, and that map's path (the Wine
// prefix, or the DOSBox settings file): "" for Z: as "/" when no map
// names it.
enum DriveMapKind { DRIVE_MAP_DEFAULT, DRIVE_MAP_WINE, DRIVE_MAP_DOSBOX };
DriveMapKind drive_map_source(int drive, const char** path);

// Host path for a DOS path; false when its drive is not mapped or the
// result would not fit (a name too long is an error, never cut).
bool resolve_dos_path(const char* dos_path, char* host_path, size_t capacity);

// 0 when a file or directory of that DOS path exists; a drive root
// ("X:\") exists when drive X is mapped and its root exists. Otherwise
// why not, as an errno value: ENOENT when nothing is there (also for a
// drive that is not mapped), else the system's reason (EIO, EACCES...).
int path_error(const char* dos_path);
// The same for a directory; ENOTDIR when something else has that name.
int directory_error(const char* dos_path);
inline bool path_exists(const char* dos_path) { return path_error(dos_path) == 0; }
inline bool directory_exists(const char* dos_path) { return directory_error(dos_path) == 0; }

// The current directory as DOS text: the drive letter in upper case, a
// colon, a backslash and the path, names as they are on disk. False (and
// the buffer unchanged) when the text and its zero byte need more than
// `capacity` bytes or the working directory lies under no mapped drive.
bool current_directory(char* buffer, size_t capacity);

// Finds `name` in the host working directory without regard to case (an
// exact match first) and writes the name as it is on disk. False when
// there is none (errno ENOENT) or the directory could not be read (errno
// the system's reason): a name written then could stand beside one that
// differs only in letter case.
bool find_in_current_directory(const char* name, char* found, size_t capacity);

// Why a file under `host_path` is not to be replaced by a new one: a
// symbolic link is neither followed nor replaced ("it is a symbolic
// link"), and a file without any write permission bit is what DOS's
// read-only attribute is, whoever runs the program ("it is read-only");
// nullptr when it may be replaced or nothing is there.
const char* replace_refusal(const char* host_path);

// Tells the case-blind lookups that the program itself has just made the
// name `host_path` in its directory (`made`), or changed the directory
// otherwise (removed a name, made one that is never looked up without
// regard to case): a name made is found from then on without regard to
// case, and the directory's change is not taken for another process's.
void note_directory_change(const char* host_path, bool made);

// What a DOS path names and the file system it lies on: the device and
// inode (two paths of one device share their free space; of one inode,
// they are one directory), the bytes free to an unprivileged user, and the
// size of the blocks that a file takes whole.
struct DiskSpace {
    uint64_t device;
    uint64_t inode;
    uint64_t free_bytes;
    uint64_t block_size;
};

// False when the path cannot be resolved or its status read, or the file
// system tells no block size.
bool disk_space(const char* dos_path, DiskSpace* space);

// Locks the working directory for this run (flock on the directory, held
// open until the process ends): false when another run holds the lock.
// A directory that cannot be opened or locked at all is not refused.
bool lock_working_directory();

#endif
