// The kinds of entry that are placed; see entries.h.
#include "package/entries.h"

#include <string.h>

const PlacedKind PLACED_KINDS[PLACED_KIND_COUNT] = {
    {".SC1", "scenery"},
    {".STN", "situatio"},
};

int entry_place(const char* name)
{
    // The mark anywhere in the name, case kept; strncmp at each place
    // rather than an import of strstr for this one use.
    for (int k = 0; k < PLACED_KIND_COUNT; k++) {
        const char* mark = PLACED_KINDS[k].mark;
        for (const char* at = name; *at; at++)
            if (strncmp(at, mark, strlen(mark)) == 0)
                return k + 1;
    }
    return 0;
}
