// The check of a whole container before anything is written, and the one
// line that tells what is wrong with a damaged installer file.
#ifndef HLV_APP_CHECK_H
#define HLV_APP_CHECK_H

#include <stdint.h>

#include "container/container.h"
#include "platform/streams.h"

// Walks the container from the stream's position to its terminator and
// expands every payload to nowhere (counting only); when a check record
// follows the terminator, every entry's CRC is compared with it. True when
// the whole container is sound; on damage, an unsafe name or a CRC that
// does not match it writes the damage line and returns false. Either way the stream's position is left behind the
// part it read: the caller seeks back to the container to use it.
//
// It notes what the install compares against later: the file's stamp as
// the check began, each entry's expanded size (the first
// CHECKED_ENTRIES_MAX entries) and, for each place an entry goes, the
// largest entry that goes there.
bool check_container(BinStream* container, const char* installer_name);

// As many entries as the installer counts.
enum { CHECKED_ENTRIES_MAX = 32767 };

// Null when the open installer file is the one checked and entry N (from 1)
// expanded to the size the check counted; otherwise the reason, "the
// installer file changed after it was checked", or the system's reason
// when the file's status cannot be read.
const char* changed_since_check(const BinStream* container, long entry_number,
                                uint64_t expanded_size);

// The largest entry that goes to a place (see entry_kind_number), as the
// check found it; every entry counts for place 0, the current directory,
// where it is expanded first. A size of 0 when none goes there.
struct LargestEntry {
    uint64_t size;
    char name[ENTRY_NAME_FIELD];
};
const LargestEntry* largest_entry(int kind_number);

// A failed read of the installer file is no damage: when the stream has
// failed, writes "NAME could not be read at byte offset O: REASON" (O where
// reading failed, REASON the system's) and returns true.
bool report_read_failure(const BinStream* container, const char* installer_name);

// Writes to standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// ENTRY may be null (no name was read) or empty, and is then left out with
// its parentheses; it is printed escaped, never raw,
// up to its first zero byte or ENTRY_NAME_FIELD bytes. A file of known size
// shorter than the installer program gets its own reason.
void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size);

#endif
