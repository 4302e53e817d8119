// The container check of install mode: every header is read, every name
// tested and every payload expanded to nowhere with the expander's fixed
// storage, before the first screen is drawn, so that a damaged or planted
// installer file is refused before anything has been written.
//
// The walk reads the container once, strictly forward, from the stream's
// position to the terminator; a payload is expanded in place behind a read
// limit of its stored size, so the expander sees exactly that payload and
// the stream then stands at the next header. Nothing is held in memory but
// one header and the expander's tables.
//
// The damage line, one per damaged file, on standard output:
//   NAME is damaged: entry N (ENTRY) at byte offset O: REASON
// where ENTRY is the entry's name escaped (see names.h), left out when no
// name was read or the name is empty; O is the file offset of the entry's header, or, for a
// damaged stream, the offset at which the expansion stopped.
#include "app/check.h"
#include "app/install.h"

#include <string.h>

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
    // " (" + the escaped name + ")"; escape_name always ends it with a zero.
    char shown[2 + ESCAPED_NAME_MAX + 1] = "";
    if (entry_name && entry_name[0]) {
        char escaped[ESCAPED_NAME_MAX];
        escape_name(entry_name, strnlen(entry_name, ENTRY_NAME_FIELD), escaped, sizeof escaped);
        size_t n = strlen(escaped);
        shown[0] = ' ';
        shown[1] = '(';
        memcpy(shown + 2, escaped, n);
        shown[2 + n] = ')';
        shown[3 + n] = 0;
    }
    if (file_size >= 0 && file_size < CONTAINER_OFFSET)
        reason = SHORT_FILE_REASON;
    out_printf("%s is damaged: entry %ld%s at byte offset %lld: %s\n", installer_name,
               entry_number, shown, (long long)offset, reason);
}

bool report_read_failure(const BinStream* container, const char* installer_name)
{
    if (!container->error)
        return false;
    out_printf("%s could not be read at byte offset %lld: %s\n", installer_name,
               (long long)stream_tell(container), strerror(container->error));
    return true;
}

// The entry's name is shown for every fault found once its header has been
// read whole, the faulty names included (escaped).
static bool name_was_read(ContainerFault fault)
{
    return fault == CONTAINER_NAME_UNTERMINATED || fault == CONTAINER_NAME_CONTROL;
}

bool check_container(BinStream* container, const char* installer_name)
{
    stream_stamp(container, &checked_stamp);
    int64_t file_size = stream_file_size(container);
    for (long entry_number = 1;; entry_number++) {
        EntryHeader header;
        int64_t offset = stream_tell(container);
        ContainerFault fault = read_entry_header(container, &header);
        if (report_read_failure(container, installer_name))
            return false;
        if (fault != CONTAINER_OK) {
            report_damage(installer_name, entry_number, name_was_read(fault) ? header.name : nullptr,
                          offset, container_fault_text(fault), file_size);
            return false;
        }
        if (is_terminator(&header))
            return true;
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
        if (entry_number <= CHECKED_ENTRIES_MAX)
            checked_sizes[entry_number - 1] = result.written;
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

const char* changed_since_check(const BinStream* container, long entry_number,
                                uint64_t expanded_size)
{
    FileStamp now;
    if (!stream_stamp(container, &now) || memcmp(&now, &checked_stamp, sizeof now) != 0 ||
        (entry_number <= CHECKED_ENTRIES_MAX && checked_sizes[entry_number - 1] != expanded_size))
        return "the installer file changed after it was checked";
    return nullptr;
}

const LargestEntry* largest_entry(int kind_number)
{
    return &largest[kind_number];
}
