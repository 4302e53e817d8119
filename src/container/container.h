// The container appended to the installer program: its entries, read
// one header at a time. The byte layout is in layout.h.
//
// The reader walks the container strictly forward and tells its caller about
// damage instead of looping or seeking backwards: the file ending at or
// inside a header or inside a payload, a stored_size below -1, a name field
// without a zero byte, and a name with a control byte in it.
#ifndef HLV_CONTAINER_CONTAINER_H
#define HLV_CONTAINER_CONTAINER_H

#include <stdint.h>

#include "container/layout.h"
#include "os/streams.h"

// The build sets the offset (CMake's HLV_CONTAINER_OFFSET), so that the
// program, the packer and the build step that checks the program's size
// share one number.
#ifndef HLV_CONTAINER_OFFSET
#error "HLV_CONTAINER_OFFSET must be defined by the build"
#endif

// The files the installer works with in the current directory: its own
// file, looked up without regard to case, and the staging file.
inline constexpr char INSTALLER_FILE[] = "HLVinstl.exe";
inline constexpr char STAGING_FILE[] = "tmp.hlv";

enum {
    CONTAINER_OFFSET = HLV_CONTAINER_OFFSET,
    ENTRY_HEADER_SIZE = 24,
    ENTRY_NAME_SIZE = ENTRY_STORED_SIZE_AT - ENTRY_NAME_AT,
    ENTRY_NAME_MAX = ENTRY_NAME_SIZE - 1,
    TERMINATOR_STORED_SIZE = -1,
};

struct EntryHeader {
    char name[ENTRY_NAME_SIZE];
    int32_t stored_size;
};

enum ContainerFault {
    CONTAINER_OK = 0,
    CONTAINER_ENDS_BEFORE_TERMINATOR, // the file ends where a header should begin
    CONTAINER_CUT_HEADER,             // the file ends inside a header
    CONTAINER_CUT_PAYLOAD,            // the file ends inside a payload
    CONTAINER_BAD_SIZE,               // stored_size below -1
    CONTAINER_NAME_UNTERMINATED,      // no zero byte in the name field
    CONTAINER_NAME_CONTROL,           // a control byte in the name
    CONTAINER_READ_ERROR,             // the installer file could not be read
    CONTAINER_WRITE_ERROR,            // the output stream of a copy failed
    CONTAINER_FAULT_COUNT
};

// The header of an entry as hlvpack writes it (layout.h): the name (at
// most ENTRY_NAME_MAX bytes) and zeros behind it, the bytes 01 from
// ENTRY_NAME_ONES_AT on behind a name that ends in front of them, and the
// stored size.
void write_entry_header(const char* name, int32_t stored_size,
                        unsigned char (&header)[ENTRY_HEADER_SIZE]);

// A short reason for a fault, such as "the file ends inside a payload".
const char* container_fault_text(ContainerFault fault);

// True for the faults found once the header had been read whole, whose
// entry name the damage line shows (escaped): a name field without a zero
// byte, a name with a control byte, and a payload cut short.
bool container_fault_names_entry(ContainerFault fault);

inline bool is_terminator(const EntryHeader* header)
{
    return header->stored_size == TERMINATOR_STORED_SIZE;
}

// Reads the next 24 bytes as one header. On CONTAINER_OK the name is a
// zero-terminated text without control bytes (or the header is the
// terminator, whose name is not looked at). On CONTAINER_BAD_SIZE,
// CONTAINER_NAME_UNTERMINATED and CONTAINER_NAME_CONTROL the header holds
// the 20 bytes of the field as read (not always zero-terminated: print it
// only escaped, up to its first zero) and, on CONTAINER_BAD_SIZE, the size
// as read; on every other fault its content is unset.
ContainerFault read_entry_header(BinStream* container, EntryHeader* header);

// Moves past the payload without reading it; CONTAINER_CUT_PAYLOAD when the
// file is shorter than the payload claims.
ContainerFault skip_entry_payload(BinStream* container, const EntryHeader* header);

// Copies exactly stored_size bytes to `out`, in order and unchanged. A
// failing output is reported as CONTAINER_WRITE_ERROR after the rest of the
// payload has been passed over, so the container still stands at the next
// header; a short container gives CONTAINER_CUT_PAYLOAD.
ContainerFault copy_entry_payload(BinStream* container, const EntryHeader* header,
                                  BinStream* out);

#endif
