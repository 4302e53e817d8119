// hlvunpack: the existing files in DIR that entries replace (unpack.h says
// which file that is).
//
// Only the names that may matter are kept from DIR: those whose case-blind
// hash is that of a selected entry (noted as the walk meets the entries),
// and the names this run gives its own files when another selected entry
// may equal them without regard to case. Memory stays flat: two bit sets,
// a hash table of NAME_INDEX_SIZE small numbers, and the names kept, one
// after the other, touched only as they are kept; when NAME_INDEX_MAX
// names are kept, a lookup that finds nothing reads DIR again. The names
// this run made are marked, so that a later entry of the same name in
// other case replaces the earlier entry's file. -l and -t keep every
// entry's name in the same table instead, to tell names met twice.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_text.h"
#include "unpack/unpack.h"

enum {
    NAME_FILTER_BITS = 1 << 19, // each bit set 64 KiB
    NAME_INDEX_SIZE = 1 << 16,
    NAME_INDEX_MAX = NAME_INDEX_SIZE / 4 * 3, // names kept before it counts as full
};
static_assert((NAME_INDEX_SIZE & (NAME_INDEX_SIZE - 1)) == 0, "a power of two");
static_assert(NAME_INDEX_MAX < UINT16_MAX, "a slot holds the number of a name kept");

static unsigned char entry_folds[NAME_FILTER_BITS / 8];    // hashes of the selected entries
static unsigned char repeated_folds[NAME_FILTER_BITS / 8]; // hashes met more than once
static uint16_t name_slots[NAME_INDEX_SIZE];              // 0 empty, else 1 + the name's number
static char names_kept[NAME_INDEX_MAX][DISK_NAME_SIZE];
static bool kept_made_here[NAME_INDEX_MAX]; // the name is a file this run made in DIR
static long kept_numbers[NAME_INDEX_MAX];   // -l and -t: the entry that had the name first
static long name_index_count;
static bool name_index_read; // DIR has been read into it
static int name_index_error; // why DIR could not be read, or 0

// A hash of `name` without regard to case: FNV-1a over its upper-case bytes.
static uint64_t fold_hash(const char* name, size_t n)
{
    uint64_t h = 14695981039346656037u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)dos_upper(name[i])) * 1099511628211u;
    return h;
}

// Three bits of a bit set for one hash, from three parts of it.
enum { FILTER_PROBES = 3 };

static unsigned filter_bit(uint64_t h, int probe)
{
    return (unsigned)((h >> (21 * probe)) % NAME_FILTER_BITS);
}

static bool filter_has(const unsigned char* set, uint64_t h)
{
    for (int k = 0; k < FILTER_PROBES; k++) {
        unsigned b = filter_bit(h, k);
        if (!(set[b / 8] >> (b % 8) & 1))
            return false;
    }
    return true;
}

static void filter_add(unsigned char* set, uint64_t h)
{
    for (int k = 0; k < FILTER_PROBES; k++) {
        unsigned b = filter_bit(h, k);
        set[b / 8] = (unsigned char)(set[b / 8] | 1u << (b % 8));
    }
}

void note_entry_name(const char* name)
{
    uint64_t h = fold_hash(name, strlen(name));
    if (filter_has(entry_folds, h))
        filter_add(repeated_folds, h);
    filter_add(entry_folds, h);
}

// The slot of the name kept that equals name[0..n) without regard to case,
// or the empty slot where it goes.
static uint16_t* index_slot(const char* name, size_t n)
{
    size_t i = (size_t)fold_hash(name, n) & (NAME_INDEX_SIZE - 1);
    for (;; i = (i + 1) & (NAME_INDEX_SIZE - 1)) {
        uint16_t* slot = &name_slots[i];
        const char* kept = *slot ? names_kept[*slot - 1] : nullptr;
        if (!kept || (strlen(kept) == n && dos_equal_n(kept, name, n)))
            return slot;
    }
}

// Keeps name[0..n) (at most DISK_NAME_MAX bytes), unless a lower one of
// the same letters is kept; false when the table is full.
static bool index_name(const char* name, size_t n)
{
    uint16_t* slot = index_slot(name, n);
    if (*slot) {
        char* kept = names_kept[*slot - 1];
        if (dos_match_wins(name, n, kept, n, kept, true))
            memcpy(kept, name, n);
        return true;
    }
    if (name_index_count >= NAME_INDEX_MAX)
        return false;
    memcpy(names_kept[name_index_count], name, n);
    names_kept[name_index_count][n] = 0;
    name_index_count++;
    *slot = (uint16_t)name_index_count;
    return true;
}

// Reads `dir` to its end. With `wanted` null, every name that a selected
// entry may equal goes into the index; else the lowest case-blind match of
// `wanted` goes to `found` (true when there is one). A failure to read
// (readdir's end with errno set included) is false with errno set.
static bool read_dir_names(const char* dir, const char* wanted, char* found, bool* any)
{
    DIR* d = opendir(dir);
    if (!d)
        return false;
    size_t wanted_length = wanted ? strlen(wanted) : 0;
    bool full = false;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e)
            break;
        size_t n = strlen(e->d_name);
        if (n > DISK_NAME_MAX || is_temp_dir_name(e->d_name))
            continue;
        if (wanted) {
            if (dos_match_wins(e->d_name, n, wanted, wanted_length, found, *any)) {
                memcpy(found, e->d_name, n + 1);
                *any = true;
            }
        } else if (filter_has(entry_folds, fold_hash(e->d_name, n)) && !index_name(e->d_name, n)) {
            full = true;
        }
    }
    int error = errno;
    closedir(d);
    errno = error;
    if (!wanted && full)
        name_index_count = NAME_INDEX_MAX + 1; // lookups that miss read DIR again
    return error == 0;
}

// Reads DIR into the index, once per run.
static void read_name_index(const char* dir)
{
    if (!name_index_read) {
        name_index_read = true;
        if (!read_dir_names(dir, nullptr, nullptr, nullptr))
            name_index_error = errno;
    }
}

bool known_absent(const char* dir, const char* name)
{
    read_name_index(dir);
    if (name_index_error || name_index_count > NAME_INDEX_MAX)
        return false;
    return name_index_count == 0 || !*index_slot(name, strlen(name));
}

// The lstat of `name` in `dir` into *st, or its st_mode 0 when it cannot
// be had.
static void stat_found(const char* dir, const char* name, struct stat* st)
{
    char path[HOST_PATH_SIZE];
    if (!join_path(path, dir, name) || lstat(path, st) != 0)
        st->st_mode = 0;
}

bool find_existing(const char* dir, const char* name, char* found, struct stat* st)
{
    char path[HOST_PATH_SIZE];
    errno = 0;
    if (join_path(path, dir, name) && lstat(path, st) == 0) {
        strcpy(found, name);
        return true;
    }
    read_name_index(dir);
    if (name_index_error) {
        errno = name_index_error;
        return false;
    }
    size_t n = strlen(name);
    uint16_t* slot = name_index_count > 0 ? index_slot(name, n) : nullptr;
    if (slot && *slot) {
        strcpy(found, names_kept[*slot - 1]);
        stat_found(dir, found, st);
        errno = 0;
        return true;
    }
    bool any = false;
    errno = 0;
    if (name_index_count > NAME_INDEX_MAX && !read_dir_names(dir, name, found, &any))
        return false;
    if (any)
        stat_found(dir, found, st);
    errno = 0;
    return any;
}

// Kept only when two selected entries share the name's case-blind hash:
// only then may a later entry find it.
void note_made_name(const char* name)
{
    size_t n = strlen(name);
    if (filter_has(repeated_folds, fold_hash(name, n)) && index_name(name, n))
        kept_made_here[*index_slot(name, n) - 1] = true;
}

bool made_by_this_run(const char* on_disk)
{
    size_t n = strlen(on_disk);
    uint16_t* slot = name_index_count > 0 ? index_slot(on_disk, n) : nullptr;
    return slot && *slot && kept_made_here[*slot - 1] &&
           strcmp(names_kept[*slot - 1], on_disk) == 0;
}

void note_twin(const char* file_name, long number, const EntryHeader* header)
{
    size_t n = strnlen(header->name, ENTRY_NAME_SIZE);
    if (n == 0 || n > ENTRY_NAME_MAX)
        return;
    uint16_t* slot = index_slot(header->name, n);
    if (*slot) {
        char shown[ESCAPED_NAME_SIZE], earlier[ESCAPED_NAME_SIZE];
        // The earlier entry's name, kept from its header, shown as that was.
        EntryHeader kept{};
        memcpy(kept.name, names_kept[*slot - 1], n + 1);
        fprintf(stderr,
                "hlvunpack: %s: note: entry %ld (%s) has the name of entry %ld (%s) in other "
                "letter case: installed or extracted, its file replaces that one's\n",
                file_name, number, shown_name(header, shown), kept_numbers[*slot - 1],
                shown_name(&kept, earlier));
        return;
    }
    if (name_index_count >= NAME_INDEX_MAX)
        return; // more names than an installer holds: not told
    memcpy(names_kept[name_index_count], header->name, n);
    names_kept[name_index_count][n] = 0;
    kept_numbers[name_index_count] = number;
    name_index_count++;
    *slot = (uint16_t)name_index_count;
}

bool same_content_fd(int fa, const char* b)
{
    // O_NONBLOCK: a FIFO put under a name since its lstat is opened without
    // waiting for a writer, and then refused as no regular file.
    int fb = open(b, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa, sb;
    if (same)
        same = fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sb.st_mode) &&
               sa.st_size == sb.st_size;
    static char ba[64 * 1024], bb[64 * 1024];
    off_t at = 0;
    while (same) {
        ssize_t na = pread(fa, ba, sizeof ba, at);
        ssize_t nb = na > 0 ? read(fb, bb, (size_t)na) : 0;
        if (na < 0 || nb != na || memcmp(ba, bb, (size_t)na) != 0)
            same = false;
        if (na <= 0)
            break;
        at += na;
    }
    if (fb >= 0)
        close(fb);
    return same;
}

bool same_content(const char* a, const char* b)
{
    int fa = open(a, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    bool same = fa >= 0 && same_content_fd(fa, b);
    if (fa >= 0)
        close(fa);
    return same;
}
