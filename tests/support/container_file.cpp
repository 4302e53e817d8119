// Installer files read back by tests. See container_file.h; the layout is
// described in container/container.h.
#include "container_file.h"

#include "container/checksum.h"
#include "container/container.h"

// Walks an installer file header by header and collects its entries, decoding each stored size
// with little_endian. A broken chain throws nothing: parse_container returns the entries read so
// far, with terminated and well_formed still false. CRC values are not compared, so well_formed
// speaks only of the record's magic and length.
int32_t little_endian(const std::string& s, size_t at)
{
    uint32_t v = 0;
    // Highest byte first: 00 01 00 00 gives 256. The cast stops FF from sign-extending.
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (unsigned char)s[at + i];
    return (int32_t)v;
}

FileContainer parse_container(const std::string& file)
{
    FileContainer c;
    size_t at = CONTAINER_OFFSET;
    while (at + ENTRY_HEADER_SIZE <= file.size()) {
        FileEntry e;
        e.offset = at;
        e.field = file.substr(at, ENTRY_NAME_SIZE);
        e.name = e.field.substr(0, e.field.find('\0'));
        e.stored_size = little_endian(file, at + ENTRY_NAME_SIZE);
        at += ENTRY_HEADER_SIZE;
        if (e.stored_size == TERMINATOR_STORED_SIZE) {
            c.terminator = e;
            c.terminated = true;
            c.record = file.substr(at);
            size_t crcs = CHECK_ENTRY_SIZE * c.entries.size();
            c.well_formed = c.record.empty() ||
                            (c.record.compare(0, CHECK_MAGIC_SIZE, CHECK_MAGIC) == 0 &&
                             c.record.size() == CHECK_RECORD_FIXED_SIZE + crcs) ||
                            (c.record.compare(0, CHECK_MAGIC_SIZE, CHECK_MAGIC_FIRST) == 0 &&
                             c.record.size() == CHECK_BODY_FIXED_SIZE + crcs);
            return c;
        }
        // The sign is tested first: -24 as a size_t would wrap back to this same header and loop
        // forever.
        if (e.stored_size < 0 || at + (size_t)e.stored_size > file.size())
            return c;
        e.payload = file.substr(at, (size_t)e.stored_size);
        at += (size_t)e.stored_size;
        c.entries.push_back(e);
    }
    return c;
}
