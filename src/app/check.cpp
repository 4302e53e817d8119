// The container check of install mode: every header is read, every name
// tested and every payload expanded to nowhere with the expander's fixed
// storage, before the first screen is drawn, so that a damaged or planted
// installer file is refused before anything has been written.
#include "app/check.h"

#include <string.h>

#include "container/container.h"
#include "container/expand.h"
#include "container/names.h"
#include "platform/system.h"

void report_damage(const char* installer_name, long entry_number, const char* entry_name,
                   int64_t offset, const char* reason, int64_t file_size)
{
    char shown[ESCAPED_NAME_MAX + 4] = "";
    if (entry_name) {
        char escaped[ESCAPED_NAME_MAX];
        escape_name(entry_name, strnlen(entry_name, ENTRY_NAME_FIELD), escaped, sizeof escaped);
        shown[0] = ' ';
        shown[1] = '(';
        strcpy(shown + 2, escaped);
        strcat(shown, ")");
    }
    if (file_size >= 0 && file_size < CONTAINER_OFFSET)
        reason = "the file is shorter than the installer program and holds no container";
    out_printf("%s is damaged: entry %ld%s at byte offset %lld: %s\n", installer_name,
               entry_number, shown, (long long)offset, reason);
}

bool check_container(BinStream* container, const char* installer_name)
{
    int64_t file_size = stream_file_size(container);
    for (long entry_number = 1;; entry_number++) {
        EntryHeader header;
        int64_t offset = stream_tell(container);
        ContainerFault fault = read_entry_header(container, &header);
        if (fault != CONTAINER_OK) {
            report_damage(installer_name, entry_number, nullptr, offset,
                          container_fault_text(fault), file_size);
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
        if (payload + header.stored_size > file_size) {
            report_damage(installer_name, entry_number, header.name, offset,
                          container_fault_text(CONTAINER_CUT_PAYLOAD), file_size);
            return false;
        }
        stream_set_limit(container, header.stored_size);
        ExpandResult result = expand_pairs(container, nullptr);
        int64_t stopped = stream_tell(container);
        stream_set_limit(container, -1);
        if (result.fault != EXPAND_OK) {
            report_damage(installer_name, entry_number, header.name, stopped,
                          expand_fault_text(result.fault), file_size);
            return false;
        }
    }
}
