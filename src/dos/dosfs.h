// DOS drives and paths on the host file system.
//
// The drive map is read once from $WINEPREFIX/dosdevices ($HOME/.wine when
// WINEPREFIX is unset): an entry named "x:" (a symbolic link or a
// directory, the letter in either case) is the root of drive X. Without
// that directory the mount lines of the user's DOSBox settings give the
// roots, and drive Z: is "/" unless one of them names it.
//
// A DOS path "X:\A\B" is drive X's root followed by A and B, each matched
// against the names on disk without regard to case (an exact match first);
// a name that does not exist stays as written. A path without a drive is
// relative to the current directory of the current drive, one starting with
// a backslash to the drive's root. "." and ".." work as on DOS, and ".."
// never climbs above a drive's root. Both "\" and "/" separate names.
//
// Each drive has a current directory (the start drive's is the host's
// working directory, every other drive's its root); the current drive's is
// also the host working directory, so relative host names resolve there.
// A path relative to the current drive's directory uses the working
// directory's path as the host gives it now (getcwd), so it reaches the
// directory the run is in even after that was renamed.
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

// The bytes free to an unprivileged user on the file system of a DOS path;
// false when that cannot be told.
bool free_space(const char* dos_path, uint64_t* bytes);

// Locks the working directory for this run (flock on the directory, held
// open until the process ends): false when another run holds the lock.
// A directory that cannot be opened or locked at all is not refused.
bool lock_working_directory();

#endif
