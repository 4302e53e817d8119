// The container check of install mode: every header is read, every name
// tested and every payload expanded to nowhere with the expander's fixed
// storage, before the first screen is drawn, so that a damaged or planted
// installer file is refused before anything has been written.
//
// The walk reads the container once, strictly forward, from the stream's
// position to the terminator; a payload is expanded in place behind a read
// limit of its stored size, so the expander sees exactly that payload and
// the stream then stands at the next header. Nothing is held in memory but
// one header, the expander's tables and one CRC per entry.
//
// The stream sums what it hands out, so each entry's CRC-32 (header and
// payload) comes from the same reads as its expansion. Behind the
// terminator, a check record (see checksum.h), when the file carries one,
// is read and compared with those CRCs; the entry whose CRC differs is then
// found again by its header, for the damage line. A file without a record
// is checked as before. CRCs are kept for the first CHECKED_ENTRIES_MAX
// entries, as many as the installer counts; a record of more entries is
// refused rather than half checked.
//
// The damage line, one per damaged file, on standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// where ENTRY is the entry's name escaped (see names.h), left out when no
// name was read or the name is empty; O is the file offset of the entry's header, or, for a
// damaged stream, the offset at which the expansion stopped.
#include "app/check.h"
#include "app/install.h"

#include <errno.h>
#include <string.h>

#include "container/checksum.h"
#include "container/container.h"
#include "container/expand.h"
#include "container/names.h"
#include "platform/system.h"

static FileStamp checked_stamp;
static uint64_t checked_sizes[CHECKED_ENTRIES_MAX];
static LargestEntry largest[KIND_NUMBER_COUNT];

static const char SHORT_FILE_REASON[] =
    "the file is shorter than the installer program and holds no container";

void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size)
{
    char shown[DAMAGE_NAME_PART_MAX];
    damage_name_part(entry_name, shown);
    if (file_size >= 0 && file_size < CONTAINER_OFFSET)
        reason = SHORT_FILE_REASON;
    out_printf(DAMAGE_LINE_FORMAT, installer_name, entry_number, shown, (long long)offset, reason);
}

bool report_read_failure(const BinStream* container, const char* installer_name)
{
    if (!container->error)
        return false;
    out_printf("%s could not be read at byte offset %lld: %s\n", installer_name,
               (long long)stream_tell(container), strerror(container->error));
    return true;
}

// The CRCs of the entries read so far, and the terminator's behind them.
static uint32_t entry_crcs[CHECKED_ENTRIES_MAX + 1];

static const char TOO_MANY_REASON[] = "too many entries to check";

// The check record behind the terminator of a container of `count` entries
// that begins at `start`; the stream stands behind the terminator.
static bool check_record(BinStream* container, const char* installer_name, uint32_t count,
                         int64_t start, int64_t file_size)
{
    int64_t at = stream_tell(container);
    bool held = count <= CHECKED_ENTRIES_MAX;
    if (held)
        entry_crcs[count] = stream_sum_value(container); // the terminator's
    long mismatch;
    CheckRecordState state = read_check_record(container, file_size, count,
                                               held ? entry_crcs : nullptr, &mismatch);
    const char* reason;
    if (container->error)
        reason = container_fault_text(CONTAINER_READ_ERROR);
    else if (state == CHECK_RECORD_NONE)
        return true;
    else if (state == CHECK_RECORD_DAMAGED)
        reason = CHECK_RECORD_DAMAGED_TEXT;
    else if (!held)
        reason = TOO_MANY_REASON;
    else if (mismatch < 0)
        return true;
    else {
        // Walk the headers again to that entry, for its name and offset.
        stream_sum_start(container, nullptr);
        stream_seek_absolute(container, start);
        EntryHeader header;
        for (long i = 0;; i++) {
            at = stream_tell(container);
            read_entry_header(container, &header);
            if (i == mismatch)
                break;
            skip_entry_payload(container, &header);
        }
        report_damage(installer_name, mismatch + 1, header.name, at, CHECK_ENTRY_MISMATCH_TEXT,
                      file_size);
        return false;
    }
    report_damage(installer_name, (long)count + 1, nullptr, at, reason, file_size);
    return false;
}

static bool walk_container(BinStream* container, const char* installer_name)
{
    int64_t start = stream_tell(container);
    // A status that cannot be read is a failed read, told with the
    // system's reason as the first header is read.
    if (!stream_stamp(container, &checked_stamp))
        container->error = errno;
    int64_t file_size = stream_file_size(container);
    for (long entry_number = 1;; entry_number++) {
        EntryHeader header;
        int64_t offset = stream_tell(container);
        stream_sum_start(container, crc32_update);
        ContainerFault fault = read_entry_header(container, &header);
        if (report_read_failure(container, installer_name))
            return false;
        if (fault != CONTAINER_OK) {
            report_damage(installer_name, entry_number,
                          container_fault_names_entry(fault) ? header.name : nullptr, offset,
                          container_fault_text(fault), file_size);
            return false;
        }
        if (is_terminator(&header))
            return check_record(container, installer_name, (uint32_t)(entry_number - 1), start,
                                file_size);
        const char* unsafe = unsafe_name_reason(header.name);
        if (unsafe) {
            report_damage(installer_name, entry_number, header.name, offset, unsafe, file_size);
            return false;
        }
        int64_t payload = stream_tell(container);
        if (file_size < 0 || payload + header.stored_size > file_size) {
            report_damage(installer_name, entry_number, header.name, offset,
                          container_fault_text(file_size < 0 ? CONTAINER_READ_ERROR
                                                             : CONTAINER_CUT_PAYLOAD),
                          file_size);
            return false;
        }
        stream_set_limit(container, header.stored_size);
        ExpandResult result = expand_pairs(container, nullptr);
        int64_t stopped = stream_tell(container);
        stream_set_limit(container, -1);
        if (result.fault == EXPAND_OK && stopped != payload + header.stored_size)
            result.fault = EXPAND_READ_ERROR; // the file changed under the walk
        if (report_read_failure(container, installer_name))
            return false;
        if (result.fault != EXPAND_OK) {
            report_damage(installer_name, entry_number, header.name, stopped,
                          expand_fault_text(result.fault), file_size);
            return false;
        }
        if (entry_number <= CHECKED_ENTRIES_MAX) {
            entry_crcs[entry_number - 1] = stream_sum_value(container); // header and payload
            checked_sizes[entry_number - 1] = result.written;
        }
        // Every entry is expanded in the current directory (place 0) first.
        const int places[] = {0, entry_kind_number(header.name)};
        for (int place : places) {
            LargestEntry* l = &largest[place];
            if (result.written > l->size) {
                l->size = result.written;
                memcpy(l->name, header.name, sizeof l->name);
            }
        }
    }
}

bool check_container(BinStream* container, const char* installer_name)
{
    bool sound = walk_container(container, installer_name);
    stream_sum_start(container, nullptr);
    return sound;
}

const char* changed_since_check(const BinStream* container, long entry_number,
                                uint64_t expanded_size)
{
    FileStamp now;
    if (!stream_stamp(container, &now))
        return strerror(errno); // the system's reason, not a change
    if (!same_stamp(&now, &checked_stamp) ||
        (entry_number <= CHECKED_ENTRIES_MAX && checked_sizes[entry_number - 1] != expanded_size))
        return "the installer file changed after it was checked";
    return nullptr;
}

const LargestEntry* largest_entry(int kind_number)
{
    return &largest[kind_number];
}
