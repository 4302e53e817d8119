// hlvunpack --verify (unpack.h says what it tells): the walk compares each
// placed entry with the file under its name in the simulator's directory,
// then one line per placed entry and the counts.
#include <stdio.h>

#include "unpack/unpack.h"

int verify_entries(Unpack* u, const Options& o)
{
    std::vector<PlacedEntry> entries;
    if (!read_placements(u, o, true, &entries))
        return STATUS_FAILED;
    long ok = 0, missing = 0, changed = 0, failed = 0;
    for (const PlacedEntry& p : entries) {
        if (p.presence == PRESENCE_SAME) {
            entry_line("OK", p, "");
            ok++;
        } else if (presence_unknown(p.presence)) {
            entry_line("failed", p, presence_reason(p));
            failed++;
        } else if (p.presence == PRESENCE_NONE) {
            entry_line("missing", p, "");
            missing++;
        } else {
            entry_line("changed", p, presence_reason(p));
            changed++;
        }
    }
    printf("%ld placed entries: %ld OK, %ld changed, %ld missing", (long)entries.size(), ok,
           changed, missing);
    if (failed)
        printf(", %ld could not be read", failed);
    printf(".\n");
    return ok == (long)entries.size() ? STATUS_DONE : STATUS_FAILED;
}
