// The check of a whole container before anything is written, and the one
// line that tells what is wrong with a damaged installer file.
#ifndef HLV_APP_CHECK_H
#define HLV_APP_CHECK_H

#include <stdint.h>

#include "platform/streams.h"

// Walks the container from the stream's position to its terminator and
// expands every payload to nowhere (counting only); when a check record
// follows the terminator, every entry's CRC is compared with it. True when
// the whole container is sound; on damage, an unsafe name or a CRC that
// does not match it writes the damage line and returns false. Either way the stream's position is left behind the
// part it read: the caller seeks back to the container to use it.
bool check_container(BinStream* container, const char* installer_name);

// Writes to standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// ENTRY may be null (no name was read) or empty, and is then left out with
// its parentheses; it is printed escaped, never raw,
// up to its first zero byte or ENTRY_NAME_FIELD bytes. A file of known size
// shorter than the installer program gets its own reason.
void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size);

#endif
