// hlvunpack --plan (unpack.h says what it tells): the walk compares every
// entry with the file under its name, then one line per entry and the
// counts.
#include <stdio.h>

#include "unpack/unpack.h"

int plan_entries(const Options& o)
{
    if (!open_simulator(o))
        return STATUS_FAILED;
    std::vector<PlacedEntry> entries;
    if (!walk_and_compare(false, &entries))
        return STATUS_FAILED;
    print_drive_map();
    long fresh = 0, same = 0, replaced = 0, staying = 0;
    for (const PlacedEntry& p : entries) {
        if (p.place == 0)
            staying++;
        if (p.presence == PRESENCE_NONE) {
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
    printf("%ld entries: %ld new, %ld the same, %ld replaced; %ld stay in the current "
           "directory.\n",
           (long)entries.size(), fresh, same, replaced, staying);
    return STATUS_DONE;
}
