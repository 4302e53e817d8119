// Container reader: headers, payload skips and payload copies, each
// checked against the end of the installer's file. See container.h for the
// byte layout.
#include "container/container.h"

#include <string.h>

#include <iterator>

// Holds the reading and writing of entry headers and the passing over of payloads. A caller
// alternates between read_entry_header and one of the two payload functions, which take
// stored_size from the header just read. The stream's position is the only link between the calls,
// so each payload must be passed whole before the next header is read. The terminator has to be
// caught with is_terminator first, since its size of -1 would make a skip step backwards.
static const char* const FAULT_TEXTS[] = {
    "no damage",
    "the file ends where an entry header should begin (no terminator)",
    "the file ends inside an entry header",
    "the file ends inside an entry's payload",
    "the stored size is negative and not the terminator's -1",
    "the name field has no terminating zero byte",
    "the name holds a control character",
    "the installer file could not be read",
    "the output file could not be written",
};
static_assert(std::size(FAULT_TEXTS) == CONTAINER_FAULT_COUNT, "one text for every container fault");

const char* container_fault_text(ContainerFault fault)
{
    if (fault < 0 || fault >= CONTAINER_FAULT_COUNT)
        return "unknown damage";
    return FAULT_TEXTS[fault];
}

bool container_fault_names_entry(ContainerFault fault)
{
    // CONTAINER_BAD_SIZE is left out although the header's name is filled in by then.
    return fault == CONTAINER_CUT_PAYLOAD || fault == CONTAINER_NAME_UNTERMINATED ||
           fault == CONTAINER_NAME_CONTROL;
}


void write_entry_header(const char* name, int32_t stored_size,
                        unsigned char (&header)[ENTRY_HEADER_SIZE])
{
    size_t length = strlen(name);
    memset(header, 0, ENTRY_HEADER_SIZE);
    memcpy(header + ENTRY_NAME_AT, name, length);
    // A name of exactly ENTRY_NAME_ONES_AT bytes has its terminating zero at that place, so the
    // ones may only follow a shorter name.
    if (length < ENTRY_NAME_ONES_AT)
        memset(header + ENTRY_NAME_ONES_AT, 1, ENTRY_STORED_SIZE_AT - ENTRY_NAME_ONES_AT);
    put_le32(header + ENTRY_STORED_SIZE_AT, (uint32_t)stored_size);
}

ContainerFault read_entry_header(BinStream* container, EntryHeader* header)
{
    unsigned char record[ENTRY_HEADER_SIZE];
    size_t got = stream_read(container, record, sizeof record);
    // Tested before the count, as a failed read also comes up short and would pass for the end of
    // the file.
    if (container->error)
        return CONTAINER_READ_ERROR;
    if (got == 0)
        return CONTAINER_ENDS_BEFORE_TERMINATOR;
    if (got < sizeof record)
        return CONTAINER_CUT_HEADER;

    memcpy(header->name, record + ENTRY_NAME_AT, ENTRY_NAME_SIZE);
    header->stored_size = (int32_t)get_le32(record + ENTRY_STORED_SIZE_AT);
    // Must come before the sign test, which would refuse the terminator's -1.
    if (is_terminator(header))
        return CONTAINER_OK;
    if (header->stored_size < 0)
        return CONTAINER_BAD_SIZE;

    const void* zero = memchr(header->name, 0, ENTRY_NAME_SIZE);
    if (zero == nullptr)
        return CONTAINER_NAME_UNTERMINATED;
    // Unsigned bytes let values from 0x80 up pass; as negative chars they would count as below
    // 0x20.
    for (const unsigned char* p = (const unsigned char*)header->name; *p; p++)
        if (*p < 0x20 || *p == 0x7F)
            return CONTAINER_NAME_CONTROL;
    return CONTAINER_OK;
}

ContainerFault skip_entry_payload(BinStream* container, const EntryHeader* header)
{
    int64_t size = stream_file_size(container);
    int64_t end = stream_tell(container) + header->stored_size;
    if (size < 0)
        return CONTAINER_READ_ERROR;
    // A payload may end exactly at the end of the file; the next header read then reports the
    // absent terminator.
    if (end > size)
        return CONTAINER_CUT_PAYLOAD;
    if (!stream_seek_relative(container, header->stored_size))
        return CONTAINER_READ_ERROR;
    return CONTAINER_OK;
}

ContainerFault copy_entry_payload(BinStream* container, const EntryHeader* header,
                                  BinStream* out)
{
    unsigned char chunk[4096];
    int32_t left = header->stored_size;
    bool written = true;
    while (left > 0) {
        // A payload of 10000 bytes is read as 4096, 4096 and 1808.
        size_t want = left < (int32_t)sizeof chunk ? (size_t)left : sizeof chunk;
        size_t got = stream_read(container, chunk, want);
        // After a failed write the loop only reads on, and a read fault met later takes precedence
        // over the write error.
        if (got > 0 && written)
            written = stream_write(out, chunk, got);
        left -= (int32_t)got;
        if (got < want)
            return container->error ? CONTAINER_READ_ERROR : CONTAINER_CUT_PAYLOAD;
    }
    return written ? CONTAINER_OK : CONTAINER_WRITE_ERROR;
}
