// The check of a whole container before anything is written, and the one
// line that tells what is wrong with a damaged installer file.
//
// The check of install mode reads every header, tests every name, expands
// every payload to nowhere (in the expander's fixed storage: nothing
// grows with the file) and compares every CRC with the check record,
// before the first screen is drawn, so that a damaged or planted installer
// file is refused before anything has been written. It notes what the
// install compares against later: the file's stamp and, for each place an
// entry goes, what its entries will take there (PlaceFiles).
//
// The damage line, one per damaged file, on standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// where ENTRY is the entry's name escaped (see names.h), left out when no
// name was read or the name is empty; O is the file offset of the entry's
// header, or, for a damaged stream, the offset at which the expansion
// stopped; the check record counts as the entry behind the last.
//
// Limits: at most ENTRIES_MAX entries (package/entries.h), as many as the installer
// counts; a file of more is refused before anything is written.
#ifndef HLV_APP_CHECK_H
#define HLV_APP_CHECK_H

#include <stdint.h>

#include "container/container.h"
#include "os/streams.h"
#include "package/entries.h"
#include "package/walk.h"

// The entries that go to one place, as the space check before the first
// write counts them: their expanded sizes added up, how many of them are
// more than 0 bytes (each such file takes its last block whole), and the
// largest stored and the largest expanded size of one of them (its staging
// file and its expanded file, which stand in the current directory at once
// while it is worked on). Every size is at most PLACE_BYTES_MAX, more than
// any disk holds, so that sums of a few of them never overflow. Zeros when
// none goes there.
inline constexpr uint64_t PLACE_BYTES_MAX = (uint64_t)1 << 56;

struct PlaceFiles {
    uint64_t expanded;
    uint32_t files;
    uint64_t largest_stored;
    uint64_t largest_expanded;
};

// What the check found, for the install to compare against.
struct ContainerCheck {
    bool sound;       // the whole container is sound
    FileStamp stamp;  // the file's, as the check began: any edit since
                      // changes its change time
    PlaceFiles places[PLACE_COUNT]; // by the place each entry goes to (entry_place)
};

// Walks the container from the stream's position (see package/walk.h):
// every header, every name, every payload expanded to nowhere (counting
// only) and, when the file carries a check record, every entry's CRC. On
// damage, an unsafe name, a CRC that does not match or more entries than
// ENTRIES_MAX, writes its one line and gives sound false. Either
// way the stream's position is left behind the part it read: the caller
// seeks back to the container to use it.
ContainerCheck check_container(BinStream* container, const char* installer_name);

// Null when the open installer file is the one checked (its stamp is the
// same); otherwise the reason, "the installer file changed after it was
// checked", or the system's reason when the file's status cannot be read.
const char* changed_since_check(const ContainerCheck* checked, const BinStream* container);

// A failed read of the installer file is no damage: when the stream has
// failed, writes "NAME could not be read at byte offset O: REASON" (O where
// reading failed, REASON the system's) and returns true.
bool report_read_failure(const BinStream* container, const char* installer_name);

// Writes to standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// ENTRY may be null (no name was read) or empty, and is then left out with
// its parentheses; it is printed escaped, never raw,
// up to its first zero byte or ENTRY_NAME_SIZE bytes. A file of known size
// shorter than the installer program gets its own reason.
void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size);

#endif
