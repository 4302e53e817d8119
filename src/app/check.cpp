// The container check of install mode: the shared container walk (see
// package/walk.h) with one hook, note_entry, that adds each entry to
// the files of its place in the check under way (a static pointer, since
// the hooks are static tables known when the program is built, so that
// the walk keeps only what the check uses). The walk's fault then becomes the
// damage line, or the line of a file that could not be read.
#include "app/check.h"

#include <errno.h>
#include <string.h>

#include "os/system.h"
#include "package/names.h"

static ContainerCheck* checking; // the check under way

static const char SHORT_FILE_REASON[] =
    "the file is shorter than the installer program and holds no container";

void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size)
{
    char shown[DAMAGE_NAME_PART_SIZE];
    damage_name_part(entry_name, shown);
    if (file_size >= 0 && file_size < CONTAINER_OFFSET)
        reason = SHORT_FILE_REASON;
    out_printf(DAMAGE_LINE_FORMAT, installer_name, entry_number, shown, (long long)offset, reason);
}

static void report_unreadable(const char* installer_name, int64_t offset, int error)
{
    out_printf("%s could not be read at byte offset %lld: %s\n", installer_name,
               (long long)offset, strerror(error));
}

bool report_read_failure(const BinStream* container, const char* installer_name)
{
    if (!container->error)
        return false;
    report_unreadable(installer_name, stream_tell(container), container->error);
    return true;
}

// Each entry as the walk ends it, added to the files of its place.
static void note_entry(void*, const WalkEntry* e)
{
    PlaceFiles* p = &checking->places[entry_place(e->header.name)];
    uint64_t stored = (uint64_t)e->header.stored_size;
    uint64_t expanded = e->expanded < PLACE_BYTES_MAX ? e->expanded : PLACE_BYTES_MAX;
    p->expanded += expanded;
    if (p->expanded > PLACE_BYTES_MAX)
        p->expanded = PLACE_BYTES_MAX;
    if (expanded)
        p->files++;
    if (stored > p->largest_stored)
        p->largest_stored = stored;
    if (expanded > p->largest_expanded)
        p->largest_expanded = expanded;
}

// Kept a routine of its own: inlined into main, the program grows by some
// 200 bytes.
__attribute__((noinline)) ContainerCheck check_container(BinStream* container,
                                                         const char* installer_name)
{
    ContainerCheck c{};
    // A status that cannot be read is a failed read, told with the
    // system's reason as the walk reads its first header.
    if (!stream_stamp(container, &c.stamp))
        container->error = errno;
    // Hooks known when the program is built, so that the walk keeps only
    // what the check uses.
    static const WalkCalls calls = {nullptr, note_entry, nullptr};
    static WalkResult r;
    static WalkVerdicts verdicts;
    checking = &c;
    c.sound = walk_container(container, 0, ENTRIES_MAX, &calls, &r, &verdicts);
    const WalkFault& f = r.fault;
    if (f.kind == WALK_READ_FAILED)
        report_unreadable(installer_name, f.offset, f.error);
    else if (!c.sound)
        report_damage(installer_name, f.entry, f.named ? f.header.name : nullptr, f.offset,
                      f.reason, stream_file_size(container));
    return c;
}

const char* changed_since_check(const ContainerCheck* checked, const BinStream* container)
{
    FileStamp now;
    if (!stream_stamp(container, &now))
        return strerror(errno); // the system's reason, not a change
    if (!same_stamp(&now, &checked->stamp))
        return WALK_CHANGED_TEXT;
    return nullptr;
}
