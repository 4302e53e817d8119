// What --plan, --verify and --remove share (unpack.h says what each call
// does): the simulator's directory given as a DOS path, resolved through
// the drive map as the installer's dialog resolves it, the DOS and host
// paths of each entry's file, and the one walk over FILE that expands each
// entry of interest into memory (a memfd, so that nothing is written to any
// file system) and compares it with the file there now.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_text.h"
#include "dos/dosfs.h"
#include "package/entries.h"
#include "unpack/unpack.h"

// The simulator's directory as given, without a trailing separator, and
// its drive.
static char sim_text[DOS_PATH_MAX + 1];
// Drive index counted from A, so C: is 2; -1 until open_simulator has run. The paths of entries
// with a place other than 0 are built from these two statics, so open_simulator must come first.
static int sim_drive = -1;

bool open_simulator(const Options& o)
{
    const char* sim = o.sim;
    if (!(((sim[0] >= 'A' && sim[0] <= 'Z') || (sim[0] >= 'a' && sim[0] <= 'z')) &&
          sim[1] == ':')) {
        fail("--sim %s: give the drive too, as in C:\\FltSim5", sim);
        return false;
    }
    size_t length = strlen(sim);
    while (length > 3 && (sim[length - 1] == '\\' || sim[length - 1] == '/'))
        length--;
    // The buffer's size counts the terminating null, so a path of exactly DOS_PATH_MAX characters
    // still fits.
    if (length >= sizeof sim_text) {
        fail("--sim %s: the path is too long", sim);
        return false;
    }
    memcpy(sim_text, sim, length);
    sim_text[length] = 0;
    sim_drive = dos_upper(sim[0]) - 'A';
    if (!drive_map_load()) {
        fail("the drive map cannot be read: %s", strerror(errno));
        return false;
    }
    char host[HOST_PATH_SIZE];
    // The host path itself is dropped: this only proves that the drive resolves. Later calls
    // resolve each full path anew from sim_text.
    if (!resolve_dos_path(sim_text, host, sizeof host)) {
        fail("%s: drive %c: is not mapped (no Wine prefix or DOSBox settings map it)", sim_text,
             dos_upper(sim[0]));
        return false;
    }
    return true;
}

void print_drive_map()
{
    char root[HOST_PATH_SIZE];
    char drive_text[4] = {(char)('A' + sim_drive), ':', '\\', 0};
    if (!resolve_dos_path(drive_text, root, sizeof root))
        strcpy(root, "?");
    const char* path;
    switch (drive_map_source(sim_drive, &path)) {
    case DRIVE_MAP_WINE:
        printf("%c: is %s, from the Wine prefix %s\n", 'A' + sim_drive, root, path);
        break;
    case DRIVE_MAP_DOSBOX:
        printf("%c: is %s, from the DOSBox settings %s\n", 'A' + sim_drive, root, path);
        break;
    case DRIVE_MAP_DEFAULT:
        printf("%c: is %s, as no map names it\n", 'A' + sim_drive, root);
        break;
    }
}

// Place 0 is the current directory; a higher place takes its directory from PLACED_KINDS[place -
// 1]. The caller's buffers must hold DOS_PATH_MAX + 1 and HOST_PATH_SIZE bytes, and their contents
// count only when the result is true.
bool entry_paths(const char* name, int place, char* dos_path, char* host_path)
{
    if (place == 0) {
        // The current directory, where the installer extracts every entry:
        // its DOS text when it lies on a mapped drive.
        char found[ENTRY_NAME_SIZE];
        // Both paths are built from the name found on disk, or from the entry's own name when none
        // is found, so they always speak of the same file.
        const char* on_disk = find_in_current_directory(name, found, sizeof found) ? found : name;
        char here[DOS_PATH_MAX + 1];
        int length = current_directory(here, sizeof here)
                         ? snprintf(dos_path, DOS_PATH_MAX + 1, "%s%s%s", here,
                                    here[strlen(here) - 1] == '\\' ? "" : "\\", on_disk)
                         : snprintf(dos_path, DOS_PATH_MAX + 1, "%s", on_disk);
        char cwd[HOST_PATH_SIZE];
        // snprintf returns the length it wanted to write, so a value at or above the capacity
        // means a cut path, which could name some other file and is refused.
        if (length < 0 || length >= (int)DOS_PATH_MAX + 1 || !getcwd(cwd, sizeof cwd))
            return false;
        length = snprintf(host_path, HOST_PATH_SIZE, "%s/%s", cwd, on_disk);
        return length >= 0 && length < (int)HOST_PATH_SIZE;
    }
    int length = snprintf(dos_path, DOS_PATH_MAX + 1, "%s\\%s\\%s", sim_text,
                          PLACED_KINDS[place - 1].directory, name);
    return length >= 0 && length < (int)DOS_PATH_MAX + 1 &&
           resolve_dos_path(dos_path, host_path, HOST_PATH_SIZE);
}

// The place must be 1 or more, as 0 would index in front of PLACED_KINDS.
bool placement_directory_path(int place, char* host_path)
{
    char dos_path[DOS_PATH_MAX + 1];
    int length = snprintf(dos_path, sizeof dos_path, "%s\\%s", sim_text,
                          PLACED_KINDS[place - 1].directory);
    return length >= 0 && length < (int)sizeof dos_path &&
           resolve_dos_path(dos_path, host_path, HOST_PATH_SIZE);
}

// True means refused, with the cause in reason; on false, reason is left untouched.
bool placement_refused(int place, char* reason, size_t capacity)
{
    char dos_path[DOS_PATH_MAX + 1];
    int length = snprintf(dos_path, sizeof dos_path, "%s\\%s", sim_text,
                          PLACED_KINDS[place - 1].directory);
    if (length < 0 || length >= (int)sizeof dos_path) {
        snprintf(reason, capacity, "the simulator's directory name is too long");
        return true;
    }
    int error = directory_error(dos_path);
    if (error == 0)
        return false;
    // The first two formats use only the path; printf-style calls evaluate the surplus strerror
    // argument and ignore it.
    snprintf(reason, capacity,
             error == ENOTDIR  ? "%s is a file, not a directory"
             : error == ENOENT ? "the directory %s does not exist"
                               : "%s: %s",
             dos_path, strerror(error));
    return true;
}

// ---- the walk and the comparison ------------------------------------------

enum { COMPARE_CHUNK = 64 * 1024 };

// The state of `host_path` against the `size` bytes of `memory` (a
// descriptor read from its start): its stamp in *stamp when it is there.
static Presence compare_file(const char* host_path, int memory, uint64_t size, FileStamp* stamp,
                             int* error)
{
    struct stat st;
    // lstat looks at the link itself, not its target, which is what lets PRESENCE_LINK be told
    // below.
    if (lstat(host_path, &st) != 0) {
        *error = errno;
        // ENOTDIR means that a parent in the path is a file, so nothing can exist at this path
        // either.
        return errno == ENOENT || errno == ENOTDIR ? PRESENCE_NONE : PRESENCE_UNREADABLE;
    }
    // Stamped ahead of the type and size tests, so links, odd files and files of another size
    // carry a stamp too.
    stamp->status = st;
    settle_stamp(stamp);
    if (S_ISLNK(st.st_mode))
        return PRESENCE_LINK;
    if (!S_ISREG(st.st_mode))
        return PRESENCE_NOT_FILE;
    // A different size settles it without reading. When both sizes are 0 the file is still opened,
    // the loop never runs and the result is PRESENCE_SAME.
    if ((uint64_t)st.st_size != size)
        return PRESENCE_OTHER;
    // The path may have changed since lstat: O_NOFOLLOW refuses a link put there meanwhile, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = open(host_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return PRESENCE_UNREADABLE;
    }
    // Static to keep 128 KiB off the stack, so two comparisons must not run at once.
    static unsigned char a[COMPARE_CHUNK], b[COMPARE_CHUNK];
    Presence result = PRESENCE_SAME;
    uint64_t at = 0;
    while (result == PRESENCE_SAME && at < size) {
        // A size of 150000 is read as 65536, 65536 and 18928 bytes.
        size_t want = size - at < sizeof a ? (size_t)(size - at) : sizeof a;
        ssize_t got = pread(fd, a, want, (off_t)at);
        // pread takes its own offset, so the descriptor needs no rewind although writing has moved
        // the position it shares with its duplicate.
        ssize_t ours = pread(memory, b, want, (off_t)at);
        if (got < 0 || ours != (ssize_t)want) {
            *error = got < 0 ? errno : EIO;
            result = PRESENCE_UNREADABLE;
        } else if (got < (ssize_t)want || memcmp(a, b, want) != 0) {
            result = PRESENCE_OTHER; // shorter than it said, or other bytes
        } else {
            at += want;
        }
    }
    close(fd); // read only: nothing of ours is lost when its close fails
    return result;
}

// State handed from compare_output to compare_entry for one entry at a time; a memory of -1 tells
// compare_entry that there is nothing to compare.
struct Comparing {
    Unpack* u;
    std::vector<PlacedEntry>* entries;
    bool placed_only;
    int memory; // the memfd of the entry being expanded, or -1
    bool failed;
};

static BinStream* compare_output(void* context, const WalkEntry* e)
{
    Comparing* c = (Comparing*)context;
    Unpack* u = c->u;
    if (c->failed || (c->placed_only && entry_place(e->header.name) == 0))
        return nullptr;
    c->memory = memfd_create("hlvunpack", MFD_CLOEXEC);
    // The stream gets a duplicate, so closing it leaves c->memory open for the comparison.
    int writer = c->memory < 0 ? -1 : dup(c->memory);
    if (!stream_open_write_fd(&u->output, writer)) {
        fail("%s: the entry cannot be expanded into memory: %s", e->header.name,
             strerror(u->output.error));
        c->failed = true;
        if (c->memory >= 0)
            close(c->memory);
        c->memory = -1;
        return nullptr;
    }
    return &u->output;
}

static void compare_entry(void* context, const WalkEntry* e)
{
    Comparing* c = (Comparing*)context;
    Unpack* u = c->u;
    if (c->memory < 0)
        return;
    // Closing comes before the comparison, so that buffered bytes reach the memfd, and stands
    // first in the condition, so that it also runs when output has failed.
    bool written = stream_close(&u->output) && !e->output_failed;
    if (!written && !c->failed) {
        fail("%s: the entry cannot be expanded into memory: %s", e->header.name,
             strerror(u->output.error ? u->output.error : EIO));
        // From here on compare_output declines every entry, and walk_and_compare returns false
        // even if the container is sound.
        c->failed = true;
    }
    int64_t at;
    if (written && !walk_entry_fault(e, &at)) {
        // Zeroed, so that the stamp and error hold defined values when compare_file does not set
        // them.
        PlacedEntry p{};
        p.number = e->number;
        memcpy(p.name, e->header.name, sizeof p.name);
        p.place = entry_place(e->header.name);
        p.size = e->expanded;
        char dos_path[DOS_PATH_MAX + 1], host_path[HOST_PATH_SIZE];
        if (!entry_paths(p.name, p.place, dos_path, host_path))
            p.presence = PRESENCE_NO_PATH;
        else
            p.presence = compare_file(host_path, c->memory, e->expanded, &p.stamp, &p.error);
        c->entries->push_back(p);
    }
    close(c->memory);
    c->memory = -1;
}

bool read_placements(Unpack* u, const Options& o, bool placed_only, std::vector<PlacedEntry>* entries)
{
    // The order matters: entry_paths, called during the walk, needs the sim_text that
    // open_simulator sets.
    if (!open_simulator(o) || !walk_and_compare(u, placed_only, entries))
        return false;
    print_drive_map();
    return true;
}

bool walk_and_compare(Unpack* u, bool placed_only, std::vector<PlacedEntry>* entries)
{
    Comparing c{u, entries, placed_only, -1, false};
    WalkCalls calls{};
    calls.output = compare_output;
    calls.entry_done = compare_entry;
    calls.context = &c;
    WalkResult result;
    walk_file(u, 0, &calls, &result);
    // Still open only if the walk ended between an entry's two hooks; both descriptors are then
    // released here.
    if (c.memory >= 0) {
        stream_close(&u->output);
        close(c.memory);
    }
    // Entries compared ahead of the fault are already in the vector, so a caller must not act on
    // it after false.
    if (report_walk_fault(u, result)) {
        fflush(stdout);
        printf("Errors detected in %s; nothing was done.\n", u->file_name);
        return false;
    }
    return !c.failed;
}

// The text may be strerror's own buffer, so use it before another strerror call. States without a
// reason give an empty string, never null.
const char* presence_reason(const PlacedEntry& p)
{
    switch (p.presence) {
    case PRESENCE_LINK: return "a symbolic link";
    case PRESENCE_NOT_FILE: return "not a regular file";
    case PRESENCE_UNREADABLE: return strerror(p.error);
    case PRESENCE_NO_PATH: return "its path is too long, or its drive is not mapped";
    default: return "";
    }
}

void entry_line(const char* word, const PlacedEntry& p, const char* reason)
{
    char dos_path[DOS_PATH_MAX + 1], host_path[HOST_PATH_SIZE];
    EntryHeader h{};
    memcpy(h.name, p.name, sizeof h.name);
    char shown[ESCAPED_NAME_SIZE];
    shown_name(&h, shown);
    size_t width = shown_width(shown);
    // Testing first keeps the unsigned subtraction from wrapping when a name is wider than the
    // column. The padding is printed apart because a printf field width counts bytes, not shown
    // columns.
    int pad = width < ENTRY_NAME_MAX ? (int)(ENTRY_NAME_MAX - width) : 0;
    if (!entry_paths(p.name, p.place, dos_path, host_path)) {
        printf("%-9s %s%*s  %s\n", word, shown, pad, "", presence_reason(p));
        return;
    }
    const char* stays = p.place == 0 ? "stays in the current directory" : "";
    // With both notes the line ends in (stays in the current directory; a symbolic link); with one
    // the semicolon goes, and with none the brackets too. The reason must therefore be empty, not
    // null, when there is none.
    printf("%-9s %s%*s  %s  %s%s%s%s%s%s\n", word, shown, pad, "", dos_path, host_path,
           *stays || *reason ? " (" : "", stays, *stays && *reason ? "; " : "", reason,
           *stays || *reason ? ")" : "");
}
