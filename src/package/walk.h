// The one reading of an installer file's container, shared by the
// installer's check and by hlvunpack (list, test, pipe, extract, salvage).
//
// walk_container reads, strictly forward from the stream's position (the
// caller seeks to CONTAINER_OFFSET first), entry after entry: the header
// (the file ending at or inside it, a stored size below -1, a name field
// without a zero byte or with a control byte, a payload past the end of
// the file: container damage), the name rule (names.h), then the payload,
// expanded behind a read limit of its stored size (so the expander sees
// exactly that payload and the stream then stands at the next header) into
// the caller's output or to nowhere, while the stream sums the CRC-32 of
// header and payload from the same reads. Behind the terminator it reads
// the check record (checksum.h: both forms) and compares every entry's CRC
// and the terminator's with it. When no record stands right behind the
// terminator, a footer at the end of the file, behind which only up to
// CHECK_PADDING_MAX bytes of zero or 0x1A may follow (a record found from
// the end), makes the file damaged: its head was changed, or the terminator
// is a forged one in front of the real entries. Bytes behind a sound
// record, and behind a terminator without one, are no damage: they are
// counted as unread.
//
// An entry's own fault (an unsafe name, a damaged stream) ends the walk,
// unless WALK_GO_ON is given: then the walk goes on behind it, the stored
// size leading to the next header. A CRC that differs is an entry's fault
// too, known once the record is read: without WALK_GO_ON the first one
// ends the walk there (the first in file order); with it, each is told by
// walk_entry_crc. Container faults (a header, the record, a failed read, a
// forged terminator, too many entries) end the walk in both modes.
//
// With WALK_SUM_ONLY each payload is read through behind its limit and
// summed, but not expanded (no output is asked for; `stream` stays
// EXPAND_OK, `expanded` 0): a file whose CRCs all agree with a sound
// record is then known to hold the bytes that were packed, at the cost of
// reading them, while a stream that was packed broken goes unseen.
//
// Limits: memory is fixed: one header, the expander's tables, and the CRC
// and header offset of the first WALK_RECORD_MAX entries and the record's
// CRCs; a record of more entries is refused (WALK_TOO_MANY_TEXT), and
// max_entries (0: none) refuses a file of more entries at the first entry
// past it, with or without a record, before its payload is read.
// The stream must not be summing or limited when the walk begins; the walk
// leaves it not summing, somewhere behind what it read (it seeks back to
// an entry's header for the line of a CRC that differs): the caller seeks
// before using it again.
#ifndef HLV_PACKAGE_WALK_H
#define HLV_PACKAGE_WALK_H

#include <stdint.h>

#include "container/container.h"
#include "container/expand.h"
#include "os/streams.h"

enum {
    WALK_RECORD_MAX = 32767, // entries whose CRCs a record may hold
    // Flags:
    WALK_GO_ON = 1,          // go on behind an entry's own fault
    WALK_SUM_ONLY = 2,       // read and sum each payload, do not expand it
};

// Reasons of the walk's own, besides container_fault_text,
// expand_fault_text, unsafe_name_reason and those of checksum.h.
inline constexpr char WALK_RECORD_ELSEWHERE_TEXT[] = "the check record is not behind the terminator";
inline constexpr char WALK_TOO_MANY_TEXT[] = "more than 32767 entries";
static_assert(WALK_RECORD_MAX == 32767, "the text names the limit");
// The install's reason (check.cpp) for a file whose stamp differs from the
// check's.
inline constexpr char WALK_CHANGED_TEXT[] = "the installer file changed after it was checked";

enum WalkCrc {
    WALK_CRC_UNCHECKED, // no sound record, or the entry was not summed
    WALK_CRC_MATCH,
    WALK_CRC_MISMATCH,
};

// One entry as the walk read it, handed to the caller's hooks.
struct WalkEntry {
    long number;            // from 1
    int64_t offset;         // of its header
    EntryHeader header;     // as read: a zero-terminated name without control bytes
    const char* unsafe;     // the name rule's reason, or null
    ExpandFault stream;     // EXPAND_OK, or why the payload does not expand
    int64_t stream_at;      // where the expansion stopped, on a fault
    uint64_t expanded;      // bytes restored (written or counted)
    bool output_failed;     // the caller's output failed (its error in that
                            // stream); the payload was read again, counted,
                            // so `stream` and the CRC still tell the entry
};

// The entry's own fault as entry_done sees it, the name's first, then the
// stream's, with the offset for its line (the header's, or where the
// stream stopped); null when it has none.
const char* walk_entry_fault(const WalkEntry* entry, int64_t* offset);

// What a walk keeps to judge the entries' CRCs, in a record its caller
// owns and hands to walk_container (it is large: a static one, say): each
// entry's CRC as summed and where its header is, whether it had a fault of
// its own, the terminator's CRC, and the CRCs of the last record read that
// agrees with itself (its N in record_count, or -1), which vouches for its
// entries even when the N of the container around it differs. The
// verdicts below answer about the walk that filled it.
struct WalkVerdicts {
    uint32_t record_crcs[WALK_RECORD_MAX + 2]; // the entries', the terminator's, its own
    uint32_t entry_crcs[WALK_RECORD_MAX + 1];  // then the terminator's
    int64_t entry_offsets[WALK_RECORD_MAX];
    bool own_faults[WALK_RECORD_MAX];
    long kept; // entries in the tables
    long record_count;
};

// After a walk: entry N's (from 1) CRC against the record;
// WALK_CRC_UNCHECKED without a record that agrees with itself (its N, its
// own CRC, its footer), or for an entry the walk did not reach or past
// WALK_RECORD_MAX. The record need not agree with the container: one
// whose N differs from the entries walked, or one found from its footer
// (walk_record_from_end), still vouches for its N entries, so an entry
// numbered above its N is WALK_CRC_MISMATCH, not one of them. With
// WALK_GO_ON an entry whose stream is damaged is still summed whole, so
// its verdict holds too.
WalkCrc walk_entry_crc(const WalkVerdicts* v, long number);

// After a walk: the CRC that the record that agrees with itself holds for
// entry N (from 1), in *crc; false without such a record or for an entry
// numbered above its N.
bool walk_record_crc(const WalkVerdicts* v, long number, uint32_t* crc);

// After a walk of `container` that damage ended (a header, a stored size
// that leads astray, a forged terminator): when no record that agrees with
// itself was read, the one whose footer ends the file behind `from`
// (padding allowed, as checksum.h says) is read at the start it names, so
// that walk_entry_crc tells which entries it vouches for. Leaves the
// stream somewhere behind what it read, not summing.
void walk_record_from_end(BinStream* container, int64_t from, WalkVerdicts* v);

enum WalkFaultKind {
    WALK_SOUND = 0,   // no fault
    WALK_DAMAGED,     // the damage line: entry, name, offset, reason
    WALK_READ_FAILED, // the file could not be read at `offset`: `error` (errno)
    WALK_TOO_MANY,    // an entry past max_entries, at its header: `reason`
};

// What ended the walk, or what was wrong with the container or its record.
struct WalkFault {
    WalkFaultKind kind;
    long entry;          // the entry named, from 1; the terminator and the
                         // record count as the entry behind the last
    bool named;          // the line shows header.name (escaped)
    EntryHeader header;
    int64_t offset;
    const char* reason;  // WALK_DAMAGED and WALK_TOO_MANY
    int error;           // WALK_READ_FAILED
};

enum WalkRecord {
    WALK_RECORD_NONE,    // the file carries no check record
    WALK_RECORD_SOUND,   // found, and every field of its own agrees
    WALK_RECORD_DAMAGED, // found (or its footer found), but it does not agree,
                         // or it does not stand behind the terminator
};

struct WalkResult {
    WalkFault fault;        // kind WALK_SOUND when the whole file is sound
    long entries;           // entries whose header was sound (the
                            // terminator not counted)
    long walked;            // entries handed to entry_done
    long faulty;            // of them, those with a fault of their own, a
                            // CRC that differs included
    WalkRecord record;
    bool footer;            // the record is of the form with a footer
    int64_t terminator_at;  // the terminator's header, -1 when not reached
    int64_t unread;         // bytes behind the record (behind the terminator
                            // when there is none) that belong to neither,
                            // such as a transfer's padding; -1 when the walk
                            // did not get there
};

// The caller's hooks; any of them may be null. A caller that passes hooks
// known when the program is built (a static const WalkCalls) lets the
// installer's build keep only the walk's code it uses.
struct WalkCalls {
    // Where an entry of a safe name is expanded, asked once its header is
    // read; null: nowhere (counted only). The walk never closes it.
    BinStream* (*output)(void* context, const WalkEntry* entry);
    // Called for every entry read, the one whose fault ends the walk
    // included, once its payload is done (the output may be closed here;
    // the CRC verdict comes later, see walk_entry_crc).
    void (*entry_done)(void* context, const WalkEntry* entry);
    void* context;
};

// Walks the container into *result; true when the whole file is sound
// (result->fault.kind == WALK_SOUND and, with WALK_GO_ON, no entry had a
// fault of its own).
bool walk_container(BinStream* container, unsigned flags, long max_entries,
                    const WalkCalls* calls, WalkResult* result, WalkVerdicts* verdicts);

#endif
