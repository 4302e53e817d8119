// hlvpack's entry names: each FILE's base name as the installer takes it,
// no two alike without regard to case (found by one sort), and the
// warnings about names the installer will not place or DOSBox shows only
// under an alias.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "dos/dos_text.h"
#include "pack/pack.h"
#include "package/entries.h"
#include "package/names.h"
#include "report.h"

// Warns when `name` holds a placement mark (package/entries.h) in another
// letter case: the installer will not take it for the mark. The file is
// packed all the same.
static void warn_mark_case(const char* file, const char* name)
{
    for (const PlacedKind& kind : PLACED_KINDS) {
        const char* mark = kind.mark;
        const size_t length = strlen(mark);
        for (const char* p = name; strlen(p) >= length; p++) {
            if (dos_equal_n(p, mark, length) && strncmp(p, mark, length) != 0) {
                warn("%s: the name holds \"%.*s\", which the installer "
                        "does not take for %s: it places only names holding .SC1 or .STN in "
                        "capitals (-U stores the names so); packed all the same", file,
                        (int)length, p, mark);
                break;
            }
        }
    }
}

// Warns when `name` is no DOS short name (8.3): DOSBox, and so the
// simulator, shows such a file only under an alias of its own making. The
// file is packed all the same.
static void warn_not_short(const char* file, const char* name)
{
    static const char NOT_IN_SHORT_NAMES[] = "+,;=[]";
    const char* dot = strchr(name, '.');
    size_t base = dot ? (size_t)(dot - name) : strlen(name);
    size_t extension = dot ? strlen(dot + 1) : 0;
    bool short_name = base >= 1 && base <= SHORT_BASE_MAX && extension <= SHORT_EXTENSION_MAX &&
                      (!dot || !strchr(dot + 1, '.')) && !strpbrk(name, NOT_IN_SHORT_NAMES);
    if (!short_name)
        warn("%s: \"%s\" is no DOS 8.3 name (at most 8 "
                "characters, a dot and 3 more, none of + , ; = [ ]): DOSBox, and so the "
                "simulator, sees the file only under a short alias; packed all the same",
                file, name);
}

static const char* base_name(const char* path)
{
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The entry name of the file `path` in `name` (ENTRY_NAME_SIZE bytes): its
// base name, in capitals with -U. The base name has been checked to fit.
const char* entry_name(const char* path, bool upper, char* name)
{
    const char* base = base_name(path);
    size_t len = strlen(base);
    for (size_t i = 0; i <= len; i++)
        name[i] = upper ? dos_upper(base[i]) : base[i];
    return name;
}

// Null when the base name can stand in a header, else why not.
static const char* name_refusal(const char* name)
{
    if (strlen(name) > ENTRY_NAME_MAX)
        return "the name is longer than 19 bytes";
    return unsafe_name_reason(name);
}
static_assert(ENTRY_NAME_MAX == 19, "the refusal names the longest name");

// a before b when a's name sorts first without regard to case (byte order
// of the upper-case bytes), names equal so by their place among the FILEs.
static bool folded_before(const char* a, int ia, const char* b, int ib)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)dos_upper(*a), cb = (unsigned char)dos_upper(*b);
        if (ca != cb)
            return ca < cb;
        if (!ca)
            return ia < ib;
    }
}

// For each FILE, the first FILE in front of it whose base name is the same
// without regard to case, or -1: the base names are taken once and sorted
// case-blind, so that the files of one name stand together, the first of
// them in front.
static std::vector<int> earlier_same_names(char** files, int count)
{
    std::vector<const char*> names((size_t)count);
    std::vector<int> order((size_t)count), earlier((size_t)count, -1);
    for (int i = 0; i < count; i++) {
        names[(size_t)i] = base_name(files[i]);
        order[(size_t)i] = i;
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return folded_before(names[(size_t)a], a, names[(size_t)b], b);
    });
    for (size_t k = 1; k < order.size(); k++) {
        int first = earlier[(size_t)order[k - 1]] >= 0 ? earlier[(size_t)order[k - 1]]
                                                       : order[k - 1];
        if (dos_equal(names[(size_t)order[k]], names[(size_t)first]))
            earlier[(size_t)order[k]] = first;
    }
    return earlier;
}

// Every FILE's base name as an entry name: one the installer takes, and
// no two the same (the letter case does not count, so -U changes neither).
// A name the installer will not place or DOSBox shows under an alias is
// warned about. False after a message about the first FILE in order that
// fails.
bool check_names(const Job* job)
{
    char** files = job->files;
    // Two entries of one name (in any case, as DOS sees names) would be
    // expanded into the same file, the second over the first.
    std::vector<int> earlier = earlier_same_names(files, job->file_count);
    for (int i = 0; i < job->file_count; i++) {
        const char* name = base_name(files[i]);
        const char* why = name_refusal(name);
        if (why) {
            char shown[ESCAPED_NAME_SIZE];
            escape_name(name, strlen(name), shown, sizeof shown);
            fail("%s: the entry name \"%s\" is refused: %s", files[i], shown, why);
            return false;
        }
        if (earlier[(size_t)i] >= 0) {
            fail("%s: the entry name \"%s\" is refused: %s holds the same name", files[i],
                 name, files[earlier[(size_t)i]]);
            return false;
        }
        char stored[ENTRY_NAME_SIZE];
        entry_name(files[i], job->upper, stored);
        warn_mark_case(files[i], stored);
        warn_not_short(files[i], stored);
    }
    return true;
}
