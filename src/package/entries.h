// What an installer file may hold, as every program that reads or writes
// one takes it: how many entries, and which of them are placed where.
//
// An entry whose name holds ".SC1" (looked for first) or ".STN", with
// letter case, anywhere in the name, is placed into the simulator's
// scenery or situatio directory; any other entry stays in the current
// directory. The places are numbered: 0 the current directory, then the
// placed kinds in their order. An installer counts at most ENTRIES_MAX
// entries; a file of more is damaged at the first one beyond.
#ifndef HLV_PACKAGE_ENTRIES_H
#define HLV_PACKAGE_ENTRIES_H

#include "package/walk.h"

enum {
    ENTRIES_MAX = WALK_RECORD_MAX,
    PLACED_KIND_COUNT = 2,
    PLACE_COUNT = PLACED_KIND_COUNT + 1, // with the current directory, place 0
};

// A kind of entry that is placed.
struct PlacedKind {
    const char* mark;      // looked for in the name, with letter case
    const char* directory; // the subdirectory of the simulator's directory
};

extern const PlacedKind PLACED_KINDS[PLACED_KIND_COUNT];

// The place of an entry by its name: 0 (the current directory), or 1 and
// up for PLACED_KINDS[place - 1].
int entry_place(const char* name);

#endif
