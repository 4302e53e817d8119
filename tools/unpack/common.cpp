// What every verb of hlvunpack shares (unpack.h says what each call does):
// the streams on FILE, the messages, the walk, the headers read again and
// the selection by NAME. A NAME is matched against a name (of at most
// ENTRY_NAME_MAX bytes) by recursion as deep as the pattern is long.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "container/checksum.h"
#include "dos/dos_text.h"
#include "os/tempfile.h"
#include "package/entries.h"
#include "unpack/unpack.h"

bool show_utf8 = false;

// ---- messages --------------------------------------------------------------

const char* shown_name(const EntryHeader* header, char* buf)
{
    size_t length = strnlen(header->name, ENTRY_NAME_SIZE);
    if (!show_utf8) {
        escape_name(header->name, length, buf, ESCAPED_NAME_SIZE);
        return buf;
    }
    // Each byte takes at most ESCAPE_WIDTH bytes (an escape; a character
    // of UTF-8 takes fewer), so the whole field fits.
    static_assert((int)CP437_UTF8_MAX <= (int)ESCAPE_WIDTH, "a character fits where an escape does");
    static const char HEX[] = "0123456789ABCDEF";
    char* out = buf;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)header->name[i];
        if (c >= 0x80) {
            out += cp437_char_utf8(c, out);
        } else if (c < 0x20 || c == 0x7F || c == '\\') {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = HEX[c >> 4];
            *out++ = HEX[c & 0xF];
        } else {
            *out++ = (char)c;
        }
    }
    *out = 0;
    return buf;
}

size_t shown_width(const char* shown)
{
    size_t width = 0;
    for (const unsigned char* p = (const unsigned char*)shown; *p; p++)
        if ((*p & 0xC0) != 0x80)
            width++;
    return width;
}

void disk_name(const Options& o, const char* entry_name, char* out)
{
    char name[ENTRY_NAME_SIZE];
    size_t length = strnlen(entry_name, ENTRY_NAME_MAX);
    for (size_t i = 0; i < length; i++)
        name[i] = o.lower ? dos_lower(entry_name[i]) : entry_name[i];
    name[length] = 0;
    // A name of ENTRY_NAME_MAX bytes of code page 437 always fits.
    if (!o.utf8 || !cp437_to_utf8(name, out, DISK_NAME_SIZE))
        memcpy(out, name, length + 1);
}

void damage_line(const Unpack* u, long entry_number, const EntryHeader* header, int64_t offset,
                        const char* reason)
{
    char shown[DAMAGE_NAME_PART_SIZE];
    damage_name_part(header ? header->name : nullptr, shown);
    fprintf(stderr, "%s: ", program_name());
    fprintf(stderr, DAMAGE_LINE_FORMAT, u->file_name, entry_number, shown, (long long)offset, reason);
}

// ---- the walk --------------------------------------------------------------

void walk_file(Unpack* u, unsigned flags, const WalkCalls* calls, WalkResult* result)
{
    if (!stream_seek_absolute(&u->container, CONTAINER_OFFSET)) {
        *result = WalkResult{};
        result->fault.kind = WALK_READ_FAILED;
        result->fault.offset = CONTAINER_OFFSET;
        result->fault.error = u->container.error ? u->container.error : EIO;
        return;
    }
    // As many entries as the installer takes: a file it refuses is damaged
    // here too.
    walk_container(&u->container, flags, ENTRIES_MAX, calls, result, &u->verdicts);
    // Where damage ends the walk that goes on behind faults (-t, -l,
    // --salvage), the record found from its footer still tells which of
    // the entries read it vouches for: an entry read from a stored size
    // that led astray is none of them.
    if ((flags & WALK_GO_ON) && result->fault.kind == WALK_DAMAGED)
        walk_record_from_end(&u->container, result->fault.offset, &u->verdicts);
}

bool report_walk_fault(const Unpack* u, const WalkResult& result)
{
    const WalkFault& f = result.fault;
    switch (f.kind) {
    case WALK_SOUND:
        return false;
    case WALK_DAMAGED:
    case WALK_TOO_MANY:
        damage_line(u, f.entry, f.named ? &f.header : nullptr, f.offset, f.reason);
        break;
    case WALK_READ_FAILED:
        fail("%s: %s at byte offset %lld", u->file_name, file_error_text(f.error),
            (long long)f.offset);
        break;
    }
    return true;
}

bool reread_headers(Unpack* u, long count, HeaderCall each, void* context)
{
    // The file's size once, for every payload skipped.
    int64_t size = stream_file_size(&u->container);
    int64_t offset = CONTAINER_OFFSET;
    for (long n = 1; n <= count; n++) {
        EntryHeader header;
        if (!stream_seek_absolute(&u->container, offset) ||
            read_entry_header(&u->container, &header) != CONTAINER_OK || is_terminator(&header))
            return false;
        int64_t next = offset + ENTRY_HEADER_SIZE + header.stored_size;
        if (size < 0 || next > size)
            return false;
        each(context, n, offset, &header);
        offset = next;
    }
    return true;
}

// ---- selection ---------------------------------------------------------------

// `*` and `?` against a name, without regard to ASCII case.
static bool matches(const char* pattern, const char* name)
{
    // The rest of the pattern is tried at each tail of the name, the empty one included: "*.txt"
    // on "A.TXT" fails at "A" and matches at ".TXT", and "A*" matches "A".
    if (*pattern == '*') {
        for (;; name++) {
            if (matches(pattern + 1, name))
                return true;
            if (!*name)
                return false;
        }
    }
    if (!*name)
        return !*pattern;
    // A pattern that ends first fails here too, its zero byte differing from the name's: "A" does
    // not match "AB".
    if (*pattern != '?' && dos_upper(*pattern) != dos_upper(*name))
        return false;
    return matches(pattern + 1, name + 1);
}

// A NAME, as given or in code page 437 (`cp437`, empty when there is no
// such form), against an entry's name.
static bool name_matches(const char* pattern, const std::string& cp437, const char* name)
{
    return matches(pattern, name) || (!cp437.empty() && matches(cp437.c_str(), name));
}

bool selected(const Options& o, const char* name, std::vector<bool>* used)
{
    for (size_t i = 0; i < o.excludes.size(); i++)
        if (name_matches(o.excludes[i], o.excludes_cp437[i], name))
            return false;
    if (o.names.empty())
        return true;
    bool any = false;
    for (size_t i = 0; i < o.names.size(); i++)
        if (name_matches(o.names[i], o.names_cp437[i], name)) {
            if (used)
                (*used)[i] = true;
            any = true;
        }
    return any;
}

int report_unmatched(const Unpack* u, const Options& o, const std::vector<bool>& used)
{
    int status = STATUS_DONE;
    for (size_t i = 0; i < used.size(); i++)
        if (!used[i]) {
            fail("%s: no entry of that name in %s", o.names[i], u->file_name);
            status = STATUS_FAILED;
        }
    return status;
}
