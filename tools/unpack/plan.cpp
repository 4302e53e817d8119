// hlvunpack --plan (unpack.h says what it tells): the walk compares every
// entry with the file under its name, then one line per entry and the
// counts.
#include <stdio.h>

#include "package/entries.h"
#include "unpack/unpack.h"

enum {
    // A reason the installer would not place: a DOS path and words.
    REFUSAL_SIZE = DOS_PATH_MAX + 64,
};

int plan_entries(Unpack* u, const Options& o)
{
    std::vector<PlacedEntry> entries;
    if (!read_placements(u, o, false, &entries))
        return STATUS_FAILED;
    long fresh = 0, same = 0, replaced = 0, staying = 0, refused = 0;
    // Each placement directory looked at once: the installer refuses to
    // place anything into one that is missing. An empty reason: it is there.
    char refusals[PLACE_COUNT][REFUSAL_SIZE] = {};
    for (int place = 1; place < PLACE_COUNT; place++)
        placement_refused(place, refusals[place], sizeof refusals[place]);
    for (const PlacedEntry& p : entries) {
        if (p.place == 0)
            staying++;
        if (p.place > 0 && refusals[p.place][0]) {
            entry_line("not placed", p, refusals[p.place]);
            refused++;
        } else if (presence_unknown(p.presence)) {
            entry_line("failed", p, presence_reason(p));
            refused++;
        } else if (p.presence == PRESENCE_NONE) {
            entry_line("new", p, "");
            fresh++;
        } else if (p.presence == PRESENCE_SAME) {
            entry_line("same", p, "");
            same++;
        } else {
            entry_line("replaced", p, presence_reason(p));
            replaced++;
        }
    }
    printf("%ld entries: %ld new, %ld the same, %ld replaced, %ld not placed or failed; %ld "
           "stay in the current directory.\n",
           (long)entries.size(), fresh, same, replaced, refused, staying);
    return refused == 0 ? STATUS_DONE : STATUS_FAILED;
}
