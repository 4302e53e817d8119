// Check records written with zlib's crc32. See check_record.h.
#include "check_record.h"

#include <zlib.h>

#include <stdexcept>

#include "container/container.h"

// Builds expected check records by walking an installer file's headers and running zlib over the
// stored bytes. map_container gives the offsets from which record_body takes one CRC per header;
// the functions after it add the footer or put the file in front. When the walk finds no
// terminator, the exception passes through them and no record is made.
ContainerMap map_container(const std::string& file)
{
    ContainerMap map;
    size_t p = CONTAINER_OFFSET;
    for (;;) {
        if (p + ENTRY_HEADER_SIZE > file.size())
            throw std::runtime_error("the container has no terminator");
        map.headers.push_back(p);
        const unsigned char* h = (const unsigned char*)file.data() + p + ENTRY_NAME_SIZE;
        int32_t size = (int32_t)((uint32_t)h[0] | (uint32_t)h[1] << 8 | (uint32_t)h[2] << 16 |
                                 (uint32_t)h[3] << 24);
        p += ENTRY_HEADER_SIZE;
        if (size == -1) {
            map.end = p;
            return map;
        }
        if (size < 0)
            throw std::runtime_error("a negative stored size");
        // The payload's end is not tested here: one that runs past the file leaves p too large,
        // and the next pass throws for the missing terminator.
        p += (size_t)size;
    }
}

uint32_t zlib_crc(const std::string& bytes)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)bytes.data(), (uInt)bytes.size());
}

static void put_32(std::string* to, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        *to += (char)((v >> (8 * i)) & 0xFF);
}

// The record's body: the magic, N, the CRCs and the record's own CRC.
static std::string record_body(const std::string& file, const char* magic)
{
    ContainerMap map = map_container(file);
    std::string r = magic;
    put_32(&r, (uint32_t)(map.headers.size() - 1));
    for (size_t i = 0; i < map.headers.size(); i++) {
        // An entry's slice runs to the next header, so it takes in header and payload; the
        // terminator's slice stops at map.end and holds its header alone.
        size_t next = i + 1 < map.headers.size() ? map.headers[i + 1] : map.end;
        put_32(&r, zlib_crc(file.substr(map.headers[i], next - map.headers[i])));
    }
    // The CRC is computed before put_32 appends to r, so it never covers itself.
    put_32(&r, zlib_crc(r));
    return r;
}

std::string check_footer(uint32_t count, uint64_t start)
{
    std::string f = "HLVCHK02";
    put_32(&f, count);
    put_32(&f, (uint32_t)start);
    put_32(&f, (uint32_t)(start >> 32));
    return f;
}

std::string check_record(const std::string& file)
{
    ContainerMap map = map_container(file);
    return record_body(file, "HLVCHK02") + check_footer((uint32_t)(map.headers.size() - 1), map.end);
}

std::string first_check_record(const std::string& file)
{
    return record_body(file, "HLVCHK01");
}

std::string with_check_record(const std::string& file)
{
    return file + check_record(file);
}

std::string with_first_check_record(const std::string& file)
{
    return file + first_check_record(file);
}
