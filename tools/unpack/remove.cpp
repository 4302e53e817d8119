// hlvunpack --remove (unpack.h says what it does): the walk compares each
// placed entry with the file under its name; once the whole file has
// passed, each file of the entry's content is deleted (a link is never
// followed, a directory never deleted), provided it is still what was
// compared, and the placement directories are synced. -n tells the same
// lines without deleting.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/entries.h"
#include "unpack/unpack.h"

// Deletes the file at `host_path` when it still has `stamp`; 0, or why not
// as an errno value (ESTALE: it changed since it was compared).
static int delete_compared(const char* host_path, const FileStamp* stamp)
{
    struct stat st;
    if (lstat(host_path, &st) != 0)
        return errno;
    FileStamp now{st};
    settle_stamp(&now);
    if (!S_ISREG(st.st_mode) || !same_stamp(&now, stamp))
        return ESTALE;
    return unlink(host_path) == 0 ? 0 : errno;
}

// Syncs the directory at `host_path`; false after a message.
static bool sync_directory(const char* host_path)
{
    int fd = open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        fail("%s: the deletions may not be on the disk yet: %s", host_path, strerror(errno));
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (close(fd) != 0) {
        fail("%s: the deletions may not be on the disk yet: %s", host_path, strerror(errno));
        return false;
    }
    return true;
}

int remove_entries(Unpack* u, const Options& o)
{
    std::vector<PlacedEntry> entries;
    if (!read_placements(u, o, true, &entries))
        return STATUS_FAILED;
    long removed = 0, kept = 0, missing = 0, failed = 0;
    bool deleted_in[PLACE_COUNT] = {};
    for (const PlacedEntry& p : entries) {
        if (p.presence == PRESENCE_NONE) {
            entry_line("missing", p, "");
            missing++;
            continue;
        }
        if (p.presence != PRESENCE_SAME) {
            entry_line("kept", p, p.presence == PRESENCE_OTHER ? "other content"
                                                               : presence_reason(p));
            kept++;
            continue;
        }
        if (o.dry_run) {
            entry_line("would go", p, "");
            removed++;
            continue;
        }
        char dos_path[DOS_PATH_MAX + 1], host_path[HOST_PATH_SIZE];
        int error = entry_paths(p.name, p.place, dos_path, host_path)
                        ? delete_compared(host_path, &p.stamp)
                        : ENAMETOOLONG;
        if (error == ESTALE) {
            entry_line("kept", p, "it changed since it was compared");
            kept++;
        } else if (error) {
            entry_line("failed", p, strerror(error));
            failed++;
        } else {
            entry_line("removed", p, "");
            deleted_in[p.place] = true;
            removed++;
        }
    }
    for (int place = 1; place < PLACE_COUNT; place++) {
        char directory[HOST_PATH_SIZE];
        if (deleted_in[place] &&
            (!placement_directory_path(place, directory) || !sync_directory(directory)))
            failed++;
    }
    printf("%ld placed entries: %ld %s, %ld kept, %ld missing, %ld failed.\n",
           (long)entries.size(), removed, o.dry_run ? "would go" : "removed", kept, missing,
           failed);
    return kept == 0 && failed == 0 ? STATUS_DONE : STATUS_FAILED;
}
